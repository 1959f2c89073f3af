#include "Headless.h"

#include <cstdio>

#include "FormLogic.h"
#include "Listing.h"
#include "os.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFirstAfter = std::chrono::milliseconds(500);
constexpr auto kAtMostEvery = std::chrono::milliseconds(100);

const std::string kNoDisplay =
    "kolvex: there is no display to show the window on, so nothing was done; "
    "add \"/auto\" to run unattended";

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

const char* DoneWord(const SweepJob* job) {
    if (!job) return "acted on";
    switch (job->action) {
    case SweepAction::Move: return job->preview ? "to move" : "moved";
    case SweepAction::Copy: return job->preview ? "to copy" : "copied";
    case SweepAction::Trash: return job->preview ? "to trash" : "trashed";
    case SweepAction::Restore: return job->preview ? "to put back" : "put back";
    default: return job->preview ? "to delete" : "deleted";
    }
}

}  // namespace

void Terminal::Watch(const SweepTally* live) {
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

// again: draws at once a line that was shown before a text was put above it. It counts what the
// summary counts, in the same words: "kolvex: 120,466 entries looked at, 35,666 files moved
// (356.7 MiB), 2 left, 41,233 entries/s, /srv/logs/2026/".
void Terminal::Progress(bool again) {
    const Clock::time_point now = Clock::now();
    if (!again && (now - started_ < kFirstAfter || (shown_ && now - drawn_ < kAtMostEvery))) return;
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const uint64_t rate = seconds > 0 ? static_cast<uint64_t>(static_cast<double>(live_->looked) / seconds) : 0;
    std::string line = "kolvex: " + Grouped(live_->looked) + (live_->looked == 1 ? " entry" : " entries") +
                       " looked at, " + Grouped(live_->acted) + (live_->acted == 1 ? " file " : " files ") +
                       DoneWord(job_);
    if (live_->copied > 0) line += " (" + SizeText(live_->copied) + ")";
    if (live_->left > 0) line += ", " + Grouped(live_->left) + " left";
    line += ", " + Grouped(rate) + " entries/s";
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
bool Terminal::Erase(bool output) {
    if (!shown_) return false;
    if (output) {
        if (outputIsTerminal_ < 0) outputIsTerminal_ = os::IsTerminal(os::Stream::Output);
        if (!outputIsTerminal_) return false;
    }
    os::WriteStream(os::Stream::Error, "\r\x1b[K");
    shown_ = false;
    return true;
}

void Terminal::WriteSummary(const std::string& line) {
    std::lock_guard<std::recursive_mutex> hold(terminal_);
    if (os::IsTerminal(os::Stream::Error)) WriteError(line);
}

void Terminal::WriteError(const std::string& text) {
    std::lock_guard<std::recursive_mutex> hold(terminal_);
    const bool erased = Erase(false);
    os::WriteStream(os::Stream::Error, PlainLines(text));
    if (erased && live_) Progress(true);
}

bool Terminal::Lines::Line(std::string_view line, bool now) {
    std::lock_guard<std::recursive_mutex> hold(t_.terminal_);
    const bool erased = t_.Erase(true);
    // What the list keeps back must be out before the line is drawn below it.
    const bool written = StandardOutput().Line(line, now || erased);
    if (erased && t_.live_) t_.Progress(true);
    return written;
}

bool Terminal::Lines::Flush() { return StandardOutput().Flush(); }

ExitStatus RunUnattended(const Parameters& read, Terminal& terminal, const std::string& whyNoWindow) {
    const CommandLine cl = ReadCommandLine(read);
    // Nobody can answer a box here, so whatever would need a person ends the program.
    if (!cl.errors.empty()) {
        terminal.WriteError(ParameterErrorLines(cl.errors));
        return ExitStatus::NeedsPerson;
    }
    if (!cl.switches.autoRun) {
        terminal.WriteError(whyNoWindow.empty() ? kNoDisplay : whyNoWindow);
        return ExitStatus::NeedsPerson;
    }
    RunRequest request;
    if (!MakeRequest(cl.fields, cl.switches, cl.record, request)) {
        terminal.WriteError("kolvex: \"" + cl.fields.days + "\" is not a number of days, so nothing was done; " +
                            AgeFault(cl.fields.days));
        return ExitStatus::NeedsPerson;
    }
    return RunAndReport(request.job, terminal);
}

ExitStatus RunAndReport(const SweepJob& job, Terminal& terminal) {
    terminal.Running(job);
    const RunReport report = Run(job, terminal, terminal.Output());
    for (const std::string& line : ReportLines(report, job)) terminal.WriteError(line);
    // The last line, after every report.
    const std::string summary = SummaryLine(report, job);
    if (!summary.empty()) terminal.WriteSummary(summary);
    return report.status;
}

ExitStatus RunUndo(const std::vector<std::string>& params, Terminal& terminal) {
    const UndoCommand undo = ReadUndo(params);
    if (!undo.errors.empty()) {
        terminal.WriteError(ParameterErrorText(undo.errors));
        return ExitStatus::NeedsPerson;
    }
    return RunAndReport(undo.job, terminal);
}

ExitStatus RunUnattended(const std::vector<std::string>& params, const std::string& whyNoWindow) {
    Terminal terminal;
    if (NamesUndo(params)) return RunUndo(params, terminal);
    return RunUnattended(ReadParameters(params), terminal, whyNoWindow);
}
