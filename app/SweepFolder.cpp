// The sweep's entry points: a job run by a walk and the actions it hands each entry to.
#include "SweepFolder.h"

#include "Actor.h"
#include "Walk.h"

uint64_t FolderComparisons() { return WalkComparisons(); }

const std::string& ResultText(SweepOutcome outcome) {
    switch (outcome) {
    case SweepOutcome::OK: return kResultOK;
    case SweepOutcome::NoDirectory: return kResultNoDirectory;
    case SweepOutcome::NoDestination: return kResultNoDestination;
    }
    return kResultOK;
}

SweepOutcome Sweep(const SweepJob& job, SweepWindow& window, SweepTally& tally) {
    Actor actor(job, window, tally);
    Walker walker(actor, window, tally);
    actor.Attach(walker);
    const std::string& start = job.start.empty() ? job.source : job.start;
    os::Error err = 0;
    std::string why;
    const bool walked = walker.Walk(start, err, why);
    tally.folder = nullptr;
    if (!walked) {
        tally.failedPath = start;
        tally.failedWhy = why.empty() ? os::ErrorText(err) : why;
        return SweepOutcome::NoDirectory;
    }
    return actor.Outcome();
}

void SweepFolder(const std::string& SourceRoot, const std::string& DestRoot,
                 const std::string& Folder, DateValue Cutoff, const std::string& Extensions,
                 bool OlderThan, bool CopyOnly, std::string& Result, SweepWindow& Window,
                 SweepTally* Tally, SweepPreview* Preview, SweepRecord* Record) {
    SweepJob job;
    job.source = SourceRoot;
    job.dest = DestRoot;
    job.start = Folder;
    job.action = DestRoot.empty() ? (CopyOnly ? SweepAction::Nothing : SweepAction::Delete)
                                  : (CopyOnly ? SweepAction::Copy : SweepAction::Move);
    job.cutoff = Cutoff;
    job.olderThan = OlderThan;
    job.extensions = Extensions;
    job.preview = Preview;
    job.record = Record;
    SweepTally scratch;
    Result = ResultText(Sweep(job, Window, Tally ? *Tally : scratch));
}
