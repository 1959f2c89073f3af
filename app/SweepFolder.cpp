// The sweep's entry points: a job run by a walk and the actions it hands each entry to.
#include "SweepFolder.h"

#include <cstdio>
#include <map>

#include "Actor.h"
#include "Walk.h"

uint64_t FolderComparisons() { return WalkComparisons(); }

const std::string& ResultText(SweepOutcome outcome) {
    switch (outcome) {
    case SweepOutcome::OK: return kResultOK;
    case SweepOutcome::NoDirectory: return kResultNoDirectory;
    case SweepOutcome::NoDestination: return kResultNoDestination;
    }
    // Reached only by a value outside the three named outcomes.
    return kResultOK;
}

SweepOutcome Sweep(const SweepJob& job, SweepWindow& window, SweepTally& tally) {
    Actor actor(job, window, tally);
    Walker walker(actor, window, tally);
    // The two refer to each other, so the walker is built on the actor and then handed back to it.
    actor.Attach(walker);
    // An empty start folder means the source root itself.
    const std::string& start = job.start.empty() ? job.source : job.start;
    os::Error err = 0;
    std::string why;
    const bool walked = walker.Walk(start, err, why);
    // The pointer named a folder string of the walk's, so it is cleared before anyone can read it
    // after the walk.
    tally.folder = nullptr;
    if (!walked) {
        tally.failedPath = start;
        // The walk's own reason, when it gave one, wins over the system's error text.
        tally.failedWhy = why.empty() ? os::ErrorText(err) : why;
        return SweepOutcome::NoDirectory;
    }
    // A walk that ran to the end reports whatever outcome the actor arrived at.
    return actor.Outcome();
}

TreeLock TreeLock::Take(const std::string& source, State& state, std::string* why) {
    // The weak entries do not keep a lock alive; a second Take in this process for the same tree
    // shares the lock it already holds instead of taking it a second time.
    static std::map<std::string, std::weak_ptr<os::RunLock>> held;  // by name, this process's
    TreeLock lock;
    os::FileInfo root;
    const os::Dir dir = source.empty() ? os::Dir() : os::OpenRoot(source, nullptr, nullptr);
    if (!dir.IsOpen() || !dir.Info(root, nullptr)) {
        state = State::NoTree;
        return lock;
    }
    char name[64];
    // Named by the root's device and inode, so two spellings of one folder share a lock: device
    // 0x803 and inode 0x2a give tree-803-2a.lock.
    std::snprintf(name, sizeof name, "tree-%llx-%llx.lock", static_cast<unsigned long long>(root.dev),
                  static_cast<unsigned long long>(root.ino));
    std::weak_ptr<os::RunLock>& mine = held[name];
    lock.lock_ = mine.lock();
    if (lock.lock_) {
        state = State::Held;
        return lock;
    }
    auto taken = std::make_shared<os::RunLock>();
    const os::Error err = os::TakeRunLock(name, *taken, why);
    if (err != 0) {
        // A lock held elsewhere means Busy, a lock file that was not followed means Unsafe, and
        // any other failure means None.
        state = os::IsInUse(err) ? State::Busy : err == os::kNotFollowed ? State::Unsafe : State::None;
        return lock;
    }
    mine = taken;
    lock.lock_ = std::move(taken);
    state = State::Held;
    return lock;
}

void SweepFolder(const std::string& SourceRoot, const std::string& DestRoot,
                 const std::string& Folder, DateValue Cutoff, const std::string& Extensions,
                 bool OlderThan, bool CopyOnly, std::string& Result, SweepWindow& Window,
                 SweepTally* Tally, SweepPreview* Preview, SweepRecord* Record) {
    SweepJob job;
    job.source = SourceRoot;
    job.dest = DestRoot;
    job.start = Folder;
    // With no destination the files are deleted, or under copy-only left alone; with one they are
    // moved, or under copy-only copied.
    job.action = DestRoot.empty() ? (CopyOnly ? SweepAction::Nothing : SweepAction::Delete)
                                  : (CopyOnly ? SweepAction::Copy : SweepAction::Move);
    job.cutoff = Cutoff;
    job.olderThan = OlderThan;
    job.extensions = Extensions;
    job.preview = Preview;
    job.record = Record;
    // Without a tally from the caller, the counts go to this one and are dropped.
    SweepTally scratch;
    Result = ResultText(Sweep(job, Window, Tally ? *Tally : scratch));
}
