// The window module: Qt's start-up and the main window, behind one C entry point that the
// program finds with dlsym.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "WindowModule.h"
#include "kolvex_version.h"
#include "Headless.h"
#include "testnewkolvex.h"

namespace {

bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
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

}  // namespace

extern "C" [[gnu::visibility("default")]] int kolvex_window_main(int argc, char* argv[]) {
    // Read before Qt sees them: Qt would take out, and act on, parameters that look like its
    // own options (-style, -reverse), which shifts every position after them.
    const std::vector<std::string> Params(argv, argv + argc);
    ChoosePlatform();
    qInstallMessageHandler(QuietQt);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(layout::kApplicationTitle);
    QApplication::setApplicationVersion(KOLVEX_FILE_VERSION);
    QApplication::setWindowIcon(QIcon(":/kolvex.png"));
    // Lets the desktop match the window to the installed kolvex.desktop (its name and icon).
    QGuiApplication::setDesktopFileName("kolvex");
    // Closing the main window ends the program, whatever else is open.
    app.setQuitOnLastWindowClosed(false);

    // Where nobody can see a window, the run is the one without a display.
    if (NoOneToAsk()) return static_cast<int>(RunUnattended(Params));
    TForm1 Form1(Params);
    if (Form1.Finished()) return static_cast<int>(Form1.Status());
    QObject::connect(&Form1, &TForm1::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    Form1.show();
    Form1.activateWindow();
    app.exec();
    return static_cast<int>(Form1.Status());
}

// The program calls the entry point through this type: a change on either side fails here.
[[maybe_unused]] static constexpr WindowEntry kEntryHasItsType = &kolvex_window_main;
