// The sweep's entry points: a job run by a walk and the actions it hands each entry to; or, with
// threads, by several walks that share the folders out.
#include "SweepFolder.h"

#include <condition_variable>
#include <cstdio>
#include <map>
#include <thread>

#include "Actor.h"
#include "Undo.h"
#include "Walk.h"

// The destination's emptiness chooses between delete and move, and copyOnly then softens each: an
// empty dest with copyOnly gives Nothing, and a non-empty one gives Copy.
SweepAction ActionFor(const std::string& dest, bool copyOnly) {
    if (dest.empty()) return copyOnly ? SweepAction::Nothing : SweepAction::Delete;
    return copyOnly ? SweepAction::Copy : SweepAction::Move;
}

const std::string& ResultText(SweepOutcome outcome) {
    switch (outcome) {
    case SweepOutcome::OK: return kResultOK;
    case SweepOutcome::NoDirectory: return kResultNoDirectory;
    case SweepOutcome::NoDestination: return kResultNoDestination;
    }
    // Reached only for a value outside the three outcomes, which is shown as "OK".
    return kResultOK;
}

namespace {

// The walk's own reason, when it gave one, wins over the system's error text.
SweepOutcome NoDirectory(const std::string& start, os::Error err, const std::string& why, SweepTally& tally) {
    tally.failedPath = start;
    tally.failedWhy = why.empty() ? os::ErrorText(err) : why;
    return SweepOutcome::NoDirectory;
}

// Folders waiting for a walk, and the walks waiting for one. A walk goes depth-first through
// what it took; a folder is given away only when a walk is idle, the oldest first.
class Pool : public WalkSplitter {
public:
    explicit Pool(unsigned walks) : walks_(walks) {}
    // Read without the mutex, so it is only a hint; Give recomputes it under the lock.
    bool WantsWork() const override { return wanted_.load(std::memory_order_relaxed) > 0; }
    void Give(WalkTask task) override {
        std::lock_guard<std::mutex> hold(mutex_);
        queue_.push_back(std::move(task));
        // Idle walks not yet covered by queued folders: 3 idle with 1 queued wants 2 more; 1 idle
        // with 2 queued wants none.
        wanted_.store(idle_ > queue_.size() ? static_cast<int>(idle_ - queue_.size()) : 0);
        ready_.notify_one();
    }
    // The next folder, or false once every walk is idle with nothing queued: the run is done.
    bool Take(WalkTask& task) {
        std::unique_lock<std::mutex> hold(mutex_);
        // The caller counts as idle for as long as it is in here, so idle_ reaching walks_ with an
        // empty queue means no walk is left that could give a folder.
        ++idle_;
        for (;;) {
            if (!queue_.empty()) {
                task = std::move(queue_.front());
                queue_.pop_front();
                --idle_;
                wanted_.store(idle_ > queue_.size() ? static_cast<int>(idle_ - queue_.size()) : 0);
                return true;
            }
            if (idle_ == walks_ || stopped_) {
                finished_ = true;
                ready_.notify_all();
                return false;
            }
            // While waiting the queue is empty, so every idle walk is wanted.
            wanted_.store(static_cast<int>(idle_));
            // Woken by Give, by Stop, or by the last walk going idle; the loop rechecks, since
            // another taker may have emptied the queue first.
            ready_.wait(hold);
        }
    }
    // An early stop: what is queued is dropped, unopened folders of no walk's.
    void Stop() {
        std::lock_guard<std::mutex> hold(mutex_);
        stopped_ = true;
        queue_.clear();
        ready_.notify_all();
    }

private:
    const unsigned walks_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<WalkTask> queue_;
    unsigned idle_ = 0;
    bool finished_ = false;
    bool stopped_ = false;
    std::atomic<int> wanted_{0};
};

// Counts add up and braked is or-ed; the first failure seen is kept, and later ones do not replace
// it.
void Add(SweepTally& into, const SweepTally& from) {
    into.selected += from.selected;
    into.left += from.left;
    into.unreadable += from.unreadable;
    into.looked += from.looked;
    into.acted += from.acted;
    into.copied += from.copied;
    into.actedBytes += from.actedBytes;
    into.freed += from.freed;
    into.untimed += from.untimed;
    into.eligible += from.eligible;
    into.removed += from.removed;
    into.braked = into.braked || from.braked;
    into.owners.Add(from.owners);
    if (into.failedPath.empty() && !from.failedPath.empty()) {
        into.failedPath = from.failedPath;
        into.failedWhy = from.failedWhy;
    }
}

SweepOutcome SweepWithThreads(const SweepJob& job, SweepWindow& window, SweepTally& tally, RunEvents* events) {
    const unsigned walks = WalksThatFit(job.threads);
    WalkShared walkShared;
    walkShared.Fit(walks);
    ActShared actShared;
    actShared.events = events;
    Pool pool(walks);
    std::vector<SweepTally> tallies(walks);
    std::vector<SweepOutcome> outcomes(walks, SweepOutcome::OK);
    // Walks still inside their work loop; the last one to leave wakes the window's thread.
    std::atomic<unsigned> running{walks};
    std::mutex doneMutex;
    std::condition_variable done;
    bool rootMissing = false;
    os::Error rootErr;
    std::string rootWhy;
    const std::string& start = job.start.empty() ? job.source : job.start;

    // Each thread writes only its own tallies[i] and outcomes[i], so these need no lock;
    // rootMissing is written by walk 0 alone and read after the joins.
    auto work = [&](unsigned i) {
        SweepTally& mine = tallies[i];
        auto run = [&](auto&& walk) {
            // A fresh tally for each piece of the walk, added to mine afterwards; Actor and Walker
            // get no window, so only this function's own thread touches it.
            SweepTally t;
            Actor actor(job, nullptr, t, actShared);
            // A folder given away is split no further while this run removes emptied folders:
            // whether a folder is empty is known only once every folder below it is done.
            Walker walker(actor, nullptr, t, walkShared, job.removeEmptied ? nullptr : &pool);
            actor.Attach(walker);
            walk(actor, walker);
            Add(mine, t);
            if (actor.Outcome() != SweepOutcome::OK) outcomes[i] = actor.Outcome();
            // Once the shared stop flag is set, no walk is handed another folder.
            if (actShared.stop) pool.Stop();
        };
        // Only walk 0 starts at the root; the others wait in Take for folders it gives away. With
        // removeEmptied nothing is given, so they stay idle until walk 0 goes idle and every Take
        // returns false.
        if (i == 0) run([&](Actor&, Walker& walker) { rootMissing = !walker.Walk(start, rootErr, rootWhy); });
        WalkTask task;
        while (pool.Take(task)) {
            run([&](Actor&, Walker& walker) { walker.Walk(std::move(task)); });
        }
        // fetch_sub returns the old count, so 1 means this was the last walk. Notifying under
        // doneMutex keeps the waiter from missing it between its check and its wait.
        if (running.fetch_sub(1) == 1) {
            std::lock_guard<std::mutex> hold(doneMutex);
            done.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < walks; ++i) threads.emplace_back(work, i);
    // This thread keeps the window alive while the walks work, and the counts it shows: at once,
    // and then every 50 ms.
    window.RepaintWindow();
    window.Pulse();
    uint64_t lastActed = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(doneMutex);
            if (done.wait_for(hold, std::chrono::milliseconds(50), [&] { return running.load() == 0; })) break;
        }
        window.Pulse();
        // Live figures are read from the shared atomics each pulse, relaxed because they only show
        // progress.
        const uint64_t acted = actShared.acts.load(std::memory_order_relaxed);
        tally.acted = acted;
        tally.looked = walkShared.looked.load(std::memory_order_relaxed);
        tally.copied = actShared.copied.load(std::memory_order_relaxed);
        // FlipBusy is called once per pulse in which the act count moved, not once per file.
        if (acted != lastActed) {
            lastActed = acted;
            window.FlipBusy();
        }
        window.RepaintWindow();
    }
    for (std::thread& t : threads) t.join();
    // The live snapshot is cleared so that the walks' own counts are not added on top of it.
    tally.acted = tally.looked = tally.copied = 0;
    for (const SweepTally& t : tallies) Add(tally, t);
    tally.folder = nullptr;
    // A missing root takes precedence; otherwise the first non-OK outcome in walk order is
    // returned.
    if (rootMissing) return NoDirectory(start, rootErr, rootWhy, tally);
    for (SweepOutcome o : outcomes)
        if (o != SweepOutcome::OK) return o;
    return SweepOutcome::OK;
}

}  // namespace

