// The folder sweep: walks a folder tree depth-first and moves, copies or deletes every file the
// selection rule picks, mirroring sub-folders at the destination.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "SweepJob.h"
#include "os.h"

// Sweeps a job's tree once. The window hears of the three moments of SweepWindow; tally counts
// as it goes; events, when given, hears of everything done or left. A whole run, its lock, brake
// and record included, is Run (Run.h).
SweepOutcome Sweep(const SweepJob& job, SweepWindow& window, SweepTally& tally, RunEvents* events = nullptr);

// Sweeps Folder (the source root itself, or a folder below it) into DestRoot, or deletes when
// DestRoot is empty: the run above, with its settings in a row. SourceRoot and DestRoot carry
// their trailing separator. Result is "OK" or a root's error, which ends the walk. A file whose
// copy or deletion fails stays where it is and the walk goes on. Sink, when given, hears of
// everything done or left; without one the sweep does nothing more than it would. Preview: what
// would be done, and nothing is.
void SweepFolder(const std::string& SourceRoot, const std::string& DestRoot,
                 const std::string& Folder, DateValue Cutoff, const std::string& Extensions,
                 bool OlderThan, bool CopyOnly, std::string& Result, SweepWindow& Window,
                 SweepTally* Tally = nullptr, EventSink* Sink = nullptr, bool Preview = false);

// One real run per tree at a time, held from the run's start to its end. The lock is named after
// the source root's device and inode, so two paths to one tree share it, and kept where no other
// user can take it (os::RunLock). Runs of this process share the one it holds: a run started
// from the window during another of the same tree does not lock itself out.
class TreeLock {
public:
    enum class State : uint8_t {
        Held,
        Busy,    // another process holds it: another run is sweeping the tree
        NoTree,  // the source cannot be opened: the run itself will say why
        Unsafe,  // the folder for locks is not the runner's alone (why says why)
        None,    // there is no folder for locks (no home): the run goes on without one
    };
    static TreeLock Take(const std::string& source, State& state, std::string* why);
    TreeLock() = default;

private:
    std::shared_ptr<os::RunLock> lock_;
};


// How the sweep walks.
//
// Each level of the walk holds its source folder open and reaches everything in it relative to
// that handle: entries are examined, sub-folders entered and files deleted or renamed through
// the folder that was listed, never by resolving a whole path again. So a folder swapped for a
// link while we look at it cannot send a delete outside the tree, and trees deeper than the
// system's path limit work. Memory grows with the depth of the tree, never with its width: one
// listing pass per folder, no list of entries, nothing sorted. Depth-first, in the order each
// file system lists its folders; no recursion, so depth is bounded by memory alone.
//
// The two roots are reached one level at a time, every link on the way judged (os::OpenRoot).
// Below them a link to a folder is followed only when it and every link of its chain belong to
// the runner or to the system (os::IsTrusted); each folder is entered through links once per
// run, and a folder on the way down is not entered again.
//
// A tree can be deeper than the process may hold folders open. The walk keeps count of its
// handles; when the next one would not fit, the oldest levels are parked: their listing place
// noted, their source and destination folders closed. A parked level is opened again when the
// walk climbs back to it, through its child's "..", and checked by identity to be the folder it
// was, so an ordinary run with handles to spare pays nothing for this.
//
// The destination mirrors the source level by level and is opened (created when missing) only
// when a selected file needs it. A move tries a rename first and copies only when the two
// folders are on different file systems. Sources whose copies crossed file systems are deleted
// in batches, after one flush of the destination file system has made the batch durable.
