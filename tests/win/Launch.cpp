/*
 * Starts a Windows program with a command line given in UTF-8 or WTF-8, waits for it to end, and
 * hands back its exit status or a text saying which call failed. Run fills a STARTUPINFOW, passing
 * the caller's handles only when an output handle is given. For Station::Hidden it first asks
 * MakeHiddenStation for a desktop on a window station of its own, made on the first call and
 * reused after. Every failure text comes from Failed, which reads GetLastError.
 */
#include "Launch.h"

#include "Wtf8.h"

namespace launch {

namespace {

// Must be called straight after the failing call, before any other API call replaces the last
// error.
std::string Failed(const char* what) { return std::string(what) + " failed with error " + std::to_string(GetLastError()); }

// The hidden window station and its desktop, made once: they live as long as this process.
bool MakeHiddenStation(std::wstring& desktop, std::string& failure) {
    static const wchar_t kName[] = L"KolvexHidden";
    // Set only when the desktop was made, so a failed attempt is tried again on the next call;
    // `desktop` is filled in either way.
    static bool made = false;
    desktop = std::wstring(kName) + L"\\Default";
    if (made) return true;
    HWINSTA station = CreateWindowStationW(kName, 0, GENERIC_ALL, nullptr);
    if (!station) {
        failure = Failed("CreateWindowStationW");
        return false;
    }
    // A desktop is made in the process's own window station, so switch there for a moment.
    HWINSTA own = GetProcessWindowStation();
    if (!SetProcessWindowStation(station)) {
        failure = Failed("SetProcessWindowStation");
        return false;
    }
    HDESK made_desktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (!made_desktop) failure = Failed("CreateDesktopW");
    // Switches back whether or not the desktop was made, so this process's own windows stay on its
    // original station.
    SetProcessWindowStation(own);
    made = made_desktop != nullptr;
    return made;
}

}  // namespace

Outcome Run(const std::wstring& program, std::string_view commandLine, Station station, HANDLE out, HANDLE err) {
    Outcome outcome;
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    // Whether handles are passed depends on `out` alone; the same flag decides inheritance in
    // CreateProcessW.
    const bool handles = out != nullptr;
    if (handles) {
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        start.hStdOutput = out;
        start.hStdError = err;
    }
    std::wstring desktop;
    if (station == Station::Hidden) {
        if (!MakeHiddenStation(desktop, outcome.failure)) return outcome;
        // lpDesktop points into `desktop`, which lives until CreateProcessW has returned.
        start.lpDesktop = desktop.data();
    }
    // CreateProcessW may write into the line it is given.
    std::wstring line = os::ToWide(commandLine);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, handles, 0, nullptr, nullptr, &start,
                        &process)) {
        outcome.failure = Failed("CreateProcessW");
        return outcome;
    }
    // Only the process handle is needed to wait and read the status.
    CloseHandle(process.hThread);
    // If the wait or the status read fails, `status` is still reported, but `failure` is no longer
    // empty.
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &outcome.status))
        outcome.failure = Failed("waiting for the program");
    CloseHandle(process.hProcess);
    return outcome;
}

}  // namespace launch
