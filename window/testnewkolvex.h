// The main window on Qt Widgets. It only shows the fields and forwards events: what they mean
// is decided by FormLogic.
#pragma once

#include <QWidget>
#include <array>
#include <string>
#include <vector>

#include "FormLayout.h"
#include "FormLogic.h"
#include "SweepPacing.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

inline const char* const kWindowCaption = layout::kCaption;

class TForm1 : public QWidget, public FormPort {
    Q_OBJECT

public:
    // FormCreate runs here, so the parameter error box, if any, comes before the window opens.
    explicit TForm1(const std::vector<std::string>& params, QWidget* parent = nullptr);

    QPushButton* Button1;
    QLineEdit* SourceEdit;
    QLabel* Label1;
    QLineEdit* DestEdit;
    QLabel* DestLabel;
    QLabel* Label3;
    QRadioButton* Busy;
    QLabel* Label2;
    QLineEdit* FileTypeEdit;
    QFrame* Panel1;
    QLineEdit* DaysEdit;
    QRadioButton* Olderthanradio;
    QRadioButton* Newerthanradio;
    QCheckBox* copyonlycheck;

    bool AutoRun() const { return logic_.AutoRun(); }
    bool Finished() const { return logic_.Finished(); }
    ExitStatus Status() const { return logic_.Status(); }

signals:
    // The window has closed for good; the program ends.
    void Closed();

public slots:
    void Button1Click() { logic_.Button1Click(); }
    void DestEditChange() { logic_.DestEditChange(); }
    void copyonlycheckClick() { logic_.copyonlycheckClick(); }
    void FormActivate() { logic_.FormActivate(); }

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    // FormPort
    std::string Text(Field f) const override;
    void SetText(Field f, const std::string& text) override;
    bool Checked(Toggle t) const override;
    void SetChecked(Toggle t, bool on) override;
    void SetCaption(const std::string& caption) override;
    void FocusDays() override;
    Answer ShowBox(BoxKind kind, const std::string& text, const std::string& title) override;
    void CloseForm() override;
    void SweepStarting() override;
    void SweepFinished() override;
    // SweepWindow
    void RepaintWindow() override;
    void FlipBusy() override;
    void ProcessMessages() override;

    void BuildControls();
    void ApplySizeLimits();
    QLineEdit* Edit(Field f) const;

    // A field keeps the exact bytes it was given, so a folder name that is not valid UTF-8
    // reaches the sweep unchanged, for as long as nobody edits the field.
    struct Given {
        QString shown;
        std::string bytes;
    };
    std::array<Given, 4> given_;

    struct Anchor {
        QWidget* w;
        QRect base;
        bool stretch;  // left and right anchored: grows with the window; else it moves
    };
    std::vector<Anchor> anchors_;
    bool limitsSet_ = false;

    int sweeps_ = 0;
    void SyncBusy();
    bool busy_ = false;  // Busy's state as the sweep has flipped it
    bool windowDirty_ = false;
    SweepPacing pacing_;

    FormLogic logic_;
};
