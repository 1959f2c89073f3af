// Kolvex: moves, copies or deletes the files of a folder tree by age. This is the start-up; the
// window is TForm1 (on Linux in a module of its own, on Windows linked in), and its rules are
// FormLogic.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include "Win32Form.h"
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "Headless.h"
#include "QvFileManip.h"
#include "QvStringManip.h"
#include "Usage.h"
#include "WindowModule.h"
#include "kolvex_version.h"
#include "os.h"

namespace {

// What `strings kolvex` shows: the nearest thing to a version resource an ELF file has.
[[gnu::used]] const char kVersionRecord[] = KOLVEX_PRODUCT_NAME " " KOLVEX_FILE_VERSION
    " (product version " KOLVEX_PRODUCT_VERSION ") - " KOLVEX_DESCRIPTION;

[[maybe_unused]] bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// Scheduled runs come from cron, systemd timers, ssh and CI, where there is no display. Unless
// the user chose a Qt platform, such a run needs no window toolkit at all. On Windows a task
// run whether its user is logged on or not has a desktop no one can see.
bool NoDisplay() {
    if (!os::HasVisibleDesktop()) return true;
#if defined(_WIN32)
    return false;
#elif !defined(__APPLE__)
    return !Set("QT_QPA_PLATFORM") && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY");
#else
    return false;
#endif
}

#ifdef _WIN32
const std::string& kHelp = kWindowsUsage;
#else
const std::string& kHelp = kUsage;
#endif

// Help and version are answered without Qt: they must work where no display could be reached.
// Only as the one parameter, so "./--help" or any longer command line is a job as always.
bool Informed(const std::vector<std::string>& params, int& status) {
    if (params.size() != 2) return false;
    const std::string& p = params[1];
    const char* text = nullptr;
    if (p == "--help" || p == "-h" || p == "/?")
        text = kHelp.c_str();
    else if (p == "--version")
        text = "kolvex " KOLVEX_FILE_VERSION "\n";
    else
        return false;
    const bool written = os::WriteStream(os::Stream::Output, text);
    status = static_cast<int>(written ? ExitStatus::Success : ExitStatus::SweepError);
    return true;
}

// "kolvex --dry-run" or "kolvex -n" asks for an option this program does not have, and a window
// or an error about a source folder "--dry-run/" would only hide that: said at once, display or
// not. A folder of such a name is still a folder.
bool NoSuchOption(const std::vector<std::string>& params) {
    if (params.size() < 2 || params[1].compare(0, 1, "-") != 0 || DirExists(params[1])) return false;
    os::WriteStream(os::Stream::Error, "kolvex: no folder \"" + params[1] + "\"; see kolvex --help\n");
    return true;
}

#ifndef _WIN32
// The window module is loaded only from fixed places beside the program's own file, by its
// full name, never through a library search path: an unpacked or moved install finds the
// module it came with, and nothing on LD_LIBRARY_PATH can be loaded in its place. Without a
// module the reason is in `why`.
WindowEntry LoadWindow(std::string& why) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof self)) {
        why = "the program's own file cannot be found";
        return nullptr;
    }
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/') + 1);
    for (const char* place : kWindowModuleDirs) {
        const std::string path = dir + place + kWindowModuleFile;
        if (access(path.c_str(), F_OK) != 0) continue;
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        void* entry = module ? dlsym(module, kWindowEntryName) : nullptr;
        if (!entry) {
            const char* error = dlerror();
            why = error ? error : path + ": no entry point";
        }
        return reinterpret_cast<WindowEntry>(entry);
    }
    why = "it is not installed";
    return nullptr;
}

#endif

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> Params = os::ProgramArguments(argc, argv);
#ifdef SIGPIPE
    // A reader of standard error that has gone away must not turn a finished run into one
    // killed by a signal, with an exit status that says nothing.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    if (int status = 0; Informed(Params, status)) return status;
    if (NoSuchOption(Params)) return static_cast<int>(ExitStatus::NeedsPerson);
    os::RaiseOpenFileLimit();
    // An undo is what a record says, with nothing to fill in: it never opens the window.
    if (NoDisplay() || NamesUndo(Params)) return static_cast<int>(RunUnattended(Params));
#ifdef _WIN32
    // A window that cannot be made is no window: the run goes on as one without a display.
    if (ExitStatus status; RunWindow(Params, status)) return static_cast<int>(status);
    return static_cast<int>(RunUnattended(Params));
#else
    std::string why;
    if (const WindowEntry window = LoadWindow(why)) return window(argc, argv);
    // A display but no window (a server's install reached over ssh -X): an unattended run
    // needs none, and any other run must not pass for one that worked.
    return static_cast<int>(RunUnattended(Params, "kolvex: the window needs the kolvex-gui package (" + why +
                                                      "), so nothing was done; add \"/auto\" to run unattended"));
#endif
}
