// What the X session test needs beyond xdotool: a screenshot, the clipboard, and the close
// request a window manager sends when the close box is pressed.
//   kolvex_xhelper shot FILE [X Y W H]   the screen, or a part of it, as PNG
//   kolvex_xhelper clip                  the clipboard's text on standard output
//   kolvex_xhelper close WINDOW-ID       asks the window to close (WM_DELETE_WINDOW)
#include <QClipboard>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>

namespace {

int Close(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &ev);
    XFlush(d);
    XCloseDisplay(d);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 3 && std::strcmp(argv[1], "close") == 0)
        return Close(std::strtoul(argv[2], nullptr, 0));
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    if ((argc == 3 || argc == 7) && std::strcmp(argv[1], "shot") == 0) {
        int x = 0, y = 0, w = -1, h = -1;
        if (argc == 7) {
            x = std::atoi(argv[3]);
            y = std::atoi(argv[4]);
            w = std::atoi(argv[5]);
            h = std::atoi(argv[6]);
        }
        return app.primaryScreen()->grabWindow(0, x, y, w, h).save(argv[2], "PNG") ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "clip") == 0) {
        std::fputs(QGuiApplication::clipboard()->text().toUtf8().constData(), stdout);
        return 0;
    }
    std::fputs("usage: kolvex_xhelper shot FILE [X Y W H] | clip | close WINDOW-ID\n", stderr);
    return 2;
}
