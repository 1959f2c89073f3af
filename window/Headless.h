// Runs without a display (cron, systemd timers, ssh, CI): the command line's rules make the job,
// the engine runs it, and this writes what a person at a terminal should see. No window toolkit
// is started and no window's fields are filled, so an unattended run costs no more than its file
// work: no libraries to load, no fonts, nothing painted for nobody.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Run.h"

// Standard error and output for a run without a window. A person who starts a long job from a
// terminal sees one line of progress on standard error; every other text written to the terminal
// is put above it, with the line drawn again below.
class Terminal : public SweepWindow {
public:
    // The action the progress line names ("files moved").
    void Running(const SweepJob& job) { job_ = &job; }

    void RepaintWindow() override {}
    void FlipBusy() override {}
    // The clock is read only every so many entries, so a sweep pays next to nothing for its
    // progress line, and nothing at all where standard error is no terminal.
    void ProcessMessages() override {
        if (live_ && ++entries_ % kEntriesPerLook == 0) Progress(false);
    }
    void Pulse() override {
        std::lock_guard<std::recursive_mutex> hold(terminal_);
        if (live_) Progress(false);
    }
    void Watch(const SweepTally* live) override;

    // A report, or a box's text no one can see: standard error, with plain line feeds.
    virtual void WriteError(const std::string& text);
    // The run's summing-up, only for a person watching: where standard error is a terminal.
    void WriteSummary(const std::string& line);
    // Standard output for the list and the record, the progress line erased around what shares
    // the terminal with it.
    virtual LineOutput& Output() { return lines_; }

private:
    class Lines : public LineOutput {
    public:
        explicit Lines(Terminal& t) : t_(t) {}
        bool Line(std::string_view line, bool now) override;
        bool Flush() override;

    private:
        Terminal& t_;
    };
    static constexpr uint64_t kEntriesPerLook = 256;
    void Progress(bool again);
    bool Erase(bool output);

    // The terminal's line and what is written around it: walks beside the main thread write
    // their record and list lines through here while this thread draws the progress.
    std::recursive_mutex terminal_;
    const SweepTally* live_ = nullptr;
    const SweepJob* job_ = nullptr;
    uint64_t entries_ = 0;
    std::chrono::steady_clock::time_point started_, drawn_;
    bool shown_ = false;
    int8_t outputIsTerminal_ = -1;  // -1 not asked yet
    Lines lines_{*this};
};

// The unattended run of a command line (a job file's included) where no window can be shown,
// and its exit status. whyNoWindow is what a run that needs a person is told (empty: that there
// is no display).
ExitStatus RunUnattended(const Parameters& read, Terminal& terminal, const std::string& whyNoWindow = "");
ExitStatus RunUnattended(const std::vector<std::string>& params, const std::string& whyNoWindow = "");
// A job made already, run and reported as an unattended run is.
ExitStatus RunAndReport(const SweepJob& job, Terminal& terminal);
// "kolvex /undo:RECORD [SWITCH]...", which needs no window and never opens one.
ExitStatus RunUndo(const std::vector<std::string>& params, Terminal& terminal);
