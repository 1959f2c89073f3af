// The operating-system layer on Linux and other POSIX systems: the clock, the limits, the
// standard streams and the command line.
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <cstring>
#include <ctime>

#include "posix.h"

namespace os {

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    char text[40];
    if (!::localtime_r(&now, &local) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
        return "?";
    // strftime writes the offset as +0100; the extended form of the rest wants +01:00.
    const size_t len = std::strlen(text);
    if (len < 5) return text;
    return std::string(text, len - 2) + ':' + (text + len - 2);
}

bool ZoneBias(int& biasMinutes) {
    time_t now = ::time(nullptr);
    struct tm tm;
    if (now == static_cast<time_t>(-1) || !::localtime_r(&now, &tm)) return false;
    // tm_gmtoff already includes the daylight shift when daylight saving is in force.
    biasMinutes = static_cast<int>(-tm.tm_gmtoff / 60);
    return true;
}

bool LocalToday(Date& out) {
    time_t now = ::time(nullptr);
    struct tm tm;
    if (now == static_cast<time_t>(-1) || !::localtime_r(&now, &tm)) return false;
    out = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    return true;
}

bool LocalTimeAt(FileTime t, LocalTime& out) {
    // Seconds since 1970, rounded down: a moment before the epoch is in the second before.
    constexpr int64_t kTicks = 10000000, kOffset = INT64_C(11644473600);
    const int64_t sec = (t >= 0 ? t / kTicks : -((-(t + 1)) / kTicks) - 1) - kOffset;
    const time_t when = static_cast<time_t>(sec);
    struct tm tm;
    if (static_cast<int64_t>(when) != sec || !::localtime_r(&when, &tm)) return false;
    out.date = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    out.biasMinutes = static_cast<int>(-tm.tm_gmtoff / 60);
    return true;
}

void RaiseOpenFileLimit() {
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
    if (rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
}

uint64_t OpenFileLimit() {
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
    return rl.rlim_cur;
}

static int Fd(Stream s) { return s == Stream::Output ? STDOUT_FILENO : STDERR_FILENO; }

bool IsTerminal(Stream s) { return ::isatty(Fd(s)) == 1; }

int TerminalWidth(Stream s) {
    struct winsize size = {};
    return ::ioctl(Fd(s), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool WriteStream(Stream s, std::string_view utf8) {
    while (!utf8.empty()) {
        const ssize_t n = ::write(Fd(s), utf8.data(), utf8.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        utf8.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return argc > 0 ? std::vector<std::string>(argv, argv + argc) : std::vector<std::string>{""};
}

bool HasVisibleDesktop() { return true; }

}  // namespace os
