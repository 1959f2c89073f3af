#include "Walk.h"

#include <algorithm>
#include <cstring>

#include "QvFileManip.h"

namespace {

std::atomic<uint64_t>* g_comparisons = nullptr;

bool IsDots(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }


}  // namespace

os::Dir Checked(os::Dir dir, const os::FileInfo& id) {
    os::FileInfo now;
    if (!dir.IsOpen() || !dir.Info(now, nullptr) || !now.SameFile(id)) return os::Dir();
    return dir;
}

void CountFolderComparisons(std::atomic<uint64_t>* counter) { g_comparisons = counter; }

bool Walker::IdEqual::operator()(const FolderId& a, const FolderId& b) const {
    if (g_comparisons) g_comparisons->fetch_add(1, std::memory_order_relaxed);
    return a == b;
}

Walker::Walker(WalkVisitor& visitor, SweepWindow* window, SweepTally& tally, WalkShared& shared,
               WalkSplitter* splitter)
    : visitor_(visitor), window_(window), tally_(tally), shared_(shared), splitter_(splitter) {}

bool Walker::Walk(const std::string& start, os::Error& err, std::string& why) {
    // The root is reached one level at a time, every link on the way judged: another user may
    // own a level of it (her Downloads as a link to /etc, for a job root runs for every user).
    err = {};
    why = start.empty() ? "no folder was given" : "";
    // An empty text would be the current folder to the system.
    os::Dir dir = start.empty() ? os::Dir() : os::OpenRoot(start, &err, &why);
    if (start.empty() || (!dir.IsOpen() && os::IsNotFound(err))) return false;
    Moment(&SweepWindow::RepaintWindow);
    folder_ = start;
    if (window_) tally_.folder = &folder_;
    NormaliseFolder(folder_);
    // Room for the standard streams, a copy's two files and whatever the window holds.
    constexpr uint64_t kReserve = 24;
    const uint64_t limit = os::OpenFileLimit();
    if (limit > 0) shared_.budget = limit > 2 * kReserve ? limit - kReserve : limit / 2;
    WalkLevel& root = levels_.emplace_back();
    root.textLen = startLen_ = folder_.size();
    root.dir = std::move(dir);
    if (!root.dir.IsOpen() || !root.dir.Info(root.info, &err)) {
        Unread(&root, nullptr, err);
        return true;
    }
    shared_.handles.fetch_add(1, std::memory_order_relaxed);
    onPath_.insert(IdOf(root.info));
    root.bias = CurrentBias();
    if (visitor_.Entered(root) == WalkAnswer::Continue && !visitor_.Stopped()) Loop();
    while (!levels_.empty()) Leave(false);
    return true;
}

void Walker::Walk(WalkTask task) {
    // The folders above are parked levels of this walk: their facts and names are what a folder
    // made to mirror one of them, or reached again by name, needs; their handles stay closed.
    folder_ = std::move(task.text);
    startLen_ = task.startLen;
    for (WalkLevel& l : task.above) {
        WalkLevel& level = levels_.emplace_back(std::move(l));
        level.parent = levels_.size() > 1 ? &levels_[levels_.size() - 2] : nullptr;
        onPath_.insert(IdOf(level.info));
    }
    startDepth_ = firstOpen_ = levels_.size();
    WalkLevel& level = levels_.emplace_back(std::move(task.level));
    level.parent = startDepth_ > 0 ? &levels_[startDepth_ - 1] : nullptr;
    level.depth = startDepth_;
    onPath_.insert(IdOf(level.info));
    if (visitor_.Entered(level) == WalkAnswer::Continue && !visitor_.Stopped()) Loop();
    while (levels_.size() > startDepth_) Leave(false);
}

// Depth-first over an explicit stack of levels rather than by recursion, so that the depth of a
// tree is bounded by memory, not by the size of the call stack.
void Walker::Loop() {
    while (levels_.size() > startDepth_) {
        WalkLevel& level = levels_.back();
        os::Entry e;
        os::Error err;
        if (!level.dir.Next(e, &err)) {
            if (err) Unread(&level, nullptr, err);
            Leave(true);
            if (visitor_.Stopped()) return;
            // The parent's entry for this folder is done now.
            if (levels_.size() > startDepth_) Moment(&SweepWindow::ProcessMessages);
            continue;
        }
        const Step step = Visit(level, e);
        if (step == Step::Stop || visitor_.Stopped()) return;
        if (step == Step::Next) Moment(&SweepWindow::ProcessMessages);
    }
}

