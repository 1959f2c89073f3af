// The window's rules, without a window toolkit: how the command line fills the fields, how the
// button caption follows the destination and "COPY only", and the run command. A window (Qt
// today, perhaps a native one later) implements FormPort and forwards its events here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "JobFile.h"
#include "SweepFolder.h"
#include "Switches.h"

// The program's exit status. Scheduled jobs act on it, so each value says one thing.
enum class ExitStatus : int {
    Success = 0,      // the window was closed, or an unattended sweep answered "OK"
    SweepError = 1,   // an unattended sweep answered an error text, or its list was cut short
    NeedsPerson = 2,  // the unattended run could not start, or would have waited for someone
    FilesLeft = 3,    // an unattended sweep answered "OK" but left selected files as they were,
                      // or could not read a folder, or stopped at its brake
    Skipped = 4,      // another run was sweeping the tree: this one did nothing
};

enum class Field { Source, Dest, Days, FileType };
enum class Toggle { OlderThan, NewerThan, CopyOnly };
enum class BoxKind {
    ParameterError,  // error icon, OK
    Confirmation,    // no icon, Yes (the default) and No; Esc and the close box do nothing
    Result,          // no icon, OK
};
enum class Answer { OK, Yes, No };

// What the rules need from a window. Setting a field's text or a toggle's state must report the
// change at once (DestEditChange, copyonlycheckClick) when it differs from what is there, exactly
// as the user's own edits do; the rules rely on that.
class FormPort : public SweepWindow {
public:
    virtual std::string Text(Field f) const = 0;
    virtual void SetText(Field f, const std::string& text) = 0;
    virtual bool Checked(Toggle t) const = 0;
    // Checking one direction unchecks the other.
    virtual void SetChecked(Toggle t, bool on) = 0;
    // Button1's caption.
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void FocusDays() = 0;
    // Modal; returns the button pressed.
    virtual Answer ShowBox(BoxKind kind, const std::string& text, const std::string& title) = 0;
    // Ends the window, and with it the program.
    virtual void CloseForm() = 0;
    // For texts no one is there to read in a box: standard error, with plain line feeds.
    virtual void WriteError(const std::string& text);
    // A preview's lines, each without its line feed: standard output. False once writing failed.
    virtual bool WriteList(const std::string& line);
    // After a preview: pushes out what WriteList kept back; false if any of it was lost.
    virtual bool FinishList();
    // A line of a run's record, without its line feed: standard output, pushed out at once so a
    // killed run's record is true to its last line. False when it could not be written.
    virtual bool WriteRecord(const std::string& line);
    // Around each sweep, so the window can pace its painting and event handling.
    virtual void SweepStarting() {}
    virtual void SweepFinished() {}
    // The sweep's live counts, to show its progress from the calls the sweep makes; null once
    // it is over.
    virtual void WatchSweep(const SweepTally* live) { (void)live; }
    // A run's one line of summary, for a person watching it: written only where standard error
    // is a terminal, so a scheduled run's good outcome says nothing.
    virtual void WriteSummary(const std::string& line) { (void)line; }
};

// The switches (Switches.h) stand in this place and every place after it, in any order.
inline constexpr size_t kFirstSwitch = 5;

// Box texts and titles.
inline const std::string kCopyNeedsDestination =
    "\"/d\" switch can't be used with \"/copy\" switch";
inline const std::string kLogWithList = "\"/log\" switch can't be used with \"/list\" switch";
inline const std::string kRmdirsWithCopy = "\"/rmdirs\" switch can't be used with \"/copy\" switch";
// The standard-error line of a result that is an error: "kolvex: TEXT: PATH (REASON)", such as
// "kolvex: ERROR - Directory does not exist: /srv/logs/ (No such file or directory)".
std::string ErrorLine(const std::string& result, const SweepTally& tally);
// The parameter error box: its heading, then one line for each error.
std::string ParameterErrorText(const std::vector<std::string>& errors);
// The box when "/copy" is the one error, as it has always read.
inline const std::string kParameterErrorText = "Parameter Error!\r\n\r\n" + kCopyNeedsDestination;
inline const std::string kParameterErrorTitle = "Kolvex - Error";
inline const std::string kConfirmTitle = "Delete NEWER files?..";
std::string ConfirmText(int64_t absDays);

class FormLogic {
public:
    // headless: no one can see the window or answer a box, so the program must never wait.
    FormLogic(FormPort& port, bool headless) : port_(port), headless_(headless) {}

    // What a run that needs a person is told where there is none (before FormCreate); by
    // default, that there is no display.
    void WhyNoWindow(const std::string& text) { whyNoWindow_ = text; }
    // params[0] is the program; a parameter beyond the end reads as empty. A job file named as
    // parameter 1 is read in its place (JobFile.h).
    void FormCreate(const std::vector<std::string>& params);
    void FormCreate(const Parameters& read);
    void DestEditChange();
    void copyonlycheckClick();
    void FormActivate();
    void Button1Click();

    // The user asks to close the window. During a sweep the answer is no: the window closes when
    // the run is over, after its result box.
    bool MayClose();

    bool AutoRun() const { return switches_.autoRun; }
    // "/list": runs report what they would do, and change nothing.
    bool ListOnly() const { return switches_.list; }
    // "/log": runs write a record of what they did, event by event, to standard output.
    bool Logged() const { return switches_.log; }
    // The program closed the window, or must end without showing it.
    bool Finished() const { return finished_; }
    ExitStatus Status() const { return status_; }

private:
    void CaptionRule();
    void Stop(const std::string& why);
    void Close();
    void Completed(const std::string& result, const SweepTally& tally, bool listed);
    // Runs a job read from the fields, with what the switches add: the lock, the brake, the
    // record, and what is shown or written of its outcome.
    void Run(SweepJob& job, const std::string& actionWord);

    FormPort& port_;
    const bool headless_;
    // What the command line's switches asked for, for every run, in the window too. "/auto" is
    // cleared when the command line has an error, so nothing runs by itself; "/log" when it
    // comes with "/list".
    Switches switches_;
    std::string whyNoWindow_;
    std::vector<std::string> params_;  // as given, for the record's first line
    bool activated_ = false;
    bool finished_ = false;
    bool stopped_ = false;      // a reason to end has been written already
    bool autoDone_ = false;     // an unattended run has completed
    bool closePending_ = false;
    int sweeping_ = 0;          // sweeps in progress, nested ones included
    ExitStatus status_ = ExitStatus::Success;
};
