#include "Win32Form.h"

#include <commctrl.h>

#include <algorithm>

#include "FormLayout.h"
#include "Wtf8.h"

using namespace layout;
using os::ToUtf8;
using os::ToWide;

namespace {

const wchar_t kOwnerClass[] = L"KolvexApplication";
const wchar_t kFormClass[] = L"TForm1";
const wchar_t kPanelClass[] = L"TPanel";

// Control ids: none is IDOK or IDCANCEL, which the dialog keys send for Enter and Esc.
enum : int {
    kIdButton1 = 100,
    kIdSourceEdit,
    kIdDestEdit,
    kIdBusy,
    kIdFileTypeEdit,
    kIdPanel1,
    kIdDaysEdit,
    kIdOlderthanradio,
    kIdNewerthanradio,
    kIdcopyonlycheck,
    kIdLabel,
};

// Run after the activation has been handled, not inside it: the run may take long and open
// boxes of its own.
constexpr UINT kActivated = WM_APP;
// The application's window was activated: the focus belongs to the form, or to its box.
constexpr UINT kForwardActivation = WM_APP + 1;

// The form's font at 96 dots per inch; the system maps the name to its sans-serif face.
const wchar_t kFontFace[] = L"MS Sans Serif";
constexpr int kFontHeight = -11;
// A check box's or radio button's mark and the gap before its text.
constexpr int kMarkWidth = 19;

// What only newer systems have (per-monitor DPI since Windows 10), looked up so that the
// program still starts on older ones.
template <class F>
F User32(const char* name) {
    const FARPROC p = GetProcAddress(GetModuleHandleW(L"user32.dll"), name);
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

// The manifest declares it as well; where the manifest is missing or an older system reads
// it, the call does it.
void BecomeDpiAware() {
    using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    if (const auto set = User32<SetContext>("SetProcessDpiAwarenessContext")) {
        if (set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
    }
    SetProcessDPIAware();
}

UINT DpiOf(HWND w) {
    using GetDpi = UINT(WINAPI*)(HWND);
    static const auto get = User32<GetDpi>("GetDpiForWindow");
    if (get) {
        if (const UINT dpi = get(w)) return dpi;
    }
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// The outer size of a window whose client area has this size.
SIZE OuterSize(HWND w, int clientWidth, int clientHeight, UINT dpi) {
    RECT r = {0, 0, clientWidth, clientHeight};
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(w, GWL_EXSTYLE));
    using Adjust = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjust = User32<Adjust>("AdjustWindowRectExForDpi");
    if (!adjust || !adjust(&r, style, FALSE, exStyle, dpi)) AdjustWindowRectEx(&r, style, FALSE, exStyle);
    return {r.right - r.left, r.bottom - r.top};
}

struct FoundIcon {
    std::wstring name;
    WORD id = 0;
};

BOOL CALLBACK FirstIcon(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR p) {
    FoundIcon& f = *reinterpret_cast<FoundIcon*>(p);
    if (IS_INTRESOURCE(name))
        f.id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
    else
        f.name = name;
    return FALSE;
}

// The program's icon is the first icon in its resources, whatever its name; the system's own
// where there is none.
HICON ProgramIcon(int size) {
    const HMODULE self = GetModuleHandleW(nullptr);
    FoundIcon found;
    EnumResourceNamesW(self, RT_GROUP_ICON, FirstIcon, reinterpret_cast<LONG_PTR>(&found));
    const wchar_t* name = found.name.empty() ? MAKEINTRESOURCEW(found.id) : found.name.c_str();
    if (found.id != 0 || !found.name.empty()) {
        if (HANDLE icon = LoadImageW(self, name, IMAGE_ICON, size, size, LR_DEFAULTCOLOR))
            return static_cast<HICON>(icon);
    }
    return LoadIconW(nullptr, IDI_APPLICATION);
}

bool Register(const wchar_t* name, WNDPROC proc) {
    WNDCLASSEXW c = {};
    c.cbSize = sizeof c;
    c.lpfnWndProc = proc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hIcon = ProgramIcon(GetSystemMetrics(SM_CXICON));
    c.hIconSm = ProgramIcon(GetSystemMetrics(SM_CXSMICON));
    c.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // The button-face colour, as the form's description asks.
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    c.lpszClassName = name;
    return RegisterClassExW(&c) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

std::string WindowText(HWND w) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
    return ToUtf8(text);
}

// A question must be answered with one of its buttons: Esc, Alt+F4 and the close box do
// nothing. A message box made by the system is watched from its activation on, through a hook
// on this thread, so that its handle is known and, for a question, its close requests dropped.
struct BoxWatch {
    HHOOK hook = nullptr;
    HWND* box = nullptr;
    bool mustAnswer = false;
    WNDPROC boxProc = nullptr;
};
thread_local BoxWatch* tWatch = nullptr;

LRESULT CALLBACK MustAnswerProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    const WNDPROC next = tWatch ? tWatch->boxProc : DefDlgProcW;
    const bool closing = (msg == WM_COMMAND && LOWORD(wp) == IDCANCEL) || msg == WM_CLOSE ||
                         (msg == WM_SYSCOMMAND && (wp & 0xFFF0) == SC_CLOSE);
    if (closing) return 0;
    return CallWindowProcW(next, w, msg, wp, lp);
}

LRESULT CALLBACK BoxHook(int code, WPARAM wp, LPARAM lp) {
    if (code == HCBT_ACTIVATE && tWatch && !*tWatch->box) {
        const HWND w = reinterpret_cast<HWND>(wp);
        wchar_t cls[16] = {};
        GetClassNameW(w, cls, 16);
        if (std::wstring_view(cls) == L"#32770") {
            *tWatch->box = w;
            if (tWatch->mustAnswer) {
                EnableMenuItem(GetSystemMenu(w, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
                tWatch->boxProc = reinterpret_cast<WNDPROC>(
                    SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MustAnswerProc)));
            }
        }
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

// Shows a window as asked. The system may apply the show state the program was started with
// to its first ShowWindow instead of the one passed; the next call always does as asked.
void ShowAs(HWND w, int how) {
    ShowWindow(w, how);
    const bool minimised = how == SW_SHOWMINNOACTIVE || how == SW_MINIMIZE;
    if (!IsWindowVisible(w) || (IsIconic(w) != 0) != minimised ||
        (IsZoomed(w) != 0) != (how == SW_SHOWMAXIMIZED))
        ShowWindow(w, how);
}

}  // namespace

bool RunWindow(const std::vector<std::string>& params, ExitStatus& status) {
    BecomeDpiAware();
    // The tooltips' class; the manifest's Common Controls 6 give the controls the system's look.
    const INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    TForm1 Form1;
    if (!Form1.Made()) return false;
    Form1.FormCreate(params);
    if (!Form1.Finished()) {
        Form1.Show();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) Form1.Dispatch(msg);
    }
    status = Form1.Status();
    return true;
}

TForm1::TForm1() {
    if (!Register(kOwnerClass, OwnerProc) || !Register(kFormClass, FormProc) ||
        !Register(kPanelClass, PanelProc))
        return;
    const HINSTANCE self = GetModuleHandleW(nullptr);
    // The application's window has no size of its own: it only stands for the program on the
    // taskbar, with the application's title, and owns the form, which therefore has no button
    // of its own there.
    owner_ = CreateWindowExW(0, kOwnerClass, ToWide(kApplicationTitle).c_str(),
                             WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                             GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                             nullptr, nullptr, self, this);
    if (!owner_) return;
    // The system chooses the place; the size follows once the monitor's DPI is known.
    const HWND form = CreateWindowExW(WS_EX_CONTROLPARENT, kFormClass, ToWide(kCaption).c_str(),
                                      WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, 0,
                                      kBaseWidth, kBaseHeight, owner_, nullptr, self, this);
    if (!form) return;
    dpi_ = DpiOf(form);

    // In tab order, which is the order of the siblings; WS_GROUP ends the group of the
    // radio button before it.
    constexpr DWORD kTab = WS_TABSTOP | WS_GROUP;
    constexpr DWORD kEdit = kTab | ES_AUTOHSCROLL;
    Button1 = Control(form, WC_BUTTONW, "", kTab | BS_PUSHBUTTON | BS_NOTIFY, kIdButton1);
    SourceEdit = Control(form, WC_EDITW, "", kEdit, kIdSourceEdit, WS_EX_CLIENTEDGE);
    DestEdit = Control(form, WC_EDITW, "", kEdit, kIdDestEdit, WS_EX_CLIENTEDGE);
    // Alone in its group, so flipping it never touches the direction buttons. A radio button
    // is a tab stop while it is checked.
    Busy = Control(form, WC_BUTTONW, kBusyText, WS_GROUP | BS_AUTORADIOBUTTON, kIdBusy);
    FileTypeEdit = Control(form, WC_EDITW, "", kEdit, kIdFileTypeEdit, WS_EX_CLIENTEDGE);
    Panel1 = Control(form, kPanelClass, "", WS_GROUP | WS_CLIPCHILDREN, kIdPanel1, WS_EX_CONTROLPARENT);
    DaysEdit = Control(Panel1, WC_EDITW, "", kEdit, kIdDaysEdit, WS_EX_CLIENTEDGE);
    Olderthanradio = Control(Panel1, WC_BUTTONW, kOlderthanradioText, WS_GROUP | BS_AUTORADIOBUTTON,
                             kIdOlderthanradio);
    Newerthanradio = Control(Panel1, WC_BUTTONW, kNewerthanradioText, BS_AUTORADIOBUTTON, kIdNewerthanradio);
    copyonlycheck = Control(form, WC_BUTTONW, kcopyonlycheckText, kTab | BS_AUTOCHECKBOX, kIdcopyonlycheck);
    Label1 = Control(form, WC_STATICW, kLabel1Text, WS_GROUP | SS_NOPREFIX, kIdLabel);
    DestLabel = Control(form, WC_STATICW, kDestLabelText, WS_GROUP | SS_NOPREFIX, kIdLabel);
    Label2 = Control(form, WC_STATICW, kLabel2Text, WS_GROUP | SS_NOPREFIX, kIdLabel);
    Label3 = Control(form, WC_STATICW, kLabel3Text, WS_GROUP | SS_NOPREFIX, kIdLabel);
    for (HWND c : {Button1, SourceEdit, DestEdit, Busy, FileTypeEdit, Panel1, DaysEdit, Olderthanradio,
                   Newerthanradio, copyonlycheck, Label1, DestLabel, Label2, Label3})
        if (!c) return;
    // Paths may be long; an edit takes about 32000 characters unless told otherwise.
    for (HWND e : {SourceEdit, DestEdit, FileTypeEdit}) SendMessageW(e, EM_SETLIMITTEXT, 0, 0);

    tips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, form, nullptr, self,
                            nullptr);
    AddHint(SourceEdit, kSourceEditHint);
    AddHint(DestEdit, kDestEditHint);
    AddHint(FileTypeEdit, kFileTypeEditHint);
    AddHint(DaysEdit, kDaysEditHint);

    form_ = form;
    SetFont();
    const SIZE outer = OuterSize(form_, Scale(kBaseWidth), Scale(kBaseHeight), dpi_);
    SetWindowPos(form_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Layout();
    lastFocus_ = Button1;
}

TForm1::~TForm1() {
    if (owner_) DestroyWindow(owner_);
    if (font_) DeleteObject(font_);
}

HWND TForm1::Control(HWND parent, const wchar_t* cls, const char* text, DWORD style, int id, DWORD exStyle) {
    return CreateWindowExW(exStyle, cls, ToWide(text).c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

void TForm1::AddHint(HWND control, const char* hint) {
    if (!tips_) return;
    std::wstring text = ToWide(hint);
    TTTOOLINFOW tool = {};
    // The size Common Controls 5 knows too, for a program started without its manifest.
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = GetParent(control);
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = text.data();
    SendMessageW(tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

int TForm1::Scale(int pixels) const { return MulDiv(pixels, static_cast<int>(dpi_), 96); }

void TForm1::SetFont() {
    const HFONT old = font_;
    font_ = CreateFontW(MulDiv(kFontHeight, static_cast<int>(dpi_), 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, kFontFace);
    for (HWND c : {Button1, SourceEdit, DestEdit, Busy, FileTypeEdit, DaysEdit, Olderthanradio, Newerthanradio,
                   copyonlycheck, Label1, DestLabel, Label2, Label3})
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    if (old) DeleteObject(old);
}

void TForm1::Layout() {
    if (!form_) return;
    RECT client;
    GetClientRect(form_, &client);
    // Controls anchored right follow the right edge; nothing follows the bottom.
    const int grow = client.right - Scale(kBaseWidth);
    const HDC dc = GetDC(form_);
    const HGDIOBJ oldFont = SelectObject(dc, font_);
    // Texts get at least their drawn width, and more where the font needs it, up to where the
    // next control starts.
    const auto fit = [&](HWND w, const Place& p, int mark, int limit) {
        std::wstring text = ToWide(WindowText(w));
        SIZE extent = {};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        const int width = std::min(std::max(Scale(p.width), static_cast<int>(extent.cx) + Scale(mark)), limit - Scale(p.left));
        SetWindowPos(w, nullptr, Scale(p.left), Scale(p.top), width, Scale(p.height), SWP_NOZORDER | SWP_NOACTIVATE);
    };
    const auto put = [&](HWND w, const Place& p, int wider, int right) {
        SetWindowPos(w, nullptr, Scale(p.left) + right, Scale(p.top), Scale(p.width) + wider, Scale(p.height),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    };
    constexpr int kAnywhere = 1 << 20;
    put(Button1, kButton1, 0, grow);
    put(SourceEdit, kSourceEdit, grow, 0);
    put(DestEdit, kDestEdit, grow, 0);
    put(FileTypeEdit, kFileTypeEdit, grow, 0);
    put(Panel1, kPanel1, grow, 0);
    put(DaysEdit, kDaysEdit, 0, grow);
    // The mark's margin may reach under the days field; the text does not.
    RECT days;
    GetWindowRect(DaysEdit, &days);
    MapWindowPoints(nullptr, Panel1, reinterpret_cast<POINT*>(&days), 2);
    fit(Olderthanradio, kOlderthanradio, kMarkWidth, days.left - 1);
    fit(Newerthanradio, kNewerthanradio, kMarkWidth, days.left - 1);
    fit(copyonlycheck, kcopyonlycheck, kMarkWidth, kAnywhere);
    fit(Busy, kBusy, kMarkWidth, kAnywhere);
    fit(Label1, kLabel1, 0, kAnywhere);
    fit(DestLabel, kDestLabel, 0, kAnywhere);
    fit(Label2, kLabel2, 0, kAnywhere);
    fit(Label3, kLabel3, 0, kAnywhere);
    SelectObject(dc, oldFont);
    ReleaseDC(form_, dc);
}

void TForm1::ApplyMinMax(MINMAXINFO& info) const {
    // The limits hold from the first showing on; the first size is left as it was drawn.
    if (!limitsSet_) return;
    info.ptMinTrackSize.x = Scale(kMinOuterWidth);
    info.ptMinTrackSize.y = Scale(kMinOuterHeight);
    info.ptMaxTrackSize.y = Scale(kMaxOuterHeight);
    info.ptMaxSize.y = std::min<LONG>(info.ptMaxSize.y, Scale(kMaxOuterHeight));
}

void TForm1::Show() {
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    GetStartupInfoW(&start);
    const int asked = start.dwFlags & STARTF_USESHOWWINDOW ? start.wShowWindow : SW_SHOWNORMAL;
    limitsSet_ = true;
    switch (asked) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
        // Only the taskbar button: the form comes, and is first activated, when the user
        // restores the program.
        ShowAs(owner_, SW_SHOWMINNOACTIVE);
        return;
    case SW_SHOWMAXIMIZED:
        ShowAs(form_, SW_SHOWMAXIMIZED);
        break;
    default:
        ShowAs(form_, SW_SHOWNORMAL);
        break;
    }
    ShowWindow(owner_, SW_SHOWNA);
    SetForegroundWindow(form_);
}

HWND TForm1::ActiveTarget() const { return box_ ? box_ : form_; }

void TForm1::Minimise() {
    for (HWND w : {box_, form_})
        if (w) ShowWindow(w, SW_HIDE);
    ShowWindow(owner_, SW_MINIMIZE);
}

void TForm1::Restore() {
    for (HWND w : {form_, box_})
        if (w && !IsWindowVisible(w)) ShowWindow(w, SW_SHOWNA);
    if (const HWND target = ActiveTarget()) SetForegroundWindow(target);
}

void TForm1::Dispatch(MSG& msg) {
    // Tab, the arrow keys, the accelerator and Enter on the focused button.
    if (form_ && IsDialogMessageW(form_, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

LRESULT CALLBACK TForm1::OwnerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        const auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TForm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && self->owner_ == hwnd && self->form_) return self->OnOwner(msg, wp, lp);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT TForm1::OnOwner(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_SYSCOMMAND:
        switch (wp & 0xFFF0) {
        case SC_MINIMIZE: Minimise(); return 0;
        case SC_CLOSE: PostMessageW(form_, WM_CLOSE, 0, 0); return 0;
        case SC_RESTORE: {
            const LRESULT r = DefWindowProcW(owner_, msg, wp, lp);
            Restore();
            return r;
        }
        }
        break;
    case WM_ACTIVATE:
        // The taskbar button or Alt+Tab activates the application's window; the form or its
        // box takes over.
        if (LOWORD(wp) != WA_INACTIVE) PostMessageW(owner_, kForwardActivation, 0, 0);
        return 0;
    case kForwardActivation:
        if (!IsIconic(owner_) && GetActiveWindow() == owner_) Restore();
        return 0;
    }
    return DefWindowProcW(owner_, msg, wp, lp);
}

LRESULT CALLBACK TForm1::FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        const auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TForm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && self->form_ == hwnd) return self->OnForm(msg, wp, lp);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK TForm1::PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    // Its controls' events and colours are the form's.
    case WM_COMMAND:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        return SendMessageW(GetParent(hwnd), msg, wp, lp);
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT TForm1::OnForm(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_COMMAND:
        if (lp) OnCommand(LOWORD(wp), HIWORD(wp));
        return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        const HDC dc = reinterpret_cast<HDC>(wp);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_ACTIVATE:
        if (LOWORD(wp) == WA_INACTIVE) {
            const HWND focus = GetFocus();
            if (focus && IsChild(form_, focus)) lastFocus_ = focus;
        } else {
            if (!HIWORD(wp) && lastFocus_ && IsWindow(lastFocus_)) SetFocus(lastFocus_);
            PostMessageW(form_, kActivated, 0, 0);
        }
        return 0;
    case kActivated:
        logic_.FormActivate();
        return 0;
    case WM_NEXTDLGCTL: {
        // The dialog keys' way to move the focus, which only dialogs answer by themselves.
        const HWND next = lp ? reinterpret_cast<HWND>(wp) : GetNextDlgTabItem(form_, GetFocus(), wp != 0);
        if (next) SetFocus(next);
        return 0;
    }
    case WM_SIZE:
        if (wp != SIZE_MINIMIZED) Layout();
        return 0;
    case WM_GETMINMAXINFO:
        ApplyMinMax(*reinterpret_cast<MINMAXINFO*>(lp));
        return 0;
    case WM_DPICHANGED: {
        dpi_ = HIWORD(wp);
        SetFont();
        const RECT* r = reinterpret_cast<const RECT*>(lp);
        SetWindowPos(form_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        Layout();
        return 0;
    }
    case WM_SYSCOMMAND:
        // The program goes to its taskbar button, which is the application's window.
        if ((wp & 0xFFF0) == SC_MINIMIZE) {
            Minimise();
            return 0;
        }
        break;
    case WM_CLOSE:
        // During a run the window closes when the run is over, after its result box.
        if (logic_.MayClose()) DestroyWindow(form_);
        return 0;
    case WM_DESTROY:
        form_ = nullptr;
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(form_, msg, wp, lp);
}

void TForm1::OnCommand(int id, int code) {
    switch (id) {
    case kIdButton1:
        if (code == BN_CLICKED) logic_.Button1Click();
        // Enter presses the button while it has the focus, and only then: it is the default
        // button exactly as long.
        if (code == BN_SETFOCUS || code == BN_KILLFOCUS)
            SendMessageW(Button1, BM_SETSTYLE, code == BN_SETFOCUS ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
        break;
    case kIdDestEdit:
        if (code == EN_CHANGE) logic_.DestEditChange();
        break;
    case kIdcopyonlycheck:
        if (code == BN_CLICKED) logic_.copyonlycheckClick();
        break;
    }
}

HWND TForm1::Edit(Field f) const {
    // In the order of Field.
    const HWND edits[] = {SourceEdit, DestEdit, DaysEdit, FileTypeEdit};
    return edits[static_cast<size_t>(f)];
}

std::string TForm1::Text(Field f) const { return WindowText(Edit(f)); }

void TForm1::SetText(Field f, const std::string& text) {
    // Setting the text it already has changes nothing; any other text reports itself through
    // EN_CHANGE, at once.
    if (Text(f) != text) SetWindowTextW(Edit(f), ToWide(text).c_str());
}

bool TForm1::Checked(Toggle t) const {
    const HWND w = t == Toggle::OlderThan ? Olderthanradio : t == Toggle::NewerThan ? Newerthanradio : copyonlycheck;
    return SendMessageW(w, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TForm1::SetChecked(Toggle t, bool on) {
    const WPARAM state = on ? BST_CHECKED : BST_UNCHECKED;
    if (t == Toggle::CopyOnly) {
        if (Checked(t) == on) return;
        SendMessageW(copyonlycheck, BM_SETCHECK, state, 0);
        // Unlike the user's click, BM_SETCHECK reports nothing.
        logic_.copyonlycheckClick();
        return;
    }
    const bool older = t == Toggle::OlderThan;
    SendMessageW(older ? Olderthanradio : Newerthanradio, BM_SETCHECK, state, 0);
    if (on) SendMessageW(older ? Newerthanradio : Olderthanradio, BM_SETCHECK, BST_UNCHECKED, 0);
}

void TForm1::SetCaption(const std::string& caption) { SetWindowTextW(Button1, ToWide(caption).c_str()); }

void TForm1::FocusDays() {
    SetFocus(DaysEdit);
    SendMessageW(DaysEdit, EM_SETSEL, 0, -1);
}

Answer TForm1::ShowBox(BoxKind kind, const std::string& text, const std::string& title) {
    UINT type = MB_OK;
    if (kind == BoxKind::Confirmation) type = MB_YESNO | MB_DEFBUTTON1;
    if (kind == BoxKind::ParameterError) type = MB_OK | MB_ICONERROR;
    BoxWatch watch;
    watch.box = &box_;
    watch.mustAnswer = kind == BoxKind::Confirmation;
    BoxWatch* const outer = tWatch;
    const HWND outerBox = box_;
    box_ = nullptr;
    tWatch = &watch;
    watch.hook = SetWindowsHookExW(WH_CBT, BoxHook, nullptr, GetCurrentThreadId());
    const int pressed = MessageBoxW(form_, ToWide(text).c_str(), ToWide(title).c_str(), type);
    if (watch.hook) UnhookWindowsHookEx(watch.hook);
    tWatch = outer;
    box_ = outerBox;
    return pressed == IDYES ? Answer::Yes : pressed == IDNO ? Answer::No : Answer::OK;
}

void TForm1::CloseForm() {
    if (form_) DestroyWindow(form_);
}

void TForm1::SweepStarting() {
    ++sweeps_;
    busy_ = SendMessageW(Busy, BM_GETCHECK, 0, 0) == BST_CHECKED;
    // Busy takes each flip, but is painted once a frame.
    busyPaused_ = true;
    pacing_.Restart();
}

void TForm1::SweepFinished() {
    SyncBusy();
    if (--sweeps_ == 0) {
        busyPaused_ = false;
        if (busyStale_) InvalidateRect(Busy, nullptr, TRUE);
        busyStale_ = false;
    }
    if (windowDirty_) RedrawWindow(form_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    windowDirty_ = false;
}

void TForm1::RepaintWindow() { windowDirty_ = true; }

// Busy flips after every selected file, but the button itself is set only when someone can
// see it: before messages are handled and when the sweep ends. Setting a button costs more
// than the sweep spends on several files, and no one can look at it in between.
void TForm1::FlipBusy() { busy_ = !busy_; }

void TForm1::SyncBusy() {
    if ((SendMessageW(Busy, BM_GETCHECK, 0, 0) == BST_CHECKED) == busy_) return;
    const WPARAM state = busy_ ? BST_CHECKED : BST_UNCHECKED;
    if (!busyPaused_) {
        SendMessageW(Busy, BM_SETCHECK, state, 0);
        return;
    }
    // The state now, the picture at the next frame. Redrawing is off only for this one
    // message: a window without it counts as hidden, and Tab would pass it by.
    SendMessageW(Busy, WM_SETREDRAW, FALSE, 0);
    SendMessageW(Busy, BM_SETCHECK, state, 0);
    SendMessageW(Busy, WM_SETREDRAW, TRUE, 0);
    busyStale_ = true;
}

void TForm1::Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // The message loop ends the program when the run is over.
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        Dispatch(msg);
    }
}

void TForm1::ProcessMessages() {
    const SweepPacing::Moment moment = pacing_.Now();
    if (moment == SweepPacing::Moment::None) return;
    const bool frame = moment == SweepPacing::Moment::Frame;
    if (frame) {
        busyPaused_ = false;
        if (busyStale_) InvalidateRect(Busy, nullptr, TRUE);
        busyStale_ = false;
        if (windowDirty_) RedrawWindow(form_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        windowDirty_ = false;
    }
    SyncBusy();
    Pump();
    if (frame && sweeps_ > 0) busyPaused_ = true;
}