// resume: the walk goes on in the parent, which is opened again if it was parked.
void Walker::Leave(bool resume) {
    WalkLevel& level = levels_.back();
    const bool remove = visitor_.Leaving(level) && level.parent && !level.viaLink;
    // The folders above the first this walk was given are another walk's.
    if (resume && level.parent && level.depth == firstOpen_ && level.depth > startDepth_) {
        Resume(*level.parent, level);
        --firstOpen_;
    }
    shared_.handles.fetch_sub(level.dir.IsOpen(), std::memory_order_relaxed);
    level.dir = os::Dir();  // closed before it is removed: nothing of ours is left in it
    if (remove) {
        // Through the folder above, which the walk may have parked; a folder someone has put
        // anything into meanwhile simply stays.
        WalkLevel& parent = *level.parent;
        os::Dir reached;
        if (!parent.dir.IsOpen()) reached = Reach(parent);
        const os::Dir& above = parent.dir.IsOpen() ? parent.dir : reached;
        const std::string name = Name(level);
        const bool gone = above.IsOpen() && !above.RemoveChild(name.c_str(), level.info);
        visitor_.Removed(parent, folder_.substr(0, level.textLen), gone);
    }
    if (level.parent) folder_.resize(level.nameStart);
    onPath_.erase(IdOf(level.info));
    levels_.pop_back();
    firstOpen_ = std::min(firstOpen_, levels_.size());
}

// level, or when null the sub-folder `child` of the folder being listed. The one place that
// knows which folder it was. err is why; 0 for one that is gone, or no longer the one it was.
void Walker::Unread(WalkLevel* level, const char* child, os::Error err) {
    if (level) {
        if (level->unread) return;
        level->unread = true;
    }
    ++tally_.unreadable;
    visitor_.Unread(level ? folder_.substr(0, level->textLen) : folder_ + child + os::kSep, err);
}

// Parks the oldest open levels until one more handle fits; never the level at index `keep` nor
// any deeper one.
void Walker::MakeRoom(size_t keep) {
    while (shared_.handles.load(std::memory_order_relaxed) + 1 > shared_.budget.load(std::memory_order_relaxed) &&
           firstOpen_ < keep)
        Park(levels_[firstOpen_++]);
}

// After an open refused for want of handles: the real room is what the walk holds now. False
// when no level may be parked to make more.
bool Walker::Squeeze(size_t keep) {
    if (firstOpen_ >= keep) return false;
    uint64_t budget = shared_.budget.load(), held = shared_.handles.load();
    while (held < budget && !shared_.budget.compare_exchange_weak(budget, held)) {}
    Park(levels_[firstOpen_++]);
    return true;
}

void Walker::Park(WalkLevel& level) {
    visitor_.Parking(level);
    level.place = level.dir.Place();
    shared_.handles.fetch_sub(level.dir.IsOpen(), std::memory_order_relaxed);
    level.dir = os::Dir();
}

// Opens a parked level again as the walk climbs back from its child. The rest of its listing is
// read from where it stopped; if it cannot be, the folder was not read in full.
void Walker::Resume(WalkLevel& level, const WalkLevel& child) {
    os::Dir dir;
    if (!child.viaLink) dir = Checked(child.dir.OpenChild("..", false, nullptr), level.info);
    if (!dir.IsOpen()) dir = Reach(level);
    if (dir.IsOpen() && dir.GoTo(level.place)) {
        level.dir = std::move(dir);
        shared_.handles.fetch_add(1, std::memory_order_relaxed);
    } else {
        Unread(&level, nullptr, {});
    }
}

