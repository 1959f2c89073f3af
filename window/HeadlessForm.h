// The window's fields without a window, for runs where there is no display at all (cron,
// systemd timers, ssh, CI). The rules are the same FormLogic the Qt window follows; only no
// toolkit is started, so an unattended sweep costs no more than its file work: no libraries
// to load, no fonts, nothing painted for nobody.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "FormLogic.h"

class HeadlessForm : public FormPort {
public:
    // Fills the fields from the command line, as the window's creation does. whyNoWindow is
    // what a run that needs the window is told (empty: that there is no display).
    explicit HeadlessForm(const std::vector<std::string>& params, const std::string& whyNoWindow = "");
    // The same from parameters read already (a job file's).
    explicit HeadlessForm(const Parameters& read);
    // The activation an unattended run starts from; returns the program's exit status.
    ExitStatus Run();

    std::string Text(Field f) const override { return fields_[static_cast<int>(f)]; }
    void SetText(Field f, const std::string& text) override;
    bool Checked(Toggle t) const override;
    void SetChecked(Toggle t, bool on) override;
    void SetCaption(const std::string& caption) override { caption_ = caption; }
    const std::string& Caption() const { return caption_; }
    const FormLogic& Logic() const { return logic_; }
    void FocusDays() override {}
    // The rules show no box when no one can see it; should one come, it goes to standard error
    // and is answered No, which never starts anything.
    Answer ShowBox(BoxKind kind, const std::string& text, const std::string& title) override;
    void CloseForm() override {}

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

    // A person who starts a long job from a terminal sees one line of progress on standard
    // error; every other text written to the terminal is put first, with the line drawn again
    // below it.
    void WatchSweep(const SweepTally* live) override;
    void WriteError(const std::string& text) override;
    void WriteSummary(const std::string& line) override;
    bool WriteList(const std::string& line) override;
    bool WriteRecord(const std::string& line) override;

private:
    static constexpr uint64_t kEntriesPerLook = 256;
    void Progress(bool again);
    bool Erase(bool output);

    // The terminal's line and what is written around it: walks beside the window's thread write
    // their record and list lines through here while this thread draws the progress.
    std::recursive_mutex terminal_;
    const SweepTally* live_ = nullptr;
    uint64_t entries_ = 0;
    std::chrono::steady_clock::time_point started_, drawn_;
    bool shown_ = false;
    int8_t outputIsTerminal_ = -1;  // -1 not asked yet

    FormLogic logic_{*this, true};
    std::string fields_[4];
    bool olderThan_ = false, newerThan_ = false, copyOnly_ = false;
    std::string caption_;
};
