#include "testnewkolvex.h"

#include <algorithm>
#include <iterator>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>

namespace {

// The layout is drawn for a client area of this size; anchored controls follow its right edge.
constexpr int kBaseWidth = 261;
constexpr int kBaseHeight = 160;
// Limits on the outer window, frame and caption included.
constexpr int kMinOuterWidth = 270;
constexpr int kMinOuterHeight = 198;
constexpr int kMaxOuterHeight = 250;

// Painting is for people: a display shows about 60 frames a second, and the sweep may pass
// thousands of files in that time. Events are handled far more often, so the window still
// answers the button, the fields and the close box at once.
constexpr auto kFrame = std::chrono::milliseconds(16);
constexpr auto kEventPause = std::chrono::milliseconds(5);

// A message box that, when asked to, cannot be dismissed by Esc or its close box: a question
// must be answered with one of its buttons. Ctrl+C copies the whole box, so an error can be
// pasted into a report.
class Box : public QMessageBox {
public:
    Box(QWidget* parent, bool mustAnswer) : QMessageBox(parent), mustAnswer_(mustAnswer) {}

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (mustAnswer_ && e->matches(QKeySequence::Cancel)) return e->accept();
        if (e->matches(QKeySequence::Copy)) {
            const QString rule = "---------------------------\n";
            QStringList names;
            for (QAbstractButton* b : buttons()) names << b->text().remove('&');
            QGuiApplication::clipboard()->setText(rule + windowTitle() + "\n" + rule + text() +
                                                  "\n" + rule + names.join("   ") + "\n" + rule);
            return e->accept();
        }
        QMessageBox::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent* e) override {
        if (mustAnswer_) return e->ignore();
        QMessageBox::closeEvent(e);
    }

private:
    const bool mustAnswer_;
};

// Texts get at least their drawn size, and more where this platform's font needs it, up to
// where the next control starts.
void PlaceText(QWidget* w, int x, int y, int width, int height, int limit = 1 << 20) {
    const int wanted = std::max(width, w->sizeHint().width());
    w->setGeometry(x, y, std::min(wanted, limit - x), height);
}

}  // namespace

TForm1::TForm1(const std::vector<std::string>& params, bool headless, QWidget* parent)
    : QWidget(parent), logic_(*this, headless) {
    BuildControls();
    connect(DestEdit, &QLineEdit::textChanged, this, &TForm1::DestEditChange);
    connect(copyonlycheck, &QCheckBox::toggled, this, &TForm1::copyonlycheckClick);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    logic_.FormCreate(params);
}

