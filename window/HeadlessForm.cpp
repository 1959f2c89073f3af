#include "HeadlessForm.h"

#include <cstdio>

#include "Listing.h"
#include "os.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFirstAfter = std::chrono::milliseconds(500);
constexpr auto kAtMostEvery = std::chrono::milliseconds(100);

// Cuts a UTF-8 text to `columns` characters (a character is one column, near enough).
void CutTo(std::string& text, size_t columns) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (++chars > columns) {
            text.resize(i);
            return;
        }
    }
}

}  // namespace

HeadlessForm::HeadlessForm(const Parameters& read) { logic_.FormCreate(read); }

HeadlessForm::HeadlessForm(const std::vector<std::string>& params, const std::string& whyNoWindow) {
    if (!whyNoWindow.empty()) logic_.WhyNoWindow(whyNoWindow);
    logic_.FormCreate(params);
}

ExitStatus HeadlessForm::Run() {
    if (!logic_.Finished()) logic_.FormActivate();
    return logic_.Status();
}

void HeadlessForm::SetText(Field f, const std::string& text) {
    std::string& field = fields_[static_cast<int>(f)];
    if (field == text) return;
    field = text;
    if (f == Field::Dest) logic_.DestEditChange();
}

bool HeadlessForm::Checked(Toggle t) const {
    return t == Toggle::OlderThan ? olderThan_ : t == Toggle::NewerThan ? newerThan_ : copyOnly_;
}

void HeadlessForm::SetChecked(Toggle t, bool on) {
    if (t == Toggle::CopyOnly) {
        if (copyOnly_ == on) return;
        copyOnly_ = on;
        logic_.copyonlycheckClick();
        return;
    }
    // The two directions form one group: checking one unchecks the other.
    if (!on) {
        (t == Toggle::OlderThan ? olderThan_ : newerThan_) = false;
        return;
    }
    olderThan_ = t == Toggle::OlderThan;
    newerThan_ = !olderThan_;
}

Answer HeadlessForm::ShowBox(BoxKind, const std::string& text, const std::string&) {
    WriteError(text);
    return Answer::No;
}

void HeadlessForm::WatchSweep(const SweepTally* live) {
    std::lock_guard<std::recursive_mutex> hold(terminal_);
    if (!live) {
        Erase(false);
        live_ = nullptr;
        return;
    }
    live_ = os::IsTerminal(os::Stream::Error) ? live : nullptr;
    started_ = Clock::now();
    shown_ = false;
}

// again: draws at once a line that was shown before a text was put above it.
void HeadlessForm::Progress(bool again) {
    const Clock::time_point now = Clock::now();
    if (!again && (now - started_ < kFirstAfter || (shown_ && now - drawn_ < kAtMostEvery))) return;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.0f", seconds > 0 ? static_cast<double>(live_->looked) / seconds : 0.0);
    std::string line = "kolvex: " + std::to_string(live_->looked) + " looked at, " +
                       std::to_string(live_->acted) + " acted on, " + SizeText(live_->copied) + " copied, " + rate +
                       " files/s";
    if (live_->folder) line += ", " + EscapeName(*live_->folder);
    const int width = os::TerminalWidth(os::Stream::Error);
    // One column short of the width, so the cursor never wraps onto a line of its own.
    CutTo(line, width > 1 ? static_cast<size_t>(width - 1) : 79);
    os::WriteStream(os::Stream::Error, "\r" + line + "\x1b[K");
    shown_ = true;
    drawn_ = now;
}

// output: the text to come goes to standard output, which needs the line erased only when it
// shares the terminal. True when a line was erased, to be drawn again.
bool HeadlessForm::Erase(bool output) {
    if (!shown_) return false;
    if (output) {
        if (outputIsTerminal_ < 0) outputIsTerminal_ = os::IsTerminal(os::Stream::Output);
        if (!outputIsTerminal_) return false;
    }
    os::WriteStream(os::Stream::Error, "\r\x1b[K");
    shown_ = false;
    return true;
}

void HeadlessForm::WriteSummary(const std::string& line) {
    std::lock_guard<std::recursive_mutex> hold(terminal_);
    if (os::IsTerminal(os::Stream::Error)) WriteError(line);
}

void HeadlessForm::WriteError(const std::string& text) {
    std::lock_guard<std::recursive_mutex> hold(terminal_);
    const bool erased = Erase(false);
    FormPort::WriteError(text);
    if (erased && live_) Progress(true);
}

bool HeadlessForm::WriteList(const std::string& line) {
    std::lock_guard<std::recursive_mutex> hold(terminal_);
    if (!Erase(true)) return FormPort::WriteList(line);
    // What the list keeps back must be out before the line is drawn below it.
    const bool written = FormPort::WriteList(line) && FormPort::FinishList();
    if (live_) Progress(true);
    return written;
}

bool HeadlessForm::WriteRecord(const std::string& line) {
    std::lock_guard<std::recursive_mutex> hold(terminal_);
    const bool erased = Erase(true);
    const bool written = FormPort::WriteRecord(line);
    if (erased && live_) Progress(true);
    return written;
}
