// The sweep engine alone, for profiling it without the window: the same positional parameters
// as an unattended run, with a window that does nothing but count the calls it receives.
//
//   engine_driver SRC DST|/d DAYS EXTS [/copy]
//
// DAYS may carry a "-" for "newer than". Prints the result text; with KOLVEX_DRIVER_COUNTS=1 it
// also prints how often each window call was made and what the sweep did with the files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FileSelection.h"
#include "QvFileManip.h"
#include "SweepFolder.h"
#include "os.h"

namespace {

class CountingWindow : public SweepWindow {
public:
    unsigned long repaints = 0, flips = 0, messages = 0;
    void RepaintWindow() override { ++repaints; }
    void FlipBusy() override { ++flips; }
    void ProcessMessages() override { ++messages; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: engine_driver SRC DST|/d DAYS EXTS [/copy]\n");
        return 2;
    }
    std::string src = argv[1];
    // As in the program: only the switch itself means delete, never a path that holds "/d".
    std::string dst = std::strcmp(argv[2], "/d") == 0 ? std::string() : std::string(argv[2]);
    const std::string daysText = argv[3];
    const bool olderThan = daysText.find('-') == std::string::npos;
    const int days = std::abs(std::atoi(daysText.c_str()));
    const std::string exts = argv[4];
    const bool copyOnly = argc > 5 && std::strcmp(argv[5], "/copy") == 0;

    os::RaiseOpenFileLimit();
    NormaliseFolder(src);
    NormaliseFolder(dst);
    CountingWindow window;
    SweepTally tally;
    std::string result;
    SweepFolder(src, dst, src, CutoffFromDays(Today(), days), exts, olderThan, copyOnly, result,
                window, &tally);
    std::printf("%s\n", result.c_str());
    if (const char* c = std::getenv("KOLVEX_DRIVER_COUNTS"); c && *c == '1')
        std::fprintf(stderr, "repaints %lu flips %lu messages %lu selected %llu left %llu\n",
                     window.repaints, window.flips, window.messages,
                     static_cast<unsigned long long>(tally.selected),
                     static_cast<unsigned long long>(tally.left));
    return result == "OK" ? 0 : 1;
}
