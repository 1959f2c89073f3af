// Kolvex: moves, copies or deletes the files of a folder tree by age. This is the start-up; the
// window is TForm1 and its rules are FormLogic.
#include <QApplication>
#include <QIcon>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HeadlessForm.h"
#include "Usage.h"
#include "os.h"
#include "kolvex_version.h"
#include "testnewkolvex.h"

namespace {

// What `strings kolvex` shows: the nearest thing to a version resource an ELF file has.
[[gnu::used]] const char kVersionRecord[] = KOLVEX_PRODUCT_NAME " " KOLVEX_FILE_VERSION
    " (product version " KOLVEX_PRODUCT_VERSION ") - " KOLVEX_DESCRIPTION;

bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// Scheduled runs come from cron, systemd timers, ssh and CI, where there is no display. Unless
// the user chose a Qt platform, such a run needs no window toolkit at all.
bool NoDisplay() {
#if !defined(_WIN32) && !defined(__APPLE__)
    return !Set("QT_QPA_PLATFORM") && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY");
#else
    return false;
#endif
}

// A display that has gone away (a stale DISPLAY) falls back to offscreen instead of ending the
// program.
void ChoosePlatform() {
#if !defined(_WIN32) && !defined(__APPLE__)
    if (!Set("QT_QPA_PLATFORM") && !Set("WAYLAND_DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
#endif
}

// Nobody can see these platforms' windows, so nobody can answer a box or type into a field.
bool NoOneToAsk() {
    const QString platform = QGuiApplication::platformName();
    return platform == "offscreen" || platform == "minimal";
}

// Standard error carries the program's own reports, which scheduled jobs mail or log; Qt's
// notes (no runtime folder, an unreachable display) would only bury them.
void QuietQt(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// Help and version are answered without Qt: they must work where no display could be reached.
// Only as the one parameter, so "./--help" or any longer command line is a job as always.
bool Informed(const std::vector<std::string>& params, int& status) {
    if (params.size() != 2) return false;
    const std::string& p = params[1];
    const char* text = nullptr;
    if (p == "--help" || p == "-h" || p == "/?")
        text = kUsage;
    else if (p == "--version")
        text = "kolvex " KOLVEX_FILE_VERSION "\n";
    else
        return false;
    const bool written = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
    status = static_cast<int>(written ? ExitStatus::Success : ExitStatus::SweepError);
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Read before Qt sees them: Qt would take out, and act on, parameters that look like its
    // own options (-style, -reverse), which shifts every position after them.
    const std::vector<std::string> Params(argv, argv + argc);
#ifdef SIGPIPE
    // A reader of standard error that has gone away must not turn a finished run into one
    // killed by a signal, with an exit status that says nothing.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    if (int status = 0; Informed(Params, status)) return status;
    os::RaiseOpenFileLimit();
    if (NoDisplay()) return static_cast<int>(HeadlessForm(Params).Run());
    ChoosePlatform();
    qInstallMessageHandler(QuietQt);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName("Kolvex Tool");
    QApplication::setApplicationVersion(KOLVEX_FILE_VERSION);
    QApplication::setWindowIcon(QIcon(":/kolvex.png"));
    // Lets the desktop match the window to the installed kolvex.desktop (its name and icon).
    QGuiApplication::setDesktopFileName("kolvex");
    // Closing the main window ends the program, whatever else is open.
    app.setQuitOnLastWindowClosed(false);

    TForm1 Form1(Params, NoOneToAsk());
    if (Form1.Finished()) return static_cast<int>(Form1.Status());
    QObject::connect(&Form1, &TForm1::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    Form1.show();
    Form1.activateWindow();
    app.exec();
    return static_cast<int>(Form1.Status());
}
