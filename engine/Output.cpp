#include "Output.h"

#include <cstdint>
#include <mutex>
#include <string>

#include "os.h"

namespace {

// Kept back in blocks, as stdio would, except on a terminal, where each line shows as it comes.
class Standard : public LineOutput {
public:
    ~Standard() override { Flush(); }
    bool Line(std::string_view line, bool now) override {
        std::lock_guard<std::mutex> hold(mutex_);
        if (failed_) return false;
        pending_ += line;
        pending_ += '\n';
        if (terminal_ < 0) terminal_ = os::IsTerminal(os::Stream::Output);
        if (now || terminal_ || pending_.size() >= kBlock) return Push();
        return true;
    }
    bool Flush() override {
        std::lock_guard<std::mutex> hold(mutex_);
        return Push();
    }

private:
    // Once anything is lost, every later answer is false: a list with a hole in it misleads.
    bool Push() {
        if (!failed_ && !pending_.empty()) failed_ = !os::WriteStream(os::Stream::Output, pending_);
        pending_.clear();
        return !failed_;
    }
    static constexpr size_t kBlock = 64 * 1024;
    std::mutex mutex_;
    std::string pending_;
    bool failed_ = false;
    int8_t terminal_ = -1;  // not asked yet
};

}  // namespace

LineOutput& StandardOutput() {
    static Standard out;
    return out;
}
