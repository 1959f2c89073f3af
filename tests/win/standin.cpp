// A stand-in for kolvex.exe behind kolvex.com: the tests copy kolvex.com beside it as
// standin.com, which then starts this program. A GUI program, like kolvex.exe; it does what its
// first parameter says:
//   standin.exe [ANYTHING]   writes its whole command line (UTF-8) to standard output
//   standin.exe exit N       ends with status N
//   standin.exe echo         copies standard input to standard output, and writes its current
//                            folder to standard error
//   standin.exe wait         writes its process id and a line feed, and waits to be ended
//   standin.exe console      attaches to its starter's console, as kolvex.exe does to write
//                            there, writes its id as "wait" does, and ends with status 42 at
//                            Ctrl+C or Ctrl+Break
#include <windows.h>

#include <cstdlib>
#include <string>

#include "Wtf8.h"
#include "os.h"

namespace {

bool Write(DWORD which, const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

BOOL WINAPI Answer(DWORD) { ExitProcess(42); }

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> words = os::ProgramArguments(argc, argv);
    const std::string what = words.size() > 1 ? words[1] : "";
    if (what == "exit" && words.size() > 2) return static_cast<int>(std::strtoul(words[2].c_str(), nullptr, 0));
    if (what == "echo") {
        std::string in;
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) in.append(buffer, n);
        wchar_t folder[MAX_PATH];
        const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
        return Write(STD_OUTPUT_HANDLE, in) && Write(STD_ERROR_HANDLE, os::ToUtf8(std::wstring(folder, length))) ? 0 : 1;
    }
    if (what == "wait" || what == "console") {
        if (what == "console") {
            // Refused with ERROR_ACCESS_DENIED: attached already.
            const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED;
            if (!attached || !SetConsoleCtrlHandler(Answer, TRUE)) return 1;
        }
        if (!Write(STD_OUTPUT_HANDLE, std::to_string(GetCurrentProcessId()) + "\n")) return 1;
        Sleep(INFINITE);
    }
    return Write(STD_OUTPUT_HANDLE, os::ToUtf8(GetCommandLineW())) ? 0 : 1;
}
