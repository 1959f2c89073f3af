// From the command line to a job, in one place: the rules that fill the four fields and the
// direction from the parameters (what the window's creation shows), and the rules that make a
// job of the fields and the switches (what the run button runs). The window applies them to the
// fields it shows; an unattended run without a window applies them directly.
#pragma once

#include <string>
#include <vector>

#include "Age.h"
#include "JobFile.h"
#include "SweepJob.h"
#include "Switches.h"

// The switches (Switches.h) stand in this place and every place after it, in any order.
inline constexpr size_t kFirstSwitch = 5;

// What the window's fields hold: the four texts, the direction and "COPY only".
struct JobFields {
    std::string source, dest, days, extensions;
    bool olderThan = true;
    bool copyOnly = false;
};

// The parameter errors' texts.
inline const std::string kCopyNeedsDestination = "\"/d\" switch can't be used with \"/copy\" switch";
inline const std::string kLogWithList = "\"/log\" switch can't be used with \"/list\" switch";
inline const std::string kRmdirsWithCopy = "\"/rmdirs\" switch can't be used with \"/copy\" switch";
inline const std::string kFreeWithQuota = "\"/free\" switch can't be used with \"/quota\" switch";
inline const std::string kFreeWithTrash = "\"/free\" switch can't be used with \"/trash\" switch";
inline const std::string kRunWithoutUndo = "\"/run\" switch can be used only with \"/undo\"";
// A record is read whole; a run of a million files writes a few hundred megabytes.
inline constexpr size_t kRecordLimit = size_t{1} << 30;

struct CommandLine {
    // As the parameters fill them: the source and destination as given (the window normalises
    // them once shown), the days without their signs, "COPY only" only with a destination.
    JobFields fields;
    // What the switches asked for; "/log" is cleared when it comes with "/list", "/rmdirs" with
    // "/copy". With any error nothing runs by itself, "/auto" or not.
    Switches switches;
    // Every parameter error, in place order, each prefixed with where it came from (a job
    // file's line).
    std::vector<std::string> errors;
    // The parameters as given, for a record's first line.
    std::vector<std::string> record;
};

// params[0] is the program; a parameter beyond the end reads as empty.
CommandLine ReadCommandLine(const Parameters& read);

// What the run command makes of the fields. The source and destination come normalised (a
// trailing separator added); a destination of blanks is none. False, with nothing else set,
// when the days do not convert.
struct RunRequest {
    SweepJob job;
    AgeRule age;
    std::string actionWord;  // "Move" (a copy too) or "Delete", for the result box's title
    // Deleting files newer than the cutoff asks first, unless nobody could answer (an unattended
    // run) or nothing would be deleted (a preview).
    bool confirm = false;
};
bool MakeRequest(const JobFields& fields, const Switches& switches, const std::vector<std::string>& record,
                 RunRequest& out);

// "kolvex /undo:RECORD [SWITCH]...": a run taken back from its record, never in a window.
bool NamesUndo(const std::vector<std::string>& params);
struct UndoCommand {
    // Parameter errors, a record that cannot be read or taken back included: nothing runs.
    std::vector<std::string> errors;
    SweepJob job;  // the undo, when there are none
};
// params[0] is the program, params[1] "/undo:RECORD", switches after it. The record is read as
// a job file is (for root, only one no one but root could have written).
UndoCommand ReadUndo(const std::vector<std::string>& params);

// A box's text as standard error takes it: the box breaks lines with "\r\n" or a lone "\r", a
// log wants plain line feeds, and the text ends in one.
std::string PlainLines(const std::string& boxText);
