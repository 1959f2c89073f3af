// Starting a Windows program with an exact command line. Wine builds a program's command line
// from its Unix arguments the usual Windows way (an empty word becomes "", a quoted word's
// closing backslashes are doubled), so what the program's own splitting does with any other
// line can only be tested through CreateProcessW.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace launch {

// Where the started program runs: the caller's desktop, or a window station of its own made
// with CreateWindowStationW, which is not visible, as for a task run whether its user is
// logged on or not.
enum class Station { Caller, Hidden };

struct Outcome {
    DWORD status = 0;
    std::string failure;  // why the program could not be started or waited for; empty if it ran
};

// Runs `program` with `commandLine` (UTF-8, or WTF-8 for a lone surrogate) as its whole
// command line, word 0 included, its standard output and error going to `out` and `err`, and
// waits for it to end. Without `out` it gets no standard handles at all, as a GUI program
// started from a command prompt does.
Outcome Run(const std::wstring& program, std::string_view commandLine, Station station, HANDLE out, HANDLE err);

}  // namespace launch
