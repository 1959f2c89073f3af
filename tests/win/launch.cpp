// Runs a program with an exact command line, read whole from standard input (UTF-8), and ends
// with its exit status; the program writes to this one's standard output and error.
//   launch.exe [--hidden | --no-handles] PROGRAM.exe < line.txt
// --hidden runs it in a window station of its own that no one can see; --no-handles gives it no
// standard handles, as a command prompt starts a GUI program, so it must find this console.
#include "Launch.h"

#include <shellapi.h>

#include <cstdio>
#include <string>

int main() {
    // Wine gives this program its arguments the usual way, which is good enough for them.
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const bool hidden = argc == 3 && std::wstring(argv[1]) == L"--hidden";
    const bool bare = argc == 3 && std::wstring(argv[1]) == L"--no-handles";
    if (!argv || argc != (hidden || bare ? 3 : 2)) {
        std::fputs("usage: launch.exe [--hidden | --no-handles] PROGRAM.exe < command-line\n", stderr);
        return 125;
    }
    std::string line;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0)
        line.append(buffer, n);
    const launch::Outcome outcome =
        launch::Run(argv[argc - 1], line, hidden ? launch::Station::Hidden : launch::Station::Caller,
                    bare ? nullptr : GetStdHandle(STD_OUTPUT_HANDLE), bare ? nullptr : GetStdHandle(STD_ERROR_HANDLE));
    if (!outcome.failure.empty()) {
        std::fprintf(stderr, "launch.exe: %s\n", outcome.failure.c_str());
        return 125;
    }
    return static_cast<int>(outcome.status);
}
