// What a run is: the job's settings, the window's moments, the tally. Shared by the run
// (Run.h), the sweep's entry points (SweepFolder.h), its walk and its actions. What a run tells
// is in Event.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>


#include "Event.h"
#include "FileSelection.h"
#include "PathPattern.h"

struct SweepTally;
struct UndoPlan;

// The three moments at which a sweep lets the window live. The engine knows the window only
// through this interface, so it builds and runs without one.
class SweepWindow {
public:
    virtual ~SweepWindow() = default;
    // At the start of each folder, once it is known to exist.
    virtual void RepaintWindow() = 0;
    // After each selected file, whatever became of it.
    virtual void FlipBusy() = 0;
    // After each folder entry, "." and ".." included.
    virtual void ProcessMessages() = 0;
    // Every 50 ms or so while walks work beside the window's thread, which then makes the other
    // moments itself: a time to handle events, and to look at the clock.
    virtual void Pulse() { ProcessMessages(); }
    // Where a run's live figures are while it runs, to show its progress; null once it is over.
    virtual void Watch(const SweepTally* live) { (void)live; }
};

// The sweep's only outcome texts.
inline const std::string kResultOK = "OK";
inline const std::string kResultNoDirectory = "ERROR - Directory does not exist";
inline const std::string kResultNoDestination = "ERROR - Desintation Directory can't be created";

// Whose files a count holds, in bounded memory: exact for up to kOwners owners; past that the
// smallest counts make room for new owners (the Misra-Gries summary), so an owner holding more
// than one file in kOwners of them is always among those kept, with at most that many fewer.
class OwnerCounts {
public:
    static constexpr size_t kOwners = 64;
    void Add(os::Owner owner, uint64_t n = 1) {
        for (auto& [o, count] : counts_)
            if (o == owner) {
                count += n;
                return;
            }
        if (counts_.size() == kOwners) {
            uint64_t least = n;
            for (const auto& c : counts_) least = c.second < least ? c.second : least;
            for (auto& c : counts_) c.second -= least;
            std::erase_if(counts_, [](const auto& c) { return c.second == 0; });
            n -= least;
            if (n == 0) return;
        }
        counts_.emplace_back(owner, n);
    }
    void Add(const OwnerCounts& other) {
        for (const auto& [o, count] : other.counts_) Add(o, count);
    }
    // The owner holding the most; false when nothing was counted.
    bool Top(os::Owner& owner, uint64_t& count) const {
        count = 0;
        for (const auto& [o, n] : counts_)
            if (n > count) {
                owner = o;
                count = n;
            }
        return count > 0;
    }

private:
    std::vector<std::pair<os::Owner, uint64_t>> counts_;
};

// What became of the selected files, and of the folders. A failed copy or delete does not
// change the result text, nor does a folder that could not be read (it counts as having no
// entries), so this is the only trace of what was left as it was.
struct SweepTally {
    uint64_t selected = 0;
    uint64_t left = 0;
    // Folders not read in full: not opened, not listed to the end, or entries not looked at.
    uint64_t unreadable = 0;
    // For a progress display, read from the window's calls while the sweep runs: the entries
    // looked at, the selected files acted on, the bytes copied, and the folder being swept.
    uint64_t looked = 0;
    uint64_t acted = 0;
    uint64_t copied = 0;
    // The lengths of the files acted on (with a preview: that it would act on), what a brake by
    // bytes counts.
    uint64_t actedBytes = 0;
    // In a run that frees space: the bytes on disk its actions freed (with a preview: would).
    uint64_t freed = 0;
    // Files that passed every filter but the age: what a share (/max:P%) is a share of.
    uint64_t eligible = 0;
    // The run stopped at its brake (maxActs), leaving the rest of the tree as it was.
    bool braked = false;
    uint64_t removed = 0;  // folders removed because this run emptied them
    // Files the age rule could not judge: they have no time of the kind asked for (a file system
    // that keeps no birth time), so they were not selected.
    uint64_t untimed = 0;
    // A preview's: whose files it would act on, so that a brake can say who holds most of them
    // (planted files show at once). Empty where the listing gives no file's owner (Windows).
    OwnerCounts owners;
    const std::string* folder = nullptr;  // only during the sweep
    // Where an error result comes from, and why, in words for a message: the root as given and
    // the system's reason ("No such file or directory"), or the walk's ("a link owned by
    // kvmallory, not followed").
    std::string failedPath;
    std::string failedWhy;
};

// How a run ended. Only the roots end a run early: everything below them is a file or folder
// left, which the tally counts.
enum class SweepOutcome : uint8_t { OK, NoDirectory, NoDestination };
// The text each outcome has always been shown as ("OK", "ERROR - Directory does not exist"...).
const std::string& ResultText(SweepOutcome outcome);

// Which of a file's times its age is read from.
enum class TimeField : uint8_t { Modified, Accessed, Changed, Created };