os::Dir Walker::Reach(const WalkLevel& level) {
    return ReachAgain(
        level.depth, folder_.substr(0, startLen_), [&](size_t i) -> const os::Dir& { return levels_[i].dir; },
        [&](size_t i) -> const os::FileInfo& { return levels_[i].info; }, [&](size_t i) { return Name(levels_[i]); });
}

Walker::Step Walker::Visit(WalkLevel& level, const os::Entry& e) {
    const char* name = e.name;
    // The run's own folder for names it takes aside before removing them is not the tree's.
    if (IsDots(name) || os::IsAsideName(name)) return Step::Next;
    ++tally_.looked;
    ++level.entries;
    if (++unpublished_ == 256) {
        shared_.looked.fetch_add(unpublished_, std::memory_order_relaxed);
        unpublished_ = 0;
    }
    os::FileInfo info;
    const os::FileInfo* listed = e.info;
    os::Kind kind = listed ? listed->kind : e.kind;
    if (kind == os::Kind::Unknown) {
        // The listing did not say what it is.
        os::Error err;
        if (!level.dir.InfoAt(name, false, info, &err)) {
            // Gone since it was listed: nothing to act on. Not to be looked at: its folder is
            // not read in full.
            if (!os::IsNotFound(err)) Unread(&level, nullptr, err);
            return Step::Next;
        }
        listed = &info;
        kind = info.kind;
    }
    if (kind == os::Kind::Folder) return visitor_.WantFolder(level, name) ? Descend(level, name, false, nullptr) : Step::Next;
    // Sockets, FIFOs and devices are not files to age out, nor folders to enter.
    if (kind == os::Kind::Special) return Step::Next;
    os::FileInfo target;
    // A link to a folder is swept like the folder, under the link's name.
    if (kind == os::Kind::Link && level.dir.InfoAt(name, true, target, nullptr) && target.kind == os::Kind::Folder)
        return visitor_.WantFolder(level, name) ? Descend(level, name, true, &target) : Step::Next;
    return visitor_.Entry(level, name, listed) == WalkAnswer::Stop ? Step::Stop : Step::Next;
}

