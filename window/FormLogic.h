// The window's rules, without a window toolkit: how the command line fills the fields, how the
// button caption follows the destination and "COPY only", and the run command. The Qt window and
// the Win32 one implement FormPort and forward their events here; what a run is belongs to the
// engine (Run.h), and what the fields make of a job to the command line (CommandLine.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Run.h"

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
    // Where a run's list and record go: standard output.
    virtual LineOutput& Output() { return StandardOutput(); }
    // Around each sweep, so the window can pace its painting and event handling.
    virtual void SweepStarting() {}
    virtual void SweepFinished() {}
};

// Box texts and titles.
// The parameter error box: its heading, then one line for each error.
std::string ParameterErrorText(const std::vector<std::string>& errors);
// The box when "/copy" is the one error, as it has always read.
inline const std::string kParameterErrorText = "Parameter Error!\r\n\r\n" + kCopyNeedsDestination;
inline const std::string kParameterErrorTitle = "Kolvex - Error";
inline const std::string kConfirmTitle = "Delete NEWER files?..";

class FormLogic {
public:
    explicit FormLogic(FormPort& port) : port_(port) {}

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
    // The program closed the window.
    bool Finished() const { return finished_; }
    ExitStatus Status() const { return status_; }

private:
    void CaptionRule();
    void Close();
    // Runs the request and shows its report: a box, or under "/auto" standard error.
    void Run(const RunRequest& request);

    FormPort& port_;
    // What the command line's switches asked for, for every run, in the window too.
    Switches switches_;
    std::vector<std::string> record_;  // the parameters as given, for the record's first line
    bool activated_ = false;
    bool finished_ = false;
    bool autoDone_ = false;     // an unattended run has completed
    bool closePending_ = false;
    int sweeping_ = 0;          // sweeps in progress, nested ones included
    ExitStatus status_ = ExitStatus::Success;
};
