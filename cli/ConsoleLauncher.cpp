// kolvex.com, the console program beside kolvex.exe. A command prompt or PowerShell does not
// wait for a window program, so a job typed there as "kolvex.exe ..." would lose its exit status
// and print its output after the next prompt. Typed as "kolvex", the prompt finds this program
// first (.COM comes before .EXE in PATHEXT): it starts the .exe of its own name beside it with
// the same command line, standard handles and current folder, waits for it and ends with its
// exit status. Double-clicking, the Start menu and scheduled tasks name kolvex.exe itself.
#include <windows.h>

#include <cwchar>

// No C++ library here: strings of it would bring its exceptions and their runtime along, many
// times the size of what this program does. A command line, and so a path in it, holds at most
// 32,767 characters.
namespace {

constexpr DWORD kLongest = 32768;

// A text of at most kLongest - 1 characters; what does not fit is cut, and says so.
struct Text {
    wchar_t chars[kLongest] = {};
    DWORD length = 0;
    bool cut = false;
    Text& Add(const wchar_t* text, size_t n) {
        if (n >= kLongest - length) {
            n = kLongest - 1 - length;
            cut = true;
        }
        wmemcpy(chars + length, text, n);
        length += static_cast<DWORD>(n);
        chars[length] = L'\0';
        return *this;
    }
    Text& Add(const wchar_t* text) { return Add(text, wcslen(text)); }
};

// Where the parameters start in a command line: after its first word, found by kolvex.exe's own
// rule (os::SplitCommandLine in os/os_rules.cpp), so that kolvex.exe finds in the line it is
// given exactly the parameters it would have found in this one. Every character up to the space
// is a blank, "" before a word is no word, and blanks inside quotes belong to the word.
const wchar_t* AfterFirstWord(const wchar_t* line) {
    const auto blank = [](wchar_t c) { return c != L'\0' && c <= L' '; };
    for (;;) {
        while (blank(*line)) ++line;
        if (line[0] != L'"' || line[1] != L'"') break;
        line += 2;
    }
    while (*line != L'\0' && !blank(*line)) {
        if (*line++ != L'"') continue;
        while (*line != L'\0' && *line != L'"') ++line;
        if (*line == L'"') ++line;
    }
    return line;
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

// To standard error: UTF-16 to a console, UTF-8 to anything else.
void Say(const Text& text) {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0, written = 0;
    if (GetConsoleMode(h, &mode)) {
        WriteConsoleW(h, text.chars, text.length, &written, nullptr);
        return;
    }
    static char bytes[3 * kLongest];
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.chars, static_cast<int>(text.length), bytes, sizeof bytes,
                                      nullptr, nullptr);
    if (n > 0) WriteFile(h, bytes, static_cast<DWORD>(n), &written, nullptr);
}

// The system's words for an error, without their closing full stop and line break.
void AddSystemText(Text& text, DWORD error) {
    wchar_t said[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, said,
                             512, nullptr);
    while (n > 0 && (said[n - 1] == L'\n' || said[n - 1] == L'\r' || said[n - 1] == L'.')) --n;
    if (n == 0) n = static_cast<DWORD>(swprintf(said, 512, L"error %lu", error));
    text.Add(said, n);
}

// The child, for the console's control handler, which runs on a thread of its own.
HANDLE child = nullptr;
DWORD childId = 0;
HANDLE job = nullptr;

bool ChildIsAttached() {
    static DWORD ids[4096];
    const DWORD n = GetConsoleProcessList(ids, 4096);
    for (DWORD i = 0; i < n && i < 4096; ++i)
        if (ids[i] == childId) return true;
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
    static Text program, line, said;
    program.length = GetModuleFileNameW(nullptr, program.chars, kLongest);
    wchar_t* dot = wcsrchr(program.chars, L'.');
    if (program.length == 0 || program.length >= kLongest - 4 || !dot || wcschr(dot, L'\\')) {
        Say(said.Add(L"kolvex.com: its own file cannot be found, so nothing was done\n"));
        return 2;
    }
    program.length = static_cast<DWORD>(dot - program.chars);
    program.Add(L".exe");
    line.Add(L"\"").Add(program.chars).Add(L"\"").Add(AfterFirstWord(GetCommandLineW()));
    if (line.cut) {
        Say(said.Add(L"kolvex.com: the command line is too long for ").Add(program.chars).Add(L", so nothing was done\n"));
        return 2;
    }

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
    if (!CreateProcessW(program.chars, line.chars, nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &start,
                        &process)) {
        said.Add(L"kolvex.com: ").Add(program.chars).Add(L" cannot be started (");
        AddSystemText(said, GetLastError());
        Say(said.Add(L"), so nothing was done\n"));
        return 2;
    }
    if (job) AssignProcessToJobObject(job, process.hProcess);
    childId = process.dwProcessId;
    child = process.hProcess;
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    const HANDLE passed[] = {start.hStdInput, start.hStdOutput, start.hStdError};
    for (HANDLE h : passed)
        if (h) CloseHandle(h);

    DWORD status = 0;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &status)) {
        said.Add(L"kolvex.com: ").Add(program.chars).Add(L" could not be waited for (");
        AddSystemText(said, GetLastError());
        Say(said.Add(L")\n"));
        return 1;
    }
    return static_cast<int>(status);
}