Walker::Step Walker::Descend(WalkLevel& parent, const char* name, bool isLink, const os::FileInfo* target) {
    // Below the roots nothing another user does may end the run: a folder that vanished, or
    // was swapped for a file, between the listing and the entering is one folder not swept.
    auto gone = [&](os::Error err) {
        Moment(&SweepWindow::RepaintWindow);
        Unread(nullptr, name, os::IsNotFound(err) ? os::Error() : err);
        return Step::Next;
    };
    auto notFollowed = [&](Reason reason) {
        Moment(&SweepWindow::RepaintWindow);
        Skipped(name, reason);
        return Step::Next;
    };
    os::FileInfo swapped;  // what a folder became since it was listed, when it is a link now
    for (int round = 0;; ++round) {
        os::Error err;
        std::string why;
        if (isLink) {
            os::FileInfo link;
            if (!parent.dir.InfoAt(name, false, link, &err)) return gone(err);
            // Anyone who may write somewhere in the tree can make a folder of their own and put
            // a link in it: only links no one else could have made are followed, and so is every
            // link of the chain behind them. The files behind any other link are not this run's.
            // A link of any kind (a junction needs no privilege) is followed only on its owner's
            // word. It was met as a link: judged as one even where its facts do not say which kind.
            const os::LinkKind kind = link.link == os::LinkKind::None ? os::LinkKind::Symbolic : link.link;
            if (os::FolderRule(kind, os::IsTrusted(link.owner), false) == os::Entering::NotFollowed)
                return notFollowed(Reason::LinkNotFollowed);
        }
        os::Dir dir;
        do {
            MakeRoom(parent.depth);
            dir = isLink ? parent.dir.OpenThroughLink(name, &err, &why) : parent.dir.OpenChild(name, false, &err);
        } while (!dir.IsOpen() && os::IsOutOfHandles(err) && Squeeze(parent.depth));
        if (!dir.IsOpen() && os::IsOutOfHandles(err)) {
            Moment(&SweepWindow::RepaintWindow);
            Unread(nullptr, name, err);
            return Step::Next;
        }
        if (!dir.IsOpen() && isLink) return err == os::kNotFollowed ? notFollowed(Reason::LinkNotFollowed) : gone(err);
        if (!dir.IsOpen()) {
            os::FileInfo now;
            os::Error lookErr;
            if (parent.dir.InfoAt(name, false, now, &lookErr) && now.kind == os::Kind::Link && round == 0) {
                // Replaced by a link since it was listed: judged as the link it now is.
                if (!parent.dir.InfoAt(name, true, swapped, nullptr) || swapped.kind != os::Kind::Folder) return gone({});
                isLink = true;
                target = &swapped;
                continue;
            }
            if (os::IsNotFound(err)) return gone(err);
            Moment(&SweepWindow::RepaintWindow);  // it exists, but cannot be listed: nothing in it is touched
            // When not even its facts can be read, it is the folder above that cannot be looked into.
            const bool above = lookErr && !os::IsNotFound(lookErr);
            Unread(above ? &parent : nullptr, name, above ? lookErr : err);
            return Step::Next;
        }
        os::FileInfo info;
        if (!dir.Info(info, &err)) return gone(err);
        Moment(&SweepWindow::RepaintWindow);
        // A link swapped between our look and the open, a link back to a folder that is being
        // swept already, and the destination root are not swept. Only links are named in a
        // record: a folder met again without one is a mount inside itself.
        auto skip = [&](Reason reason) {
            if (isLink) Skipped(name, reason);
            return Step::Next;
        };
        if (target && !info.SameFile(*target)) return skip(Reason::LinkNotFollowed);
        // The folders on the way down are kept in a set, so that a folder is told from all of
        // them at the same cost at any depth.
        bool swept = onPath_.count(IdOf(info)) > 0;
        bool avoided = false;
        {
            std::lock_guard<std::mutex> hold(shared_.mutex);
            avoided = !swept && shared_.haveAvoid && info.SameFile(shared_.avoid);
            // Links can reach one folder by many paths (forty folders each linking twice to the
            // next make 2^40): a folder is entered through a link only once per run.
            if (!swept && !avoided && isLink) swept = !shared_.linked.insert(IdOf(info)).second;
        }
        if (avoided) return skip(Reason::LinkNotFollowed);
        if (swept) return skip(Reason::AlreadySwept);
        return Enter(parent, name, std::move(dir), info, isLink);
    }
}

Walker::Step Walker::Enter(WalkLevel& parent, const char* name, os::Dir dir, const os::FileInfo& info, bool isLink) {
    shared_.handles.fetch_add(1, std::memory_order_relaxed);
    WalkLevel entered;
    entered.dir = std::move(dir);
    entered.info = info;
    entered.viaLink = isLink;
    entered.nameStart = folder_.size();
    entered.textLen = folder_.size() + std::strlen(name) + 1;
    entered.bias = CurrentBias();
    // Another walk waits for work: this folder is its, opened and checked already. Not where the
    // folders above are many: each is handed over with it.
    constexpr size_t kDeepest = 64;
    if (splitter_ && parent.depth < kDeepest && splitter_->WantsWork()) {
        WalkTask task;
        for (size_t i = 0; i <= parent.depth; ++i) {
            WalkLevel above;
            const WalkLevel& l = levels_[i];
            above.info = l.info;
            above.depth = l.depth;
            above.nameStart = l.nameStart;
            above.textLen = l.textLen;
            above.bias = l.bias;
            above.viaLink = l.viaLink;
            task.above.push_back(std::move(above));
        }
        task.level = std::move(entered);
        task.text = folder_ + name + os::kSep;
        task.startLen = startLen_;
        splitter_->Give(std::move(task));
        return Step::Next;
    }
    WalkLevel& level = levels_.emplace_back(std::move(entered));
    level.parent = &parent;
    level.depth = levels_.size() - 1;
    folder_.append(name);
    folder_.push_back(os::kSep);
    onPath_.insert(IdOf(info));
    const WalkAnswer answer = visitor_.Entered(level);
    if (answer == WalkAnswer::Continue) return Step::Entered;
    Leave(false);
    return answer == WalkAnswer::Stop ? Step::Stop : Step::Next;
}
