// The operating-system layer on Windows, through the Unicode calls: the clock, the limits, the
// standard streams, the command line and the desktop.
#include <cstdio>
#include <string>
#include <vector>

#include "win32.h"

namespace os {

std::string LocalTimeText() {
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    TIME_ZONE_INFORMATION tz;
    const DWORD id = ::GetTimeZoneInformation(&tz);
    long bias = tz.Bias + (id == TIME_ZONE_ID_DAYLIGHT ? tz.DaylightBias : id == TIME_ZONE_ID_STANDARD ? tz.StandardBias : 0);
    if (id == TIME_ZONE_ID_INVALID) bias = 0;
    const long offset = -bias;
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, offset < 0 ? '-' : '+', (offset < 0 ? -offset : offset) / 60,
                  (offset < 0 ? -offset : offset) % 60);
    return text;
}

bool ZoneBias(int& biasMinutes) {
    TIME_ZONE_INFORMATION tz;
    switch (::GetTimeZoneInformation(&tz)) {
    case TIME_ZONE_ID_UNKNOWN:
    case TIME_ZONE_ID_STANDARD:
        biasMinutes = static_cast<int>(tz.Bias);
        return true;
    case TIME_ZONE_ID_DAYLIGHT:
        biasMinutes = static_cast<int>(tz.Bias + tz.DaylightBias);
        return true;
    default:
        return false;
    }
}

bool LocalToday(Date& out) {
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    out = {t.wYear, t.wMonth, t.wDay};
    return true;
}

bool LocalTimeAt(FileTime t, LocalTime& out) {
    // The zone's rules for the year of the moment, where the system keeps them by the year (its
    // dynamic zone data), not this year's. (A change of clocks never falls on New Year, so the
    // year of the moment in UTC has the rules of its local time too.)
    if (t < 0) return false;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(t));
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) >> 32);
    SYSTEMTIME utc, local;
    DYNAMIC_TIME_ZONE_INFORMATION dynamic;
    TIME_ZONE_INFORMATION year;
    FILETIME back;
    if (!::FileTimeToSystemTime(&ft, &utc) || ::GetDynamicTimeZoneInformation(&dynamic) == TIME_ZONE_ID_INVALID ||
        !::GetTimeZoneInformationForYear(utc.wYear, &dynamic, &year) ||
        !::SystemTimeToTzSpecificLocalTime(&year, &utc, &local) || !::SystemTimeToFileTime(&local, &back))
        return false;
    // The local time as if it were UTC, less the moment: the offset, to the millisecond.
    const int64_t ahead = ((static_cast<int64_t>(back.dwHighDateTime) << 32 | back.dwLowDateTime) -
                           (t - t % 10000)) / 10000;
    out.date = {local.wYear, local.wMonth, local.wDay};
    out.hour = local.wHour;
    out.minute = local.wMinute;
    out.second = local.wSecond;
    out.biasMinutes = static_cast<int>(-ahead / 60000);
    return true;
}

// Windows has no per-process limit on open files worth the name.
void RaiseOpenFileLimit() {}
uint64_t OpenFileLimit() { return 0; }

// What the program itself asks of the system: its command line, its standard streams and
// whether anyone can see a window.
namespace {

// Where a standard stream's text goes, found when it is first written.
struct Sink {
    HANDLE handle = nullptr;  // none: the text has nowhere to go
    bool console = false;     // a console, which takes UTF-16; anything else takes bytes
    bool asked = false;
};

// A GUI program started from a command prompt has no standard handles of its own (unless they
// were redirected); its text goes to the console of the program that started it, if any.
bool AttachParentConsole() {
    static const bool attached =
        AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED;  // has one
    return attached;
}

Sink& SinkOf(Stream s) {
    static Sink sinks[2];
    Sink& sink = sinks[s == Stream::Output ? 0 : 1];
    if (sink.asked) return sink;
    sink.asked = true;
    HANDLE h = GetStdHandle(s == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        if (!AttachParentConsole()) return sink;
        h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return sink;
    }
    DWORD mode = 0;
    sink.console = GetConsoleMode(h, &mode);
    // The progress line is redrawn with terminal escapes; consoles since Windows 10 follow them.
    if (sink.console) SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    sink.handle = h;
    return sink;
}

bool WriteBytes(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() < (1u << 30) ? static_cast<DWORD>(bytes.size()) : (1u << 30);
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// Consoles have taken at most 64 KiB in one call; a pair of surrogates is never cut apart.
bool WriteConsoleText(HANDLE h, std::wstring_view text) {
    constexpr size_t kChunk = 8192;
    while (!text.empty()) {
        size_t n = text.size() < kChunk ? text.size() : kChunk;
        if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
        DWORD written = 0;
        if (!WriteConsoleW(h, text.data(), static_cast<DWORD>(n), &written, nullptr) || written == 0)
            return false;
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace

bool IsTerminal(Stream s) { return SinkOf(s).console; }

int TerminalWidth(Stream s) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    const Sink& sink = SinkOf(s);
    if (!sink.console || !::GetConsoleScreenBufferInfo(sink.handle, &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool WriteStream(Stream s, std::string_view utf8) {
    const Sink& sink = SinkOf(s);
    if (!sink.handle) return false;
    return sink.console ? WriteConsoleText(sink.handle, ToWide(utf8)) : WriteBytes(sink.handle, utf8);
}

// The C runtime's argv follows another rule (backslashes before a quote, "" as a parameter):
// the whole line is split here instead.
std::vector<std::string> ProgramArguments(int, char**) { return SplitCommandLine(ToUtf8(GetCommandLineW())); }

// A window station that is not visible (a task run whether its user is logged on or not, a
// service) shows nothing to anyone. Where the question cannot be answered the answer is no: a
// run that ends without asking is better than one that waits for ever.
bool HasVisibleDesktop() {
    USEROBJECTFLAGS flags = {};
    HWINSTA station = GetProcessWindowStation();
    return station && GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
           (flags.dwFlags & WSF_VISIBLE);
}

}  // namespace os
