// What a test of a window needs to see of another program's windows, as Windows itself knows
// them. Texts are read with WM_GETTEXT, since GetWindowTextW does not read another program's
// controls; every text is written with C escapes (\r, \n, \t, \\) and one tab between fields.
//   wintree.exe wait TITLE [gone]   waits until a top-level window titled TITLE is shown (and
//                                   prints its handle), or until none is left
//   wintree.exe wait TITLE announced   the same, first printing "looking" once it looks
//   wintree.exe tree TITLE          that window, the taskbar's buttons for its program, its
//                                   controls, and the focus
//   wintree.exe shot FILE TITLE     that window as it is on the screen, as PNG
//   wintree.exe restore TITLE       what a click on a minimised taskbar button sends
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <wincodec.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A command-line tool that reports on another program's windows. `main` picks the command and
// finds the first shown top-level window with the exact title. `Tree` then prints tab-separated
// lines in a fixed order: window, owner, taskbar, child, focus. `Shot` copies that window's screen
// area into a PNG through WIC. `Wait` polls the title every 10 ms. Each text passes through
// `Escaped`, so a field never holds a raw tab or line break.
std::string Utf8(const std::wstring& w) {
    if (w.empty()) return {};
    // The first call, with no output buffer, only counts the UTF-8 bytes; the second fills the
    // string. The early return for an empty string keeps a zero length out of both calls.
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring Wide(const char* s) {
    // A length of -1 makes the count include the terminating null. For "ab", n is 3, so the resize
    // below trims the string back to 2.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

std::string Escaped(const std::wstring& w) {
    std::string out;
    // This works on UTF-8 bytes. Bytes of multibyte characters all have the high bit set, so they
    // never match these ASCII cases and pass through unchanged.
    for (char c : Utf8(w)) {
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

// Through the window's own answer, which works across programs; a hung program gives nothing.
std::wstring Text(HWND w) {
    DWORD_PTR length = 0;
    // A hung window, or no answer within 2000 ms, gives the text "?" instead of blocking the tool.
    if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return L"?";
    // The extra character leaves room for the null that WM_GETTEXT writes; its wParam counts that
    // null.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR got = 0;
    SendMessageTimeoutW(w, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 2000,
                        &got);
    // `got` excludes the null. If the second message fails, `got` stays 0 and the text comes back
    // empty.
    text.resize(got);
    return text;
}

std::wstring ClassOf(HWND w) {
    wchar_t name[256] = {};
    // A class name longer than 255 characters is cut short.
    GetClassNameW(w, name, 256);
    return name;
}

// The top-level windows shown with this title.
std::vector<HWND> Shown(const std::wstring& title) {
    struct Search {
        const std::wstring* title;
        std::vector<HWND> found;
    } search{&title, {}};
    // EnumWindows visits top-level windows in z-order. The lambda has no captures so it converts
    // to a callback, and the search state travels through the LPARAM.
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(p);
            wchar_t text[512] = {};
            // A title of 512 characters or more is cut short here and so can never match.
            GetWindowTextW(w, text, 512);
            // The comparison is exact and case-sensitive.
            if (IsWindowVisible(w) && *s.title == text) s.found.push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND Find(const std::wstring& title) {
    const std::vector<HWND> found = Shown(title);
    if (found.empty()) std::fprintf(stderr, "wintree: no window titled \"%s\" is shown\n", Utf8(title).c_str());
    // When several windows match, the topmost in z-order is taken.
    return found.empty() ? nullptr : found.front();
}

std::string Flags(HWND w) {
    const LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
    std::string f;
    const auto add = [&](bool on, const char* name) {
        if (!on) return;
        if (!f.empty()) f += ',';
        f += name;
    };
    add(style & WS_VISIBLE, "visible");
    add(style & WS_DISABLED, "disabled");
    // On top-level windows WS_TABSTOP is the same bit as WS_MAXIMIZEBOX, so it means tab stop only
    // on a child.
    add((style & WS_CHILD) && (style & WS_TABSTOP), "tabstop");
    if (ClassOf(w) == L"Button") {
        DWORD_PTR state = 0;
        // If the message times out, `state` stays 0 and the button is not reported as checked.
        SendMessageTimeoutW(w, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000, &state);
        add(state == BST_CHECKED, "checked");
        add((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON, "default");
    }
    if (ClassOf(w) == L"Static") {
        DWORD_PTR icon = 0;
        SendMessageTimeoutW(w, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &icon);
        add(icon != 0, "icon");
    }
    if (!(style & WS_CHILD)) {
        // WS_CAPTION is two bits (WS_BORDER and WS_DLGFRAME), so both must be set.
        add((style & WS_CAPTION) == WS_CAPTION, "caption");
        add(style & WS_SYSMENU, "sysmenu");
        add(style & WS_THICKFRAME, "sizeable");
        // These box bits share values with WS_GROUP and WS_TABSTOP, which is why they are read
        // only for top-level windows.
        add(style & WS_MINIMIZEBOX, "minimizebox");
        add(style & WS_MAXIMIZEBOX, "maximizebox");
        add(style & WS_MINIMIZE, "minimized");
        add(GetWindow(w, GW_OWNER) != nullptr, "owned");
    }
    // The "-" keeps the last field non-empty, so the line still splits into the same columns.
    return f.empty() ? "-" : f;
}

int Wait(const std::wstring& title, bool gone, bool announced) {
    if (announced) {
        std::puts("looking");
        std::fflush(stdout);
    }
    // There are 3000 tries of at least 10 ms each: at least 30 seconds, plus the time each
    // enumeration takes.
    for (int i = 0; i < 3000; ++i) {
        const std::vector<HWND> found = Shown(title);
        if (!gone && !found.empty()) {
            std::printf("%p\n", static_cast<void*>(found.front()));
            std::fflush(stdout);
            return 0;
        }
        // In "gone" mode, success comes only once no shown window has the title.
        if (gone && found.empty()) return 0;
        Sleep(10);
    }
    std::fprintf(stderr, "wintree: \"%s\" %s\n", Utf8(title).c_str(), gone ? "is still shown" : "was not shown");
    return 1;
}

void ChildLines(HWND parent, int depth) {
    // Direct children are walked in z-order. The recursion prints each child's own children right
    // after it, depth first, with the depth one higher.
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        RECT r;
        GetWindowRect(c, &r);
        // A null source means screen coordinates, which are mapped into the parent's client area.
        // For example, a child at screen (110,220) under a client origin at (100,200) prints as
        // 10, 20.
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        std::printf("child\t%d\t%s\t%s\t%ld\t%ld\t%ld\t%ld\t%s\n", depth, Utf8(ClassOf(c)).c_str(),
                    Escaped(Text(c)).c_str(), r.left, r.top, r.right - r.left, r.bottom - r.top, Flags(c).c_str());
        ChildLines(c, depth + 1);
    }
}

// The taskbar shows a button for each shown top-level window that is not owned and no tool
// window, or that asks for one (WS_EX_APPWINDOW), with that window's title.
void TaskbarLines(DWORD process) {
    struct Of {
        DWORD process;
    } of{process};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            const LONG_PTR ex = GetWindowLongPtrW(w, GWL_EXSTYLE);
            // An owner or WS_EX_TOOLWINDOW hides the button unless WS_EX_APPWINDOW asks for it.
            const bool button = (!GetWindow(w, GW_OWNER) && !(ex & WS_EX_TOOLWINDOW)) || (ex & WS_EX_APPWINDOW);
            if (pid == reinterpret_cast<Of*>(p)->process && IsWindowVisible(w) && button) {
                wchar_t title[512] = {};
                GetWindowTextW(w, title, 512);
                std::printf("taskbar\t%s\n", Escaped(title).c_str());
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&of));
}

int Tree(HWND w) {
    RECT client, outer;
    GetClientRect(w, &client);
    GetWindowRect(w, &outer);
    POINT origin = {0, 0};
    // The client area's top-left corner in screen coordinates. GetClientRect's left and top are 0,
    // so its right and bottom are the client width and height.
    ClientToScreen(w, &origin);
    std::printf("window\t%s\t%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%s\n", Utf8(ClassOf(w)).c_str(), Escaped(Text(w)).c_str(),
                origin.x, origin.y, client.right, client.bottom, outer.right - outer.left, outer.bottom - outer.top,
                Flags(w).c_str());
    if (const HWND owner = GetWindow(w, GW_OWNER)) {
        wchar_t title[512] = {};
        GetWindowTextW(owner, title, 512);
        std::printf("owner\t%s\t%s\t%s\n", Utf8(ClassOf(owner)).c_str(), Escaped(title).c_str(), Flags(owner).c_str());
    }
    DWORD process = 0;
    // The thread id is kept for GetGUIThreadInfo. The focus it reports belongs to that thread and
    // may sit in another of its windows.
    const DWORD thread = GetWindowThreadProcessId(w, &process);
    TaskbarLines(process);
    ChildLines(w, 0);
    GUITHREADINFO gui = {};
    gui.cbSize = sizeof gui;
    // With no focus on that thread, no focus line is printed.
    if (GetGUIThreadInfo(thread, &gui) && gui.hwndFocus)
        std::printf("focus\t%s\t%s\n", Utf8(ClassOf(gui.hwndFocus)).c_str(), Escaped(Text(gui.hwndFocus)).c_str());
    return 0;
}

// A holder releases its pointer on destruction, so it must stay the only holder; a copy would call
// Release a second time.
template <class T>
struct Com {
    T* p = nullptr;
    ~Com() {
        if (p) p->Release();
    }
};

int Shot(const std::wstring& file, HWND w) {
    RECT r;
    GetWindowRect(w, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    // The pixels come from the screen, so anything covering the window at that moment appears in
    // the picture.
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HBITMAP picture = CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old = SelectObject(memory, picture);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    // The bitmap is taken out of the memory DC before that DC is deleted. WIC reads it on its own
    // later.
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Com<IWICImagingFactory> factory;
    Com<IWICBitmap> bitmap;
    Com<IWICStream> stream;
    Com<IWICBitmapEncoder> encoder;
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> options;
    // SetPixelFormat may replace this format with one the PNG encoder accepts; WriteSource
    // converts the pixels to it.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    // The && chain stops at the first failure. Interfaces never created stay null, and their
    // holders skip Release.
    const bool saved =
        SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                   reinterpret_cast<void**>(&factory.p))) &&
        SUCCEEDED(factory.p->CreateBitmapFromHBITMAP(picture, nullptr, WICBitmapIgnoreAlpha, &bitmap.p)) &&
        SUCCEEDED(factory.p->CreateStream(&stream.p)) &&
        SUCCEEDED(stream.p->InitializeFromFilename(file.c_str(), GENERIC_WRITE)) &&
        SUCCEEDED(factory.p->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder.p)) &&
        SUCCEEDED(encoder.p->Initialize(stream.p, WICBitmapEncoderNoCache)) &&
        SUCCEEDED(encoder.p->CreateNewFrame(&frame.p, &options.p)) && SUCCEEDED(frame.p->Initialize(options.p)) &&
        SUCCEEDED(frame.p->SetSize(width, height)) && SUCCEEDED(frame.p->SetPixelFormat(&format)) &&
        SUCCEEDED(frame.p->WriteSource(bitmap.p, nullptr)) && SUCCEEDED(frame.p->Commit()) &&
        SUCCEEDED(encoder.p->Commit());
    // The bitmap is deleted only once the chain has finished with it.
    DeleteObject(picture);
    if (!saved) std::fprintf(stderr, "wintree: the picture could not be saved\n");
    return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Lines end in a line feed alone, for the shell that reads them.
    _setmode(_fileno(stdout), _O_BINARY);
    const std::string command = argc > 1 ? argv[1] : "";
    // The mode is set only when exactly three arguments follow the program name.
    const std::string how = argc == 4 ? argv[3] : "";
    // Any fourth word other than "gone" or "announced" falls through to the usage message.
    if (command == "wait" && (argc == 3 || how == "gone" || how == "announced"))
        return Wait(Wide(argv[2]), how == "gone", how == "announced");
    if (command == "tree" && argc == 3) {
        const HWND w = Find(Wide(argv[2]));
        return w ? Tree(w) : 1;
    }
    if (command == "shot" && argc == 4) {
        const HWND w = Find(Wide(argv[3]));
        return w ? Shot(Wide(argv[2]), w) : 1;
    }
    if (command == "restore" && argc == 3) {
        const HWND w = Find(Wide(argv[2]));
        // PostMessageW does not wait, so status 0 means the message was queued, not that the
        // window was restored.
        return w && PostMessageW(w, WM_SYSCOMMAND, SC_RESTORE, 0) ? 0 : 1;
    }
    std::fputs("usage: wintree.exe wait TITLE [gone|announced] | tree TITLE | shot FILE TITLE | restore TITLE\n", stderr);
    // Status 2 marks wrong usage; status 1 marks a failed command.
    return 2;
}
