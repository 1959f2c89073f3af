// What a run is and what it tells: the job's settings, the window's three moments, the tally, the
// preview's and the record's calls. Shared by the sweep's entry points (SweepFolder.h), its walk
// and its actions.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FileSelection.h"
#include "PathPattern.h"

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

// A preview run reports what it would do here instead of doing it: the walk and the selection
// are the real run's, only the file actions and folder creations are swapped for these calls.
// A file is reported only when the run would act on it; one it would leave as it is counts in
// the tally instead.
class SweepPreview {
public:
    virtual ~SweepPreview() = default;
    virtual void WouldCreate(const std::string& folder) = 0;
    // A folder the run would remove, having emptied it (SweepJob::removeEmptied).
    virtual void WouldRemove(const std::string& folder) { (void)folder; }
    // action is "delete", "move" or "copy"; target is empty for a delete.
    virtual void WouldAct(const char* action, const std::string& source, const std::string& target) = 0;
    // A file a move would copy and leave, its source not to be deleted (write-protected, or in a
    // folder the runner may not change): the run's "copy" line, for a file the run leaves.
    virtual void WouldCopyAndLeave(const std::string& source, const std::string& target) {
        (void)source;
        (void)target;
    }
};

// A real run's record of what it did, one call per event, each made after the event itself.
// A folder text ends in its separator. reason is one of a fixed set of texts, some followed by
// the system's own words ("copy failed: No space left on device"). Each call answers whether
// it could keep the event: on the first false the walk ends at once, so nothing is done that
// the record does not show, and the result stays what it was.
class SweepRecord {
public:
    virtual ~SweepRecord() = default;
    virtual bool Created(const std::string& folder) = 0;
    // A folder removed, having been emptied by the run.
    virtual bool Removed(const std::string& folder) {
        (void)folder;
        return true;
    }
    // The preview's fields, for what was done.
    virtual bool Acted(const char* action, const std::string& source, const std::string& target) = 0;
    // A selected file left as it was; after an action line, what of the file was not kept.
    virtual bool Left(const std::string& source, const std::string& reason) = 0;
    virtual bool Unread(const std::string& folder, const std::string& reason) = 0;
    virtual bool Skipped(const std::string& link, const std::string& reason) = 0;
};

// What a run does with each file it selects. Nothing: a run without a destination that must
// not delete (copy-only with nothing to copy to): the files are selected and counted, untouched.
enum class SweepAction : uint8_t { Delete, Move, Copy, Nothing };

// How a run ended. Only the roots end a run early: everything below them is a file or folder
// left, which the tally counts.
enum class SweepOutcome : uint8_t { OK, NoDirectory, NoDestination };
// The text each outcome has always been shown as ("OK", "ERROR - Directory does not exist"...).
const std::string& ResultText(SweepOutcome outcome);

// Which of a file's times its age is read from.
enum class TimeField : uint8_t { Modified, Accessed, Changed, Created };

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
};

// One run, whole: every setting in one value with its defaults here, so that a new filter or
// safeguard is one more member and the code that reads it.
struct SweepJob {
    std::string source;  // the source root, with its trailing separator
    std::string dest;    // the destination root, with its separator; empty when nothing goes anywhere
    std::string start;   // the folder to sweep, the source root or one below it; empty: the source root
    SweepAction action = SweepAction::Delete;
    // The age rule. A number of days: a file is old when its time, as a local DateValue, lies
    // before the cutoff, a local midnight. An exact age (12h): when its time lies before the
    // moment cutoffTime, which no zone or daylight saving moves.
    DateValue cutoff = 0;
    bool exactAge = false;
    os::FileTime cutoffTime = 0;
    bool olderThan = true;
    std::string extensions;  // the extension list as typed ("*.log;*.txt"); empty: every file
    SweepFilters filters;
    // A brake: the run stops acting once it has acted on this many files (the rest are left).
    uint64_t maxActs = UINT64_MAX;
    // Folders the run emptied go too, at the end of their listing: never the root, one entered
    // through a link, nor one that was empty before.
    bool removeEmptied = false;
    // Walks at work at once: one sweeps in the order the folders are listed; more share the
    // folders out, each listed by one walk, which acts on its files.
    unsigned threads = 1;
    SweepPreview* preview = nullptr;  // report each action instead of doing it
    SweepRecord* record = nullptr;    // hear of every event of a real run
};
