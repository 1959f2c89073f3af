// The main window on the Win32 API itself, with no toolkit. It only shows the fields and
// forwards events: what they mean is decided by FormLogic.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "FormLogic.h"
#include "SweepPacing.h"

// Runs the program with its window: shows it, runs the message loop until it is closed, and
// gives the exit status. False when the window cannot be made; nothing has been done then.
bool RunWindow(const std::vector<std::string>& params, ExitStatus& status);

class TForm1 : public FormPort {
public:
    // Makes the window and its controls, hidden; Made() says whether that worked.
    TForm1();
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    bool Made() const { return form_ != nullptr; }
    // Fills the fields from the command line. The parameter error box, if any, comes here,
    // before the window opens.
    void FormCreate(const std::vector<std::string>& params) { logic_.FormCreate(params); }
    // In the state the program was started with (normal, maximised or minimised).
    void Show();
    bool Finished() const { return logic_.Finished(); }
    ExitStatus Status() const { return logic_.Status(); }
    // A message for the window or one of its controls, taken from the queue.
    void Dispatch(MSG& msg);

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

    static LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK OwnerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT OnForm(UINT msg, WPARAM wp, LPARAM lp);
    LRESULT OnOwner(UINT msg, WPARAM wp, LPARAM lp);
    void OnCommand(int id, int code);

    HWND Control(HWND parent, const wchar_t* cls, const char* text, DWORD style, int id,
                 DWORD exStyle = 0);
    void AddHint(HWND control, const char* hint);
    // Places every control for the window's dots per inch and its client width.
    void Layout();
    int Scale(int pixels) const;
    void SetFont();
    void ApplyMinMax(MINMAXINFO& info) const;
    // Where the focus goes when the program is activated: a box of this window, or the form.
    HWND ActiveTarget() const;
    void Minimise();
    void Restore();
    void SyncBusy();
    void Pump();
    HWND Edit(Field f) const;

    HWND owner_ = nullptr;  // the application's window: the taskbar button, titled "Kolvex Tool"
    HWND form_ = nullptr;
    HWND Button1 = nullptr, SourceEdit = nullptr, Label1 = nullptr, DestEdit = nullptr,
         DestLabel = nullptr, Label3 = nullptr, Busy = nullptr, Label2 = nullptr,
         FileTypeEdit = nullptr, Panel1 = nullptr, DaysEdit = nullptr, Olderthanradio = nullptr,
         Newerthanradio = nullptr, copyonlycheck = nullptr;
    HWND tips_ = nullptr;
    HWND box_ = nullptr;        // the message box on show, if any
    HWND lastFocus_ = nullptr;  // the control that had the focus when the window was left
    HFONT font_ = nullptr;
    UINT dpi_ = 96;
    bool limitsSet_ = false;

    int sweeps_ = 0;
    bool busy_ = false;         // Busy's state as the sweep has flipped it
    bool busyPaused_ = false;   // Busy takes its state now and shows it at the next frame
    bool busyStale_ = false;
    bool windowDirty_ = false;
    SweepPacing pacing_;

    FormLogic logic_{*this};
};