// A brake on mass changes (/max:N, /max:P%, /max:SIZE): more than so many files, more than so
// many percent of the files that pass every filter but the age, or more than so many bytes of
// them (their lengths), and nothing is done.
struct Brake {
    bool set = false;
    bool percent = false;
    bool bytes = false;  // value is a number of bytes
    uint64_t value = 0;
    std::string text;  // as given, for its message: "/max:1000"
    // The most files (or bytes) a run may act on, of `eligible` files that pass every filter
    // but the age.
    uint64_t Limit(uint64_t eligible) const { return percent ? eligible * value / 100 : value; }
};

// A run that frees space: after it, the files of the tree that pass every filter but the age take
// at most `bytes` on disk (/quota:), or the source root's file system has at least that much
// available, or `bytes` percent of its size (/free:). It acts on the old enough files oldest
// first until the goal is met, and on no others.
struct SpaceGoal {
    enum class Kind : uint8_t { None, Quota, Free };
    Kind kind = Kind::None;
    uint64_t bytes = 0;
    bool percent = false;
    std::string text;  // as given, for its messages: "/free:20%"
    // What /free: asks for on a file system of `total` bytes.
    uint64_t Wanted(uint64_t total) const {
        return percent ? total / 100 * bytes + total % 100 * bytes / 100 : bytes;
    }
};
class SpaceRun;

// What narrows a run down beyond its age and extensions; the switches fill it as it is.
struct SweepFilters {
    PatternList exclude;  // never touched; a folder that matches is not entered
    PatternList include;  // when not empty: only files that match one of them
    TimeField time = TimeField::Modified;
    int depth = -1;              // folders entered at most this many levels below the root; -1: all
    bool oneFileSystem = false;  // folders on another file system than the root's are not entered
    // In each folder, the newest this many files of those that pass every filter but the age are
    // left, whatever their age; 0: none.
    uint64_t keep = 0;
    // And of those, the newest of each of the most recent so many local days, ISO weeks, months
    // and years that hold one; 0: none.
    uint64_t keepDaily = 0, keepWeekly = 0, keepMonthly = 0, keepYearly = 0;
    // Only files of at least minSize and at most maxSize bytes, their exact lengths.
    uint64_t minSize = 0;
    uint64_t maxSize = UINT64_MAX;
};

// What a job does with its files: a destination (not only blanks) gets them, moved or, with
// "COPY only", copied; without one they are deleted, or with "COPY only" left alone.
SweepAction ActionFor(const std::string& dest, bool copyOnly);

// One run, whole: every setting in one value with its defaults here, so that a new filter or
// safeguard is one more member and the code that reads it.
struct SweepJob {
    std::string source;  // the source root, with its trailing separator
    std::string dest;    // the destination root, with its separator; empty when nothing goes anywhere
    std::string start;   // the folder to sweep, the source root or one below it; empty: the source root
    SweepAction action = SweepAction::Delete;
    // The age rule: a file is old when its time lies before the moment cutoffTime (AgeCutoff in
    // Age.h: a local date's first moment for a number of days, the run's start less an exact
    // age), new when it lies after it. SweepFolder's callers name a local midnight as a
    // DateValue instead (byLocalDate), which file times are compared with as local DateValues,
    // at the zone's offset of the moment.
    os::FileTime cutoffTime = 0;
    bool byLocalDate = false;
    DateValue cutoff = 0;
    bool olderThan = true;
    std::string extensions;  // the extension list as typed ("*.log;*.txt"); empty: every file
    SweepFilters filters;
    // The brake: a run that would act on more files than it allows does nothing; one that
    // reaches it all the same (files added in between) stops acting there.
    Brake max;
    Brake maxBytes;  // the same by the bytes of the files acted on
    SpaceGoal goal;
    // Set by the run for a goal: which candidates the sweep acts on.
    SpaceRun* space = nullptr;
    // The sweep stops acting once it has acted on this many files (the rest are left), or
    // before a file that would take the bytes acted on past maxActBytes; the run sets them from
    // the brakes.
    uint64_t maxActs = UINT64_MAX;
    uint64_t maxActBytes = UINT64_MAX;
    // Folders the run emptied go too, at the end of their listing: never the root, one entered
    // through a link, nor one that was empty before.
    bool removeEmptied = false;
    // Walks at work at once: one sweeps in the order the folders are listed; more share the
    // folders out, each listed by one walk, which acts on its files.
    unsigned threads = 1;
    // A preview: walk and select exactly as the run would, change nothing, and list what would
    // be done. A record: write what the run does, event by event, as it happens.
    bool preview = false;
    bool record = false;
    // What a delete would remove goes to the runner's trash instead, and so does a target that a
    // move or a copy would replace, so that an undo can put it back.
    bool trash = false;
    // An undo: a run whose walk is the lines of one run of a record, newest first (Undo.h). Its
    // source and destination are that run's roots.
    std::shared_ptr<const UndoPlan> undo;
    // The parameters as given, for the record's first line: for a job file, its lines and then
    // the command line's switches, so the record shows what the job was on the day it ran.
    std::vector<std::string> params;
};
