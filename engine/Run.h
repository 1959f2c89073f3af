// A run, whole: the lock, the brake's count, the walk, the list's or the record's first and last
// lines, the outcome, the exit status and the figures of the summary. The windows, the
// unattended run, the tests and the bench build a job (cli/CommandLine.h) and call Run; they only
// show what it reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Event.h"
#include "Output.h"
#include "SweepJob.h"

// The program's exit status. Scheduled jobs act on it, so each value says one thing.
enum class ExitStatus : int {
    Success = 0,      // the window was closed, or an unattended sweep answered "OK"
    SweepError = 1,   // an unattended sweep answered an error text, or its list was cut short
    NeedsPerson = 2,  // the unattended run could not start, or would have waited for someone
    FilesLeft = 3,    // an unattended sweep answered "OK" but left selected files as they were,
                      // or could not read a folder, or stopped at its brake
    Skipped = 4,      // another run was sweeping the tree: this one did nothing
};
// How bad a status is, when several runs or processes each have one: the worst counts.
int Severity(ExitStatus s);
ExitStatus Worst(ExitStatus a, ExitStatus b);

// What a run's sinks hear before anything is done.
struct RunStart {
    std::string time;                 // the local time, ISO 8601 with its offset
    os::Timestamp now;                // the same moment
    const SweepJob* job = nullptr;    // source, destination, action, preview, parameters
    // The roots as opened, for a record that an undo reads: each one's absolute path and
    // identity, where it could be opened (a destination the run is to make is not there yet).
    struct Root {
        std::string path;
        os::FileInfo id;
        bool opened = false;
    } source, dest;
};

// Why a run did nothing at all, when it did nothing.
enum class Held : uint8_t {
    No,
    Locked,       // another run is sweeping the tree (status 4)
    LockRefused,  // the folder for locks is not the runner's alone (status 2)
    Braked,       // the brake's count was over its limit (status 2)
    Goal,         // the space goal cannot be met by what the run does: a copy, a move within one
                  // file system for /free: (status 2)
};

struct RunReport {
    SweepOutcome outcome = SweepOutcome::OK;
    ExitStatus status = ExitStatus::Success;
    Held held = Held::No;
    SweepTally tally;        // what the walk did and left, summed over its walks
    uint64_t acted = 0;      // files acted on (with a preview: that would be)
    uint64_t wouldAct = 0;   // the brake's count, when it counted first
    bool unlocked = false;   // there was no folder for locks to be had: the run went on without one
    bool written = true;     // every line of the list or the record got out
    uint64_t milliseconds = 0;
    // A run that frees space: what its actions freed (with a preview: would), and how far short
    // of its goal it stayed; noMore when every old enough file was chosen.
    bool goal = false;
    uint64_t freed = 0;
    uint64_t shortBy = 0;
    bool noMore = false;
    unsigned walks = 1;
    // What the run has to say of itself: the brake's or the lock's words ("kolvex: ..."), empty
    // when it has nothing to add to its result.
    std::string note;
};

// Runs a job: out takes its list or record lines, more hears its events beside them.
RunReport Run(const SweepJob& job, SweepWindow& window, LineOutput& out = StandardOutput(),
              const std::vector<EventSink*>& more = {});

// The texts of a report, one place for each.
// "kolvex: ERROR - Directory does not exist: /srv/logs/ (No such file or directory)".
std::string ErrorLine(const RunReport& report);
// What an unattended run writes to standard error, in order, every line whole: the error, the
// files left, the brake's or the lock's words. Empty for a good run.
std::vector<std::string> ReportLines(const RunReport& report, const SweepJob& job);
// The one line for a person watching from a terminal: "kolvex: moved 35,666 files (356.7 MiB)
// in 1 min 36 s; 2 left". Empty when the run did nothing or failed.
std::string SummaryLine(const RunReport& report, const SweepJob& job);
// Where a run that frees space left its goal: "kolvex: /free:20% not reached: 3.1 GiB short, no
// more files old enough", "kolvex: /quota:20G met: 1.2 GiB freed". Empty without a goal.
std::string GoalLine(const RunReport& report, const SweepJob& job);
// "2 files", "1 file".
std::string Files(uint64_t n);
// "1 folder could not be read", "2 folders cannot be read".
std::string Unreadable(uint64_t n, bool preview);
// " left as they were", " left as it is".
std::string LeftWords(uint64_t n, bool preview);