void TForm1::BuildControls() {
    setWindowTitle(kWindowCaption);
    resize(kBaseWidth, kBaseHeight);

    Button1 = new QPushButton(this);
    Button1->setGeometry(178, 128, 75, 25);
    // Enter presses it while it has the focus, and only then.
    Button1->setAutoDefault(true);

    SourceEdit = new QLineEdit(this);
    SourceEdit->setGeometry(109, 8, 139, 21);
    SourceEdit->setToolTip(
        "Full file path to the parent folder containing the files you want to move or delete");

    Label1 = new QLabel("Source ", this);
    DestEdit = new QLineEdit(this);
    DestEdit->setGeometry(109, 32, 139, 21);
    DestEdit->setToolTip("Full file path for the moved files OR blank to delete");

    DestLabel = new QLabel("Destination ", this);
    Label3 = new QLabel("File Age (days)", this);

    // It sits alone on the form and flips on and off by itself; as part of an exclusive group
    // Qt would refuse to uncheck it. A group of its own, not exclusive either, spares each flip
    // Qt's search of the whole form for the buttons that belong with it.
    Busy = new QRadioButton("Busy", this);
    Busy->setAutoExclusive(false);
    auto* busyGroup = new QButtonGroup(this);
    busyGroup->setExclusive(false);
    busyGroup->addButton(Busy);

    Label2 = new QLabel("File Extns", this);
    FileTypeEdit = new QLineEdit(this);
    FileTypeEdit->setGeometry(109, 56, 139, 21);
    FileTypeEdit->setToolTip("Use *.abc;*.efg");

    Panel1 = new QFrame(this);
    Panel1->setFrameShape(QFrame::NoFrame);
    Panel1->setGeometry(103, 80, 150, 33);
    DaysEdit = new QLineEdit(Panel1);
    DaysEdit->setGeometry(101, 3, 41, 21);
    DaysEdit->setToolTip("<0 Younger >0 Older");
    Olderthanradio = new QRadioButton("Older than", Panel1);
    Newerthanradio = new QRadioButton("Newer than", Panel1);
    // Tab enters the pair at its checked button; the arrow keys move between the two.
    for (QRadioButton* r : {Olderthanradio, Newerthanradio}) {
        connect(r, &QRadioButton::toggled, this, [this, r](bool on) {
            QRadioButton* other = r == Olderthanradio ? Newerthanradio : Olderthanradio;
            if (!on) return;
            r->setFocusPolicy(Qt::StrongFocus);
            other->setFocusPolicy(Qt::ClickFocus);
        });
    }

    copyonlycheck = new QCheckBox("COPY only", this);

    PlaceText(Label1, 8, 11, 37, Label1->sizeHint().height());
    PlaceText(DestLabel, 8, 35, 56, DestLabel->sizeHint().height());
    PlaceText(Label2, 8, 59, 45, Label2->sizeHint().height());
    PlaceText(Label3, 8, 83, 69, Label3->sizeHint().height());
    // The hint's margin beyond the text may reach under the days field; the text does not.
    const int daysLeft = DaysEdit->x() - 1;
    PlaceText(Olderthanradio, 8, 0, 73, 17, daysLeft);
    PlaceText(Newerthanradio, 8, 16, 73, 17, daysLeft);
    PlaceText(copyonlycheck, 6, 102, 81, 17);
    PlaceText(Busy, 8, 125, 54, 32);

    for (QWidget* w : {static_cast<QWidget*>(SourceEdit), static_cast<QWidget*>(DestEdit),
                       static_cast<QWidget*>(FileTypeEdit), static_cast<QWidget*>(Panel1)})
        anchors_.push_back({w, w->geometry(), true});
    for (QWidget* w : {static_cast<QWidget*>(DaysEdit), static_cast<QWidget*>(Button1)})
        anchors_.push_back({w, w->geometry(), false});

    QWidget* order[] = {Button1,  SourceEdit,     DestEdit,       Busy,         FileTypeEdit,
                        DaysEdit, Olderthanradio, Newerthanradio, copyonlycheck};
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
    Button1->setFocus();
}

QLineEdit* TForm1::Edit(Field f) const {
    switch (f) {
    case Field::Source: return SourceEdit;
    case Field::Dest: return DestEdit;
    case Field::Days: return DaysEdit;
    case Field::FileType: return FileTypeEdit;
    }
    return SourceEdit;
}

std::string TForm1::Text(Field f) const {
    const QString shown = Edit(f)->text();
    const Given& g = given_[static_cast<size_t>(f)];
    return shown == g.shown ? g.bytes : shown.toStdString();
}

void TForm1::SetText(Field f, const std::string& text) {
    Given& g = given_[static_cast<size_t>(f)];
    // Recorded first: the change event reads the field back at once.
    g.bytes = text;
    g.shown = QString::fromStdString(text);
    Edit(f)->setText(g.shown);
}

bool TForm1::Checked(Toggle t) const {
    switch (t) {
    case Toggle::OlderThan: return Olderthanradio->isChecked();
    case Toggle::NewerThan: return Newerthanradio->isChecked();
    case Toggle::CopyOnly: return copyonlycheck->isChecked();
    }
    return false;
}

void TForm1::SetChecked(Toggle t, bool on) {
    switch (t) {
    case Toggle::OlderThan: Olderthanradio->setChecked(on); break;
    case Toggle::NewerThan: Newerthanradio->setChecked(on); break;
    case Toggle::CopyOnly: copyonlycheck->setChecked(on); break;
    }
}

void TForm1::SetCaption(const std::string& caption) {
    Button1->setText(QString::fromStdString(caption));
}