SweepOutcome Sweep(const SweepJob& job, SweepWindow& window, SweepTally& tally, RunEvents* events) {
    // Events with no sinks are dropped, so the rest of the sweep can test for a null pointer.
    if (events && events->Empty()) events = nullptr;
    if (job.undo) return Undo(job, window, tally, events);
    if (WalksThatFit(job.threads) > 1) return SweepWithThreads(job, window, tally, events);
    WalkShared walkShared;
    walkShared.Fit(1);
    ActShared actShared;
    actShared.events = events;
    // A single walk gets the window and makes its moments itself, and has no pool to give folders
    // to.
    Actor actor(job, &window, tally, actShared);
    Walker walker(actor, &window, tally, walkShared);
    actor.Attach(walker);
    const std::string& start = job.start.empty() ? job.source : job.start;
    os::Error err;
    std::string why;
    const bool walked = walker.Walk(start, err, why);
    tally.folder = nullptr;
    if (!walked) return NoDirectory(start, err, why, tally);
    return actor.Outcome();
}

TreeLock TreeLock::Take(const std::string& source, State& state, std::string* why) {
    static std::mutex mutex;
    // Weak pointers, so a name's entry expires when this process's last TreeLock on it goes, and
    // the next Take asks the system again.
    static std::map<std::string, std::weak_ptr<os::RunLock>> held;  // by name, this process's
    TreeLock lock;
    os::FileInfo root;
    // An empty source never opens, so it gives NoTree.
    const os::Dir dir = source.empty() ? os::Dir() : os::OpenRoot(source, nullptr, nullptr);
    if (!dir.IsOpen() || !dir.Info(root, nullptr)) {
        state = State::NoTree;
        return lock;
    }
    char name[64];
    // The name comes from device and inode in hex, so two paths to one tree name the same lock.
    std::snprintf(name, sizeof name, "tree-%llx-%llx.lock", static_cast<unsigned long long>(root.dev),
                  static_cast<unsigned long long>(root.ino));
    // Held from lookup to insert, so two runs of this process cannot both call TakeRunLock for one
    // name.
    std::lock_guard<std::mutex> hold(mutex);
    std::weak_ptr<os::RunLock>& mine = held[name];
    lock.lock_ = mine.lock();
    if (lock.lock_) {
        state = State::Held;
        return lock;
    }
    auto taken = std::make_shared<os::RunLock>();
    const os::Error err = os::TakeRunLock(name, *taken, why);
    if (err) {
        // In use means another process holds it; kNotFollowed means Unsafe; any other error gives
        // None.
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
                 SweepTally* Tally, EventSink* Sink, bool Preview) {
    SweepJob job;
    job.source = SourceRoot;
    job.dest = DestRoot;
    job.start = Folder;
    job.action = ActionFor(DestRoot, CopyOnly);
    job.byLocalDate = true;
    job.cutoff = Cutoff;
    job.olderThan = OlderThan;
    job.extensions = Extensions;
    job.preview = Preview;
    // With no Sink the list is empty, and Sweep then treats events as absent.
    RunEvents events(Sink ? std::vector<EventSink*>{Sink} : std::vector<EventSink*>{});
    // Counts go here when the caller asked for none.
    SweepTally scratch;
    Result = ResultText(Sweep(job, Window, Tally ? *Tally : scratch, &events));
}
