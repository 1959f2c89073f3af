// A job file's text, read as the parameters it stands for and then by the command-line rules:
// whatever the bytes, every place has its origin, no parameter spans a line, the four fixed
// places are there, and a job that reads cleanly holds its lines in order. Nothing runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CommandLine.h"
#include "JobFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Parameters p = JobParameters("kolvex", "f.job", text, {"/list"});
    if (p.params.size() != p.origin.size() || p.params.size() < 6) std::abort();
    if (p.params.back() != "/list" || !p.origin.back().empty() || p.origin[0] != "f.job") std::abort();
    size_t last = 0;
    for (size_t i = 1; i + 1 < p.params.size(); ++i) {
        if (p.params[i].find('\n') != std::string::npos) std::abort();
        if (p.params[i].find('\0') != std::string::npos) std::abort();
        if (p.errors.empty() || p.errors[0].place != 0) {
            // Places from the file name its lines, in the order of the file.
            const std::string& o = p.origin[i];
            if (o.rfind("f.job:", 0) != 0) std::abort();
            const size_t line = std::strtoul(o.c_str() + 6, nullptr, 10);
            if (line <= last) std::abort();
            last = line;
            if (p.params[i].compare(0, 1, "#") == 0) std::abort();
        }
    }
    for (const SwitchError& e : p.errors)
        if (e.text.empty() || e.place >= p.params.size()) std::abort();

    // A job with anything wrong with it never runs: its errors are the command line's.
    const CommandLine cl = ReadCommandLine(p);
    if (cl.errors.size() < p.errors.size()) std::abort();
    return 0;
}
