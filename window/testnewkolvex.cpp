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

using namespace layout;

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

QRect Rect(const Place& p) { return QRect(p.left, p.top, p.width, p.height); }

// Texts get at least their drawn size, and more where this platform's font needs it, up to
// where the next control starts.
void PlaceText(QWidget* w, const Place& p, int height, int limit = 1 << 20) {
    const int wanted = std::max(p.width, w->sizeHint().width());
    w->setGeometry(p.left, p.top, std::min(wanted, limit - p.left), height);
}

}  // namespace

TForm1::TForm1(const std::vector<std::string>& params, QWidget* parent) : QWidget(parent), logic_(*this) {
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
    Button1->setGeometry(Rect(kButton1));
    // Enter presses it while it has the focus, and only then.
    Button1->setAutoDefault(true);

    SourceEdit = new QLineEdit(this);
    SourceEdit->setGeometry(Rect(kSourceEdit));
    SourceEdit->setToolTip(kSourceEditHint);

    Label1 = new QLabel(kLabel1Text, this);
    DestEdit = new QLineEdit(this);
    DestEdit->setGeometry(Rect(kDestEdit));
    DestEdit->setToolTip(kDestEditHint);

    DestLabel = new QLabel(kDestLabelText, this);
    Label3 = new QLabel(kLabel3Text, this);

    // It sits alone on the form and flips on and off by itself; as part of an exclusive group
    // Qt would refuse to uncheck it. A group of its own, not exclusive either, spares each flip
    // Qt's search of the whole form for the buttons that belong with it.
    Busy = new QRadioButton(kBusyText, this);
    Busy->setAutoExclusive(false);
    auto* busyGroup = new QButtonGroup(this);
    busyGroup->setExclusive(false);
    busyGroup->addButton(Busy);

    Label2 = new QLabel(kLabel2Text, this);
    FileTypeEdit = new QLineEdit(this);
    FileTypeEdit->setGeometry(Rect(kFileTypeEdit));
    FileTypeEdit->setToolTip(kFileTypeEditHint);

    Panel1 = new QFrame(this);
    Panel1->setFrameShape(QFrame::NoFrame);
    Panel1->setGeometry(Rect(kPanel1));
    DaysEdit = new QLineEdit(Panel1);
    DaysEdit->setGeometry(Rect(kDaysEdit));
    DaysEdit->setToolTip(kDaysEditHint);
    Olderthanradio = new QRadioButton(kOlderthanradioText, Panel1);
    Newerthanradio = new QRadioButton(kNewerthanradioText, Panel1);
    // Tab enters the pair at its checked button; the arrow keys move between the two.
    for (QRadioButton* r : {Olderthanradio, Newerthanradio}) {
        connect(r, &QRadioButton::toggled, this, [this, r](bool on) {
            QRadioButton* other = r == Olderthanradio ? Newerthanradio : Olderthanradio;
            if (!on) return;
            r->setFocusPolicy(Qt::StrongFocus);
            other->setFocusPolicy(Qt::ClickFocus);
        });
    }

    copyonlycheck = new QCheckBox(kcopyonlycheckText, this);

    PlaceText(Label1, kLabel1, Label1->sizeHint().height());
    PlaceText(DestLabel, kDestLabel, DestLabel->sizeHint().height());
    PlaceText(Label2, kLabel2, Label2->sizeHint().height());
    PlaceText(Label3, kLabel3, Label3->sizeHint().height());
    // The hint's margin beyond the text may reach under the days field; the text does not.
    const int daysLeft = DaysEdit->x() - 1;
    PlaceText(Olderthanradio, kOlderthanradio, kOlderthanradio.height, daysLeft);
    PlaceText(Newerthanradio, kNewerthanradio, kNewerthanradio.height, daysLeft);
    PlaceText(copyonlycheck, kcopyonlycheck, kcopyonlycheck.height);
    PlaceText(Busy, kBusy, kBusy.height);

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
    pacing_.Restart();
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
    const SweepPacing::Moment moment = pacing_.Now();
    if (moment == SweepPacing::Moment::None) return;
    const bool frame = moment == SweepPacing::Moment::Frame;
    if (frame) {
        Busy->setUpdatesEnabled(true);
        if (windowDirty_) update();
        windowDirty_ = false;
    }
    SyncBusy();
    QCoreApplication::processEvents();
    if (frame && sweeps_ > 0) Busy->setUpdatesEnabled(false);
}
