// The sweep engine alone, for profiling it without the window: the same positional parameters
// as an unattended run, with a window that does nothing but count the calls it receives.
//
//   engine_driver SRC DST|/d DAYS EXTS [/copy]
//
// DAYS may carry a "-" for "newer than". Prints the result text; with KOLVEX_DRIVER_COUNTS=1 it
// also prints how often each window call was made and what the sweep did with the files.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Run.h"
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
    // The job as the program makes it, from the same parameters, run in one walk.
    const CommandLine cl = ReadCommandLine(ReadParameters(std::vector<std::string>(argv, argv + argc)));
    RunRequest request;
    if (!cl.errors.empty() || !MakeRequest(cl.fields, cl.switches, cl.record, request)) {
        std::fprintf(stderr, "engine_driver: not a job\n");
        return 2;
    }
    os::RaiseOpenFileLimit();
    CountingWindow window;
    const RunReport report = Run(request.job, window);
    std::printf("%s\n", ResultText(report.outcome).c_str());
    if (const char* c = std::getenv("KOLVEX_DRIVER_COUNTS"); c && *c == '1')
        std::fprintf(stderr, "repaints %lu flips %lu messages %lu selected %llu left %llu\n",
                     window.repaints, window.flips, window.messages,
                     static_cast<unsigned long long>(report.tally.selected),
                     static_cast<unsigned long long>(report.tally.left));
    return report.outcome == SweepOutcome::OK ? 0 : 1;
}
