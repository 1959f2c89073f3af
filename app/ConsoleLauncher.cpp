// kolvex.com, the console program beside kolvex.exe. A command prompt or PowerShell does not
// wait for a window program, so a job typed there as "kolvex.exe ..." would lose its exit status
// and print its output after the next prompt. Typed as "kolvex", the prompt finds this program
// first (.COM comes before .EXE in PATHEXT): it starts the .exe of its own name beside it with
// the same command line, standard handles and current folder, waits for it and ends with its
// exit status. Double-clicking, the Start menu and scheduled tasks name kolvex.exe itself.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Where the parameters start in a command line: after its first word, found by kolvex.exe's own
// rule (SplitCommandLine in lib/QvStringManip.cpp), so that kolvex.exe finds in the line it is
// given exactly the parameters it would have found in this one. Every character up to the space
// is a blank, "" before a word is no word, and blanks inside quotes belong to the word.
size_t AfterFirstWord(std::wstring_view line) {
    const auto blank = [](wchar_t c) { return c <= L' '; };
    size_t i = 0;
    for (;;) {
        while (i < line.size() && blank(line[i])) ++i;
        if (line.substr(i, 2) != L"\"\"") break;
        i += 2;
    }
    while (i < line.size() && !blank(line[i])) {
        if (line[i] != L'"') {
            ++i;
            continue;
        }
        const size_t close = line.find(L'"', i + 1);
        i = close == std::wstring_view::npos ? line.size() : close + 1;
    }
    return i;
}

// This program's own file, however long its path.
std::wstring OwnPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) return path.substr(0, n);
        path.resize(path.size() * 2);
    }
}

// A standard handle as the child gets it. A console's is left out: kolvex.exe, a window program,
// then finds the console itself (AttachConsole, as when a command prompt starts it), writes
// UTF-16 there, and, attached to it, hears Ctrl+C. A file or a pipe is passed on as it is, in an
// inheritable copy, since only those reach the child.
HANDLE PassedOn(DWORD which) {
    HANDLE h = GetStdHandle(which), copy = nullptr;
    DWORD mode = 0;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || GetConsoleMode(h, &mode)) return nullptr;
    const HANDLE self = GetCurrentProcess();
    return DuplicateHandle(self, h, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS) ? copy : nullptr;
}

void Say(const std::wstring& text) {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0, written = 0;
    if (GetConsoleMode(h, &mode)) {
        WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string bytes(n > 0 ? n : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring SystemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring said = n ? std::wstring(text, n) : L"error " + std::to_wstring(error);
    LocalFree(text);
    while (!said.empty() && (said.back() == L'\n' || said.back() == L'\r' || said.back() == L'.')) said.pop_back();
    return said;
}

// The child, for the console's control handler, which runs on a thread of its own.
HANDLE child = nullptr;
DWORD childId = 0;
HANDLE job = nullptr;

bool ChildIsAttached() {
    std::vector<DWORD> ids(16);
    for (;;) {
        const DWORD n = GetConsoleProcessList(ids.data(), static_cast<DWORD>(ids.size()));
        if (n == 0) return false;
        if (n <= ids.size()) {
            ids.resize(n);
            break;
        }
        ids.resize(n);
    }
    for (DWORD id : ids)
        if (id == childId) return true;
    return false;
}

// Ctrl+C and Ctrl+Break reach every program attached to the console. This one lives on, so that
// it still reports how the child ended, and the child decides: kolvex.exe ends as any program
// does that has no handler of its own. A child that never attached to the console cannot hear
// it, and is ended as it would have ended. A handler, unlike SetConsoleCtrlHandler(nullptr,
// TRUE), is not inherited: the child hears Ctrl+C as usual. Closing the console, logging off
// and shutting down end this program, and the job ends the child with it.
BOOL WINAPI OnControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (child && !ChildIsAttached()) {
        if (!job || !TerminateJobObject(job, STATUS_CONTROL_C_EXIT)) TerminateProcess(child, STATUS_CONTROL_C_EXIT);
    }
    return TRUE;
}

}  // namespace

int main() {
    std::wstring program = OwnPath();
    const size_t dot = program.rfind(L'.');
    if (dot == std::wstring::npos || dot < program.rfind(L'\\')) {
        Say(L"kolvex.com: its own file cannot be found, so nothing was done\n");
        return 2;
    }
    program.replace(dot, std::wstring::npos, L".exe");
    const std::wstring_view own = GetCommandLineW();
    std::wstring line = L"\"" + program + L"\"" + std::wstring(own.substr(AfterFirstWord(own)));

    // Always these three, an empty one included: left to itself, Windows may hand a window
    // program a console's handles that it can write to without being attached, as bytes.
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = PassedOn(STD_INPUT_HANDLE);
    start.hStdOutput = PassedOn(STD_OUTPUT_HANDLE);
    start.hStdError = PassedOn(STD_ERROR_HANDLE);

    // Whatever ends this program, the child ends with it: a run that someone stopped here (the
    // task that started it was ended, the console closed) goes on nowhere unseen. Windows 7
    // cannot put a program into a second job; a child outside one is still waited for.
    job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(job);
            job = nullptr;
        }
    }
    SetConsoleCtrlHandler(OnControl, TRUE);

    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                        &start, &process)) {
        Say(L"kolvex.com: " + program + L" cannot be started (" + SystemText(GetLastError()) +
            L"), so nothing was done\n");
        return 2;
    }
    if (job) AssignProcessToJobObject(job, process.hProcess);
    childId = process.dwProcessId;
    child = process.hProcess;
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    for (HANDLE h : {start.hStdInput, start.hStdOutput, start.hStdError})
        if (h) CloseHandle(h);

    DWORD status = 0;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &status)) {
        Say(L"kolvex.com: " + program + L" could not be waited for (" + SystemText(GetLastError()) + L")\n");
        return 1;
    }
    return static_cast<int>(status);
}
