// A stand-in for kolvex.exe that shows what it sees: the words of its command line as the
// program splits them, each ended by a NUL, on standard output, and "visible" or "hidden" for
// its window station on standard error. Built as a GUI program, like kolvex.exe.
#include <string>

#include "os.h"

int main(int argc, char* argv[]) {
    std::string words;
    for (const std::string& word : os::ProgramArguments(argc, argv)) words += word + '\0';
    const bool written = os::WriteStream(os::Stream::Output, words) &&
                         os::WriteStream(os::Stream::Error, os::HasVisibleDesktop() ? "visible" : "hidden");
    return written ? 0 : 1;
}