void TForm1::FocusDays() { DaysEdit->setFocus(Qt::OtherFocusReason); }

Answer TForm1::ShowBox(BoxKind kind, const std::string& text, const std::string& title) {
    Box box(this, kind == BoxKind::Confirmation);
    box.setWindowTitle(QString::fromStdString(title));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(text));
    if (kind == BoxKind::Confirmation) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        if (kind == BoxKind::ParameterError) box.setIcon(QMessageBox::Critical);
    }
    switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    default: return Answer::OK;
    }
}

void TForm1::CloseForm() { close(); }

bool TForm1::event(QEvent* e) {
    // Run after the activation has been handled, not inside it: the run may take long and
    // open boxes of its own.
    if (e->type() == QEvent::WindowActivate)
        QMetaObject::invokeMethod(this, &TForm1::FormActivate, Qt::QueuedConnection);
    return QWidget::event(e);
}

void TForm1::closeEvent(QCloseEvent* e) {
    if (!logic_.MayClose()) return e->ignore();
    e->accept();
    emit Closed();
}

void TForm1::keyPressEvent(QKeyEvent* e) {
    // The button's letter alone presses it too, when the focus is on a control that takes no
    // text; a text field keeps its letters, so they never arrive here.
    const QString caption = Button1->text();
    const qsizetype amp = caption.indexOf('&');
    if (amp >= 0 && amp + 1 < caption.size() && !e->text().isEmpty() &&
        (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
        e->text().compare(caption.mid(amp + 1, 1), Qt::CaseInsensitive) == 0) {
        Button1->click();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TForm1::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const int grow = width() - kBaseWidth;
    for (const Anchor& a : anchors_) {
        if (a.stretch)
            a.w->setGeometry(a.base.x(), a.base.y(), a.base.width() + grow, a.base.height());
        else
            a.w->move(a.base.x() + grow, a.base.y());
    }
    // The limits hold from the first resize on; the first size is left as it was drawn.
    if (!limitsSet_ && isVisible() && size() != QSize(kBaseWidth, kBaseHeight)) ApplySizeLimits();
}

void TForm1::ApplySizeLimits() {
    limitsSet_ = true;
    const QSize frame = frameGeometry().size() - geometry().size();
    setMinimumSize(kMinOuterWidth - frame.width(), kMinOuterHeight - frame.height());
    setMaximumSize(QWIDGETSIZE_MAX, kMaxOuterHeight - frame.height());
}

void TForm1::SweepStarting() {
    ++sweeps_;
    busy_ = Busy->isChecked();
    // Flipping Busy would ask for a paint each time; it is painted once a frame instead.
    Busy->setUpdatesEnabled(false);
    lastEvents_ = lastFrame_ = Clock::time_point();
}

void TForm1::SweepFinished() {
    SyncBusy();
    if (--sweeps_ == 0) Busy->setUpdatesEnabled(true);
    if (windowDirty_) update();
    windowDirty_ = false;
}

void TForm1::RepaintWindow() { windowDirty_ = true; }

// Busy flips after every selected file, but the button itself is set only when someone can
// see it: before events are handled and when the sweep ends. Setting a button costs more than
// the sweep spends on several files, and no one can look at it in between.
void TForm1::FlipBusy() { busy_ = !busy_; }

void TForm1::SyncBusy() {
    if (Busy->isChecked() != busy_) Busy->setChecked(busy_);
}

void TForm1::ProcessMessages() {
    // Called after every folder entry, so it must cost next to nothing when it does nothing.
    const Clock::time_point now = Clock::now();
    if (now - lastEvents_ < kEventPause) return;
    lastEvents_ = now;
    const bool frame = now - lastFrame_ >= kFrame;
    if (frame) {
        lastFrame_ = now;
        Busy->setUpdatesEnabled(true);
        if (windowDirty_) update();
        windowDirty_ = false;
    }
    SyncBusy();
    QCoreApplication::processEvents();
    if (frame && sweeps_ > 0) Busy->setUpdatesEnabled(false);
}
