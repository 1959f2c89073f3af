#include "Actor.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "QvFileManip.h"
#include "QvStringManip.h"

namespace {

Reason DeleteReason(const os::FileInfo& info, os::Error err) {
    if (!os::MayDelete(info)) return Reason::WriteProtected;
    if (os::IsNotFound(err)) return Reason::Gone;
    return Reason::DeleteFailed;
}

// One flush per batch: on a disk, 256 files per flush cost about as much as no flush at all.
constexpr unsigned kBatch = 256;

}  // namespace

Actor::Actor(const SweepJob& job, SweepWindow* window, SweepTally& tally, ActShared& shared)
    : job_(job),
      dest_(job.dest),
      copyOnly_(job.action == SweepAction::Copy),
      selection_(job, tally.untimed),
      keep_{job.filters.keep, job.filters.keepDaily, job.filters.keepWeekly, job.filters.keepMonthly,
            job.filters.keepYearly},
      space_(job.space),
      window_(window),
      tally_(tally),
      shared_(shared),
      preview_(job.preview) {}

// Candidates gathered for a count are handed over before the pass ends.
Actor::~Actor() {
    if (space_) space_->Flush(batch_);
}

bool Actor::Emit(const Event& e) {
    if (!shared_.events) return true;
    return Kept(shared_.events->Deliver(e));
}

bool Actor::FolderEvent(EventKind kind, std::string_view folder, Reason reason, os::Error err) {
    Event e;
    e.kind = kind;
    e.preview = preview_;
    e.folder = folder;
    e.reason = reason;
    e.error = err;
    return Emit(e);
}

bool Actor::FileEvent(EventKind kind, const WalkLevel& level, const char* name, const os::FileInfo& info,
                      Reason reason, os::Error err) {
    const std::string folder = walker_->Text(level, "");
    Event e;
    e.kind = kind;
    e.preview = preview_;
    e.action = job_.action;
    e.folder = folder;
    e.name = name;
    e.facts = &info;
    e.time = selection_.TimeOf(info);
    e.reason = reason;
    e.error = err;
    return Emit(e);
}

bool Actor::WantFolder(const WalkLevel& parent, const char* name) {
    // Before anything of the folder is opened: an excluded folder is never touched at all.
    const int depth = job_.filters.depth;
    if (depth >= 0 && parent.depth + 1 > static_cast<size_t>(depth)) return false;
    // A volume's trash in the tree is where the run puts things, not what it sweeps.
    if (job_.trash && os::IsTrashName(name)) {
        FolderEvent(EventKind::Skipped, walker_->Text(parent, name) + os::kSep, Reason::TrashFolder);
        return false;
    }
    if (!job_.filters.exclude.Empty() && job_.filters.exclude.Matches(RelOf(parent), name, true)) {
        FolderEvent(EventKind::Skipped, walker_->Text(parent, name) + os::kSep, Reason::Excluded);
        return false;
    }
    return true;
}

WalkAnswer Actor::Entered(WalkLevel& level) {
    levels_.emplace_back();
    // A mount point below the root leads to another file system: with /xdev it is not swept,
    // as find -xdev does not descend into it.
    if (level.depth > 0 && job_.filters.oneFileSystem && level.info.dev != shared_.rootDevice) {
        FolderEvent(EventKind::Skipped, walker_->Text(), Reason::OtherFileSystem);
        return WalkAnswer::SkipFolder;
    }
    if (job_.trash && level.depth > 0) {
        std::lock_guard<std::mutex> hold(shared_.mutex);
        for (const os::FileInfo& trash : shared_.trashFolders)
            if (trash.SameFile(level.info)) {
                FolderEvent(EventKind::Skipped, walker_->Text(), Reason::TrashFolder);
                return WalkAnswer::SkipFolder;
            }
    }
    if (level.depth == 0) {
        shared_.rootDevice = level.info.dev;
        TextAfter(walker_->Text(), job_.source, shared_.rel0);
        if (job_.trash) {
            // Before any folder is given away: the trash of the tree's own file system, and the
            // home trash wherever it is, are passed by if the tree holds them.
            shared_.startPath = os::FolderPath(level.dir);
            TrashFor(level.dir, level.info.dev);
            os::FileInfo home;
            if (os::HomeTrash(home)) shared_.trashFolders.push_back(home);
        }
        if (!dest_.empty()) {
            // The destination inside the source tree is not swept as part of it.
            os::Dir dest = os::OpenRoot(dest_, nullptr, nullptr);
            os::FileInfo id;
            if (dest.IsOpen() && dest.Info(id, nullptr)) walker_->Avoid(id);
        }
    }
    return WalkAnswer::Continue;
}

WalkAnswer Actor::Entry(WalkLevel& level, const char* name, const os::FileInfo* listed) {
    Candidate c(level.dir, RelOf(level), name, listed, level.bias, selection_.NeedsBirth());
    if (!selection_.Eligible(c)) {
        // Facts not to be read leave the folder not read in full; a file gone since its
        // listing is simply not there to act on.
        if (c.FactsError() && !os::IsNotFound(c.FactsError())) walker_->Unread(&level, nullptr, c.FactsError());
        return WalkAnswer::Continue;
    }
    ++tally_.eligible;
    const os::FileInfo& info = *c.Facts();
    if (space_ && space_->Counting() && space_->FirstPass()) space_->Usage(batch_, info);
    const bool aged = selection_.Aged(c);
    // Only regular files count toward what a folder keeps: a link is nobody's backup.
    if (!keep_.Any() || info.kind != os::Kind::File) return aged ? Selected(level, name, info) : WalkAnswer::Continue;
    // The files the folder keeps stay, whatever their age: the walk holds those its rules keep
    // so far, and a file no rule can keep any more is done with at once, so one listing pass
    // and memory for as many files as the rules keep are enough. Where others than the folder's
    // owner may add files, each owner's files are kept apart.
    const os::Timestamp* time = selection_.TimeOf(info);
    if (!time) return WalkAnswer::Continue;
    DestLevel& d = levels_[level.depth];
    if (d.byOwner < 0) d.byOwner = os::kFileOwners && level.dir.OthersMayChange();
    Retention& kept = d.kept.For(d.byOwner == 1, info.owner, [&] { return Retention(keep_); });
    released_.clear();
    kept.Offer({*time, name, info, aged}, released_);
    for (const Retained& out : released_)
        if (out.aged && Selected(level, out.name.c_str(), out.info) == WalkAnswer::Stop) return WalkAnswer::Stop;
    return WalkAnswer::Continue;
}

WalkAnswer Actor::Selected(WalkLevel& level, const char* name, const os::FileInfo& info) {
    if (space_) {
        // A run that frees space counts first, then acts on the chosen candidates only: those
        // below the threshold, the oldest.
        const os::Timestamp* time = selection_.TimeOf(info);
        if (!time || !space_->Serves(info)) return WalkAnswer::Continue;
        const std::string path = std::string(RelOf(level)) + name;
        if (space_->Counting()) {
            space_->Offer(batch_, *time, path, info);
            return WalkAnswer::Continue;
        }
        if (!space_->Chosen(*time, path)) return WalkAnswer::Continue;
        freeing_ = space_->Frees(path, info);
    }
    if (!Act(level, name, info)) return WalkAnswer::Stop;
    if (window_) window_->FlipBusy();
    return WalkAnswer::Continue;
}

bool Actor::Leaving(WalkLevel& level) {
    Flush(level);
    DestLevel& d = levels_[level.depth];
    // A folder this run emptied goes too, when asked: one it took something out of, that holds
    // nothing now. A preview tells it from what the listing held and what would be gone.
    bool remove = job_.removeEmptied && level.depth > 0 && !level.viaLink && d.gone > 0;
    removing_ = level.info;
    if (remove && preview_) {
        if (level.entries == d.gone) {
            FolderEvent(EventKind::Removed, walker_->Text());
            ++levels_[level.depth - 1].gone;
        }
        remove = false;
    }
    // A parked parent's destination folder comes back through this one's "..", as its source
    // folder does.
    if (level.parent && walker_->Parked(*level.parent) && d.dir.IsOpen() && !level.viaLink) {
        DestLevel& up = levels_[level.depth - 1];
        if (up.state == DestState::Open && !up.dir.IsOpen()) {
            up.dir = Checked(d.dir.OpenChild("..", false, nullptr), up.info);
            walker_->Count(up.dir.IsOpen());
        }
    }
    walker_->Count(-static_cast<int64_t>(d.dir.IsOpen()));
    NoAside(d);
    levels_.pop_back();
    return remove && !stopped_;
}

void Actor::Removed(WalkLevel& parent, const std::string& folder, bool gone) {
    if (!gone) return;
    ++levels_[parent.depth].gone;
    ++tally_.removed;
    // Its mode and owner, so that an undo can make it again as it was.
    Event e;
    e.kind = EventKind::Removed;
    e.folder = folder;
    e.facts = &removing_;
    Emit(e);
}

void Actor::Parking(WalkLevel& level) {
    // Its sources must not wait for deletion behind a closed folder.
    Flush(level);
    CloseDest(levels_[level.depth]);
    NoAside(levels_[level.depth]);
}

// A removal in a folder others may change first takes the name aside, into a folder of the run's
// own there that is held open as long as the folder is (os::Dir::RemoveIfStill): one more handle
// of the walk's budget, counted from the first removal there until the folder closes.
void Actor::Aside(WalkLevel& level) {
    DestLevel& d = levels_[level.depth];
    if (d.aside || !level.dir.OthersMayChange()) return;
    walker_->MakeRoom(level.depth);
    walker_->Count(1);
    d.aside = true;
}

void Actor::NoAside(DestLevel& d) {
    if (d.aside) walker_->Count(-1);
    d.aside = false;
}

// What a walk taking the folder needs of the levels above it to find or make its destination
// folder as this walk would: what is known of each (made, unusable and why), the deepest one
// known, if open, opened again, and the source folders below that one, whose destination
// folders are still to be made like them. Nothing of it is reached again by name.
void Actor::Handing(WalkTask& task) {
    if (dest_.empty()) return;
    auto handed = std::make_unique<Handover>();
    const size_t depth = task.above.size();
    size_t top = depth - 1;
    while (top > 0 && levels_[top].state == DestState::Unknown) --top;
    for (size_t i = 0; i < depth; ++i) static_cast<DestFacts&>(handed->levels.emplace_back()) = levels_[i];
    const DestLevel& known = levels_[top];
    if (known.state == DestState::Open && known.dir.IsOpen()) {
        handed->levels[top].dir = known.dir.Listable(nullptr);
        walker_->Count(handed->levels[top].dir.IsOpen());
    }
    for (size_t i = known.state == DestState::Unknown ? top : top + 1; i < depth; ++i) {
        const os::Dir& source = walker_->Level(i).dir;
        if (!source.IsOpen()) continue;  // parked: reached again as this walk would
        task.above[i].dir = source.Listable(nullptr);
        walker_->Count(task.above[i].dir.IsOpen());
    }
    task.visitor = std::move(handed);
}

void Actor::Taking(WalkTask& task) {
    levels_.resize(task.above.size());
    if (auto* handed = static_cast<Handover*>(task.visitor.get()))
        for (size_t i = 0; i < handed->levels.size(); ++i) levels_[i] = std::move(handed->levels[i]);
}

void Actor::CloseDest(DestLevel& d) {
    if (!d.dir.IsOpen()) return;
    d.dir = os::Dir();
    walker_->Count(-1);
}

void Actor::Unread(const std::string& folder, os::Error err) {
    FolderEvent(EventKind::Unread, folder, !err ? Reason::Gone : Reason::CannotRead, err);
}

void Actor::Skipped(const std::string& link, Reason reason) { FolderEvent(EventKind::Skipped, link, reason); }

// A selected file left as it was, in its folder; the caller says why.
Event Actor::LeftEvent(std::string_view folder, const char* name, const os::FileInfo& info) const {
    Event e;
    e.kind = EventKind::Left;
    e.preview = preview_;
    e.action = job_.action;
    e.folder = folder;
    e.name = name;
    e.facts = &info;
    e.time = selection_.TimeOf(info);
    return e;
}

// Why the files meant for an unusable destination folder stay: ours, or the system's words.
bool Actor::LeftForDest(const WalkLevel& level, const char* name, const os::FileInfo& info, const DestLevel& d) {
    const std::string folder = walker_->Text(level, "");
    Event e = LeftEvent(folder, name, info);
    e.reason = d.why == Reason::None ? Reason::CopyFailed : d.why;
    e.error = d.err;
    e.note = d.note;
    return Emit(e);
}

// The destination folder of a level, resolved from the nearest level above whose own is known,
// down to this one. A parked level's folder is open only for the call that needs it: its caller
// closes it again.
Actor::DestState Actor::Destination(WalkLevel& level) {
    size_t top = level.depth;
    while (top > 0 && levels_[top].state == DestState::Unknown) --top;
    DestState state = DestState::Unknown;
    for (size_t depth = top; depth <= level.depth; ++depth) state = Resolve(walker_->Level(depth));
    return state;
}

// One level's destination folder, its parent's being known already.
Actor::DestState Actor::Resolve(WalkLevel& level) {
    DestLevel& d = levels_[level.depth];
    if (d.state == DestState::Open && !d.dir.IsOpen()) {
        d.dir = ReachDest(level);
        if (!d.dir.IsOpen()) {
            d.why = Reason::Gone;  // not the folder it was when it was closed
            return d.state = DestState::Unusable;
        }
        walker_->Count(1);
    }
    if (d.state != DestState::Unknown) return d.state;
    if (!level.parent) {
        d.state = RootDestination(level);
    } else {
        DestLevel& up = levels_[level.depth - 1];
        if (up.state == DestState::WouldCreate) FolderEvent(EventKind::Created, DestText(level));
        if (up.state != DestState::Open) {
            d.why = up.why;
            d.err = up.err;
            d.note = up.note;
            return d.state = up.state;
        }
        if (stopped_) return d.state = DestState::Unusable;
        walker_->MakeRoom(level.parent->depth);
        d.state = OpenMirror(level, d, up.dir, walker_->Name(level).c_str());
        walker_->Count(d.dir.IsOpen());
        if (walker_->Parked(*level.parent)) CloseDest(up);
    }
    if (d.state == DestState::Open) {
        // The destination folder of this level is this very folder (the destination root is the
        // source root, through a link or a bind mount): a move would remove what it moved.
        if (!d.dir.Info(d.info, &d.err)) {
            CloseDest(d);
            return d.state = DestState::Unusable;
        }
        if (d.info.SameFile(level.info)) {
            d.why = Reason::TargetItself;
            return d.state = DestState::Unusable;
        }
    }
    return d.state;
}

// The destination root, opened (made when missing) one level at a time, each judged as the
// source root's levels are; the root itself, when it is made, mirrors the source root.
Actor::DestState Actor::RootDestination(WalkLevel& level) {
    DestLevel& d = levels_[level.depth];
    // Once a walk of the run has it, the others open it again from that walk's handle: it is
    // judged, and made, once per run, not again from its path for each folder given away.
    walker_->MakeRoom(level.depth);
    {
        std::lock_guard<std::mutex> hold(shared_.mutex);
        if (shared_.destRoot.IsOpen()) d.dir = shared_.destRoot.Listable(nullptr);
    }
    if (d.dir.IsOpen()) {
        walker_->Count(1);
        return stopped_ ? DestState::Unusable : DestState::Open;
    }
    const std::string target = dest_ + shared_.rel0;
    os::Error err;
    std::string why;
    // A parked source root is reached again just for this.
    os::Dir parked;
    if (!level.dir.IsOpen()) parked = walker_->Reach(level);
    const os::Dir& like = level.dir.IsOpen() ? level.dir : parked;
    auto failed = [&] {
        outcome_ = SweepOutcome::NoDestination;
        shared_.stop = true;
        tally_.failedPath = target;
        tally_.failedWhy = why.empty() ? os::ErrorText(err) : why;
        return DestState::CantCreate;
    };
    if (preview_) {
        bool wouldMake = false;
        err = os::ProbeRoot(target, like, wouldMake, &why);
        if (err) return failed();
        if (wouldMake) {
            std::string shown = target;
            NormaliseFolder(shown);
            FolderEvent(EventKind::Created, shown);
            return DestState::WouldCreate;
        }
    }
    std::vector<std::string> made;
    d.dir = preview_ ? os::OpenRoot(target, &err, &why) : os::MakeRoot(target, like, Keeps(), &err, &why, &made);
    os::FileInfo rootInfo;
    if (d.dir.IsOpen()) d.dir.Info(rootInfo, nullptr);
    for (size_t i = 0; i < made.size(); ++i) {
        Event e;
        e.kind = EventKind::Created;
        e.folder = made[i];
        // An undo removes the root it made only while it is that folder.
        if (i + 1 == made.size() && d.dir.IsOpen()) e.facts = &rootInfo;
        if (!Emit(e)) break;
    }
    if (!d.dir.IsOpen()) return failed();
    walker_->Count(1);
    os::FileInfo id;
    if (d.dir.Info(id, nullptr)) walker_->Avoid(id);
    {
        std::lock_guard<std::mutex> hold(shared_.mutex);
        if (!shared_.destRoot.IsOpen()) {
            shared_.destRoot = d.dir.Listable(nullptr);
            walker_->Count(shared_.destRoot.IsOpen());
            if (job_.trash) shared_.destPath = os::FolderPath(d.dir);
        }
    }
    return stopped_ ? DestState::Unusable : DestState::Open;
}

// The destination folder that mirrors a source folder, opened relative to its parent without
// following a link, so that nothing swapped in during the run can redirect a copy. Another
// user's link in its place, or another user's folder, makes it unusable: the files meant for it
// stay where they are. Made when missing, private until it has the source folder's owner and mode.
// Nothing found here ends the run: what another user puts in the way leaves this folder's files.
Actor::DestState Actor::OpenMirror(WalkLevel& level, DestLevel& d, const os::Dir& parentDir, const char* name) {
    auto notMade = [&](const char* note, os::Error err) {
        d.why = Reason::NotMade;
        d.note = note;
        d.err = err;
        return DestState::Unusable;
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        os::Error err;
        d.dir = parentDir.OpenChild(name, false, &err);
        d.err = err;
        if (d.dir.IsOpen()) {
            os::FileInfo here;
            if (!d.dir.Info(here, &d.err)) return DestState::Unusable;
            if (os::IsTrusted(here.owner) || here.owner == level.info.owner) return DestState::Open;
            d.why = Reason::OwnedByOther;
            return DestState::Unusable;
        }
        os::FileInfo inWay;
        if (parentDir.InfoAt(name, false, inWay, nullptr)) {
            if (inWay.kind == os::Kind::Folder) {
                // Made between the open and the look, by another walk of this run making the
                // same folder, or by anyone: opened again, once.
                if (os::IsNotFound(err) && attempt == 0) continue;
                return DestState::Unusable;  // may not be opened
            }
            if (inWay.kind != os::Kind::Link) return notMade("a file is in its place", {});
            d.why = Reason::ThroughLink;
            if (!os::IsTrusted(inWay.owner)) return DestState::Unusable;
            // A link no one else could have made is followed, and so is every link of its chain
            // on the same condition; it must still be that link, and lead where it led, once the
            // folder behind it is open.
            d.dir = parentDir.OpenThroughLink(name, &err, nullptr);
            if (!d.dir.IsOpen()) return err == os::kNotFollowed ? DestState::Unusable : notMade(nullptr, err);
            os::FileInfo now, behind, opened;
            if (!parentDir.InfoAt(name, false, now, nullptr) || now.kind != os::Kind::Link ||
                !os::IsTrusted(now.owner) || !parentDir.InfoAt(name, true, behind, nullptr) ||
                !d.dir.Info(opened, nullptr) || !behind.SameFile(opened)) {
                d.dir = os::Dir();
                return DestState::Unusable;
            }
            return DestState::Open;
        }
        if (!os::IsNotFound(err)) return DestState::Unusable;
        if (preview_) {
            FolderEvent(EventKind::Created, DestText(level));
            return DestState::WouldCreate;
        }
        // A parked level's source folder is reached again just for this, and closed after it.
        os::Dir parked;
        if (!level.dir.IsOpen()) parked = walker_->Reach(level);
        const os::Dir& like = level.dir.IsOpen() ? level.dir : parked;
        if (!like.IsOpen()) {
            d.why = Reason::Gone;
            return DestState::Unusable;
        }
        d.dir = parentDir.MakeChildLike(name, like, Keeps(), &err);
        if (d.dir.IsOpen()) {
            os::FileInfo made;
            Event e;
            e.kind = EventKind::Created;
            const std::string text = DestText(level);
            e.folder = text;
            if (d.dir.Info(made, nullptr)) e.facts = &made;
            Emit(e);
            return DestState::Open;
        }
        // Someone made it between our look and our mkdir: judge what is there now, once.
        if (!os::IsAlreadyThere(err) || attempt == 1) return notMade(nullptr, err);
    }
    return notMade(nullptr, {});
}

// A closed destination folder, opened again from the nearest one above that is open, or from
// the destination root's path.
os::Dir Actor::ReachDest(const WalkLevel& level) {
    return ReachAgain(
        level.depth, dest_ + shared_.rel0, [&](size_t i) -> const os::Dir& { return levels_[i].dir; },
        [&](size_t i) -> const os::FileInfo& { return levels_[i].info; },
        [&](size_t i) { return walker_->Name(walker_->Level(i)); });
}

bool Actor::Act(WalkLevel& level, const char* name, const os::FileInfo& info) {
    if (stopped_) return false;
    // At the brake: nothing more is done, and the walk ends. What was done is finished (its
    // batch still flushed and its sources deleted); the rest stays as it was. A place is taken
    // first, so that walks at work together stop at the same count, and given back by a file
    // that is left.
    const uint64_t length = info.size > 0 ? static_cast<uint64_t>(info.size) : 0;
    const bool overCount = shared_.acts.fetch_add(1, std::memory_order_relaxed) >= job_.maxActs;
    const uint64_t before = shared_.actBytes.fetch_add(length, std::memory_order_relaxed);
    if (overCount || before + length > job_.maxActBytes || before + length < before) {
        shared_.acts.fetch_sub(1, std::memory_order_relaxed);
        shared_.actBytes.fetch_sub(length, std::memory_order_relaxed);
        tally_.braked = true;
        shared_.stop = true;
        return false;
    }
    ++tally_.selected;
    bool done = false;
    if (job_.action == SweepAction::Nothing) {
        done = true;
    } else if (job_.action == SweepAction::Trash) {
        if (preview_) {
            done = Preview(level, name, info, DestState::Unknown);
        } else {
            done = Trash(level, name, info);
        }
        if (done) ++levels_[level.depth].gone;
    } else if (job_.action == SweepAction::Delete) {
        if (preview_) {
            done = Preview(level, name, info, DestState::Unknown);
            if (done) ++levels_[level.depth].gone;
        } else {
            Aside(level);
            const os::Error err = os::DeleteFile(level.dir, name, info);
            done = !err;
            if (done) ++levels_[level.depth].gone;
            if (done) Did(SweepAction::Delete, level, name, info, 0);
            if (!done) FileEvent(EventKind::Left, level, name, info, DeleteReason(info, err), err);
        }
    } else {
        const DestState dest = Destination(level);
        if (stopped_) return false;
        if (dest == DestState::CantCreate) return false;  // the destination root: the run ends
        DestLevel& d = levels_[level.depth];
        // A folder that exists but cannot be opened fails its copies.
        if (preview_) {
            done = Preview(level, name, info, dest);
            if (done && !copyOnly_) ++d.gone;
        } else if (dest != DestState::Open) {
            LeftForDest(level, name, info, d);
        } else if (!copyOnly_) {
            done = Move(level, name, info);
        } else {
            unsigned lost = 0;
            os::FileInfo made;
            os::Error err;
            std::string trashed;
            os::FileInfo there;
            if (job_.trash && !TrashTarget(level, name, info, trashed, there)) {
                done = false;
            } else {
                done = Copy(level, name, info, os::Keep::Copy, Listening() ? &lost : nullptr, made, err);
                if (done) Did(SweepAction::Copy, level, name, info, lost, &made);
                if (!done && Listening()) FileEvent(EventKind::Left, level, name, info, CopyReason(level, name, info, err), err);
                if (!done && !trashed.empty()) PutBack(level, name, trashed, there);
            }
        }
    }
    ++(done ? tally_.acted : tally_.left);
    if (done) {
        tally_.actedBytes += length;
        tally_.freed += freeing_;
    }
    if (!done) {
        shared_.acts.fetch_sub(1, std::memory_order_relaxed);
        shared_.actBytes.fetch_sub(length, std::memory_order_relaxed);
    }
    return !stopped_;
}

// Copies a file to the level's destination folder. A file with several names that this run has
// copied already becomes one more link of that copy, as cp -a and rsync -H keep them: two
// hundred names of one file are one file at the destination too, not two hundred copies.
// Whether a name is a later one is told by the map of first copies, not by the file's count of
// names, which the removal of the names moved before it brings down to one. The first name is
// claimed in the map before its copy is made: a walk that meets another name meanwhile waits
// for that copy instead of making a second one, and makes its own if that one fails.
bool Actor::Copy(WalkLevel& level, const char* name, const os::FileInfo& info, os::Keep keep, unsigned* lost,
                 os::FileInfo& made, os::Error& err) {
    DestLevel& d = levels_[level.depth];
    const FolderId id = IdOf(info);
    bool claimed = false;
    if (info.links >= 2 || shared_.anyCopies.load(std::memory_order_acquire)) {
        std::unique_lock<std::mutex> hold(shared_.mutex);
        for (;;) {
            const auto it = shared_.copies.find(id);
            if (it == shared_.copies.end()) {
                if (info.links < 2) break;  // a file of one name, never met before
                shared_.copies.emplace(id, FirstCopy{});
                shared_.anyCopies.store(true, std::memory_order_release);
                claimed = true;
                break;
            }
            if (it->second.copying) {
                shared_.copyDone.wait(hold);
                continue;
            }
            if (LinkToFirstCopy(level, name, it->second)) {
                made = it->second.copy;
                if (lost) *lost = 0;
                return true;
            }
            break;  // no link to be had: a copy of its own
        }
    }
    // The copy's identity is asked for only where it is needed: a move may have to take the copy
    // back, and the first copy of a file with several names is what the others link to.
    err = os::CopyFile(level.dir, name, info, d.dir, keep, lost, claimed || !copyOnly_ || Listening() ? &made : nullptr);
    if (!err) {
        tally_.copied += static_cast<uint64_t>(info.size);
        shared_.copied.fetch_add(static_cast<uint64_t>(info.size), std::memory_order_relaxed);
    }
    if (claimed) {
        std::shared_ptr<const os::Dir> folder = !err ? Linkable(d) : nullptr;
        std::lock_guard<std::mutex> hold(shared_.mutex);
        const auto it = shared_.copies.find(id);
        if (!err)
            it->second = FirstCopy{false, info, made, std::move(folder), d.info, name};
        else
            shared_.copies.erase(it);  // the next name met makes its own
        shared_.copyDone.notify_all();
    }
    return !err;
}

// This level's destination folder, held for the first copies made in it, so that their later
// names are linked through a handle, whatever has become of the walk's own; none when the
// handles would crowd out the walk's folders.
std::shared_ptr<const os::Dir> Actor::Linkable(DestLevel& d) {
    if (d.linkable) return d.linkable;
    std::atomic<uint64_t>& handles = walker_->Handles();
    if (shared_.linkables.load(std::memory_order_relaxed) >= walker_->Budget() / 4) return nullptr;
    os::Dir again = d.dir.Listable(nullptr);
    if (!again.IsOpen()) return nullptr;
    handles.fetch_add(1, std::memory_order_relaxed);
    shared_.linkables.fetch_add(1, std::memory_order_relaxed);
    std::atomic<uint64_t>* linkables = &shared_.linkables;
    auto close = [&handles, linkables](const os::Dir* dir) {
        delete dir;
        handles.fetch_sub(1, std::memory_order_relaxed);
        linkables->fetch_sub(1, std::memory_order_relaxed);
    };
    d.linkable = std::shared_ptr<const os::Dir>(new os::Dir(std::move(again)), close);
    return d.linkable;
}

// Links the first copy, through its own folder's handle, under this name; false when that cannot
// be done (the file changed since, the copy is gone, no links there), and a copy is made instead.
// Called with the map held: the file's facts are read again here, since the run's own removals
// of its other names (by any walk, each under the map) move its change time, and the map's entry
// follows them.
bool Actor::LinkToFirstCopy(const WalkLevel& level, const char* name, const FirstCopy& first) {
    os::FileInfo now;
    if (!level.dir.InfoAt(name, false, now, nullptr) || !now.Unchanged(first.source)) return false;
    const os::Dir* folder = first.folder.get();
    for (size_t i = levels_.size(); i-- > 0 && !folder;)
        if (levels_[i].dir.IsOpen() && levels_[i].info.SameFile(first.folderId)) folder = &levels_[i].dir;
    return folder && !os::LinkFile(*folder, first.name.c_str(), first.copy, levels_[level.depth].dir, name, now);
}

// The event of what was done to a file, and of what of it was not kept.
void Actor::Did(SweepAction action, const WalkLevel& level, const char* name, const os::FileInfo& info,
                unsigned lost, const os::FileInfo* result, std::string_view trashed) {
    if (!Listening()) return;
    const std::string folder = walker_->Text(level, "");
    const bool went = action == SweepAction::Move || action == SweepAction::Copy;
    const std::string to = went ? DestText(level) : std::string();
    Event e;
    e.kind = EventKind::Acted;
    e.preview = preview_;
    e.action = action;
    e.folder = folder;
    e.name = name;
    e.toFolder = to;
    e.facts = &info;
    e.time = selection_.TimeOf(info);
    e.freed = freeing_;
    e.result = result;
    e.trashed = trashed;
    if (!Emit(e) || !lost) return;
    e.kind = EventKind::Left;
    e.reason = Reason::NotKept;
    e.lost = lost;
    Emit(e);
}

// Why a copy failed. Asked only when someone listens and only after a failure, so that the
// copies that work pay nothing for it.
Reason Actor::CopyReason(const WalkLevel& level, const char* name, const os::FileInfo& info, os::Error err) const {
    if (info.kind != os::Kind::File) return Reason::NotRegular;
    if (os::IsSourceChanged(err)) return Reason::WrittenWhileCopied;
    if (os::IsInUse(err)) return Reason::InUse;
    const os::Error refusal = os::TargetRefusal(levels_[level.depth].dir, name, info);
    if (os::IsTargetFolder(refusal)) return Reason::TargetFolder;
    if (os::IsTargetItself(refusal) || os::IsTargetItself(err)) return Reason::TargetItself;
    if (os::IsTargetOtherUser(refusal)) return Reason::TargetOtherUser;
    if (os::IsTargetProtected(refusal)) return Reason::TargetProtected;
    os::FileInfo now;
    os::Error why;
    if (os::IsNotFound(err) && !level.dir.InfoAt(name, false, now, &why) && os::IsNotFound(why)) return Reason::Gone;
    return Reason::CopyFailed;
}

// Reports the action when the real run would succeed with it, as far as can be known without
// acting; the target rules are those of the copy and the deletion.
bool Actor::Preview(WalkLevel& level, const char* name, const os::FileInfo& info, DestState dest) {
    DestLevel& d = levels_[level.depth];
    auto ask = [](int8_t& cached, const os::Dir& dir) {
        if (cached < 0) cached = dir.Writable();
        return cached == 1;
    };
    const bool deletable = os::MayDelete(info) && ask(d.writable, level.dir);
    if (dest_.empty()) {
        // What a trash that is not there yet would be is known without making it.
        const bool trashable = job_.action != SweepAction::Trash || (deletable && !TrashFor(level.dir, info.dev).err);
        if (deletable && trashable) Would(job_.action, level, name, info);
        return deletable && trashable;
    }
    const bool copyable = info.kind == os::Kind::File &&
                          (dest == DestState::WouldCreate ||
                           (dest == DestState::Open && ask(d.destWritable, d.dir) &&
                            !os::TargetRefusal(d.dir, name, info)));
    if (!copyable) return false;
    // The run copies a file it may not delete, and leaves it: its line is the run's.
    if (!copyOnly_ && !deletable) {
        Did(SweepAction::Copy, level, name, info, 0);
        return false;
    }
    Would(copyOnly_ ? SweepAction::Copy : SweepAction::Move, level, name, info);
    return true;
}

// What a preview would act on, and whose it is, for a brake to name.
void Actor::Would(SweepAction action, const WalkLevel& level, const char* name, const os::FileInfo& info) {
    if (os::kFileOwners) tally_.owners.Add(info.owner);
    Did(action, level, name, info, 0);
}

// True when the file was moved, or copied and queued for deletion.
bool Actor::Move(WalkLevel& level, const char* name, const os::FileInfo& info) {
    DestLevel& d = levels_[level.depth];
    // A write-protected source is copied and stays, as its deletion would fail.
    std::string trashed;
    os::FileInfo there;
    if (job_.trash && !TrashTarget(level, name, info, trashed, there)) return false;
    if (d.tryRename && info.kind == os::Kind::File && os::MayDelete(info)) {
        Aside(level);
        const os::Error err = os::MoveFile(level.dir, name, info, d.dir);
        if (!err) {
            ++d.gone;
            Did(SweepAction::Move, level, name, info, 0, &info);
            return true;
        }
        // Any other refusal is left to the copy, which applies the same rules to the target
        // and fails or succeeds exactly as a copy and delete would.
        if (os::IsCrossDevice(err)) d.tryRename = false;
    }
    // A source written to during its copy keeps its new data: it stays, and so does the target.
    unsigned lost = 0;
    os::FileInfo made;
    os::Error err;
    if (!Copy(level, name, info, os::Keep::Move, Listening() ? &lost : nullptr, made, err)) {
        if (Listening()) FileEvent(EventKind::Left, level, name, info, CopyReason(level, name, info, err), err);
        if (!trashed.empty()) PutBack(level, name, trashed, there);
        return false;
    }
    if (!os::MayDelete(info)) {
        Did(SweepAction::Copy, level, name, info, lost, &made);
        if (!stopped_) FileEvent(EventKind::Left, level, name, info, Reason::WriteProtected);
        return false;
    }
    d.pendingInfo.push_back(info);
    d.pendingCopy.push_back(made);
    d.pendingNames.append(name, std::strlen(name) + 1);
    if (Listening()) d.pendingLost.push_back(static_cast<unsigned char>(lost));
    if (d.pendingInfo.size() >= kBatch) Flush(level);
    return true;
}

// Removes a copy whose source could not be deleted after all, if it is still that copy.
void Actor::Discard(DestLevel& d, const char* name, const os::FileInfo& copy) {
    os::FileInfo there;
    if (d.dir.InfoAt(name, false, there, nullptr) && there.SameFile(copy)) os::DeleteFile(d.dir, name, there);
}

void Actor::Flush(WalkLevel& level) {
    DestLevel& d = levels_[level.depth];
    if (d.pendingInfo.empty()) return;
    Aside(level);
    // No source is deleted before its copy is on stable storage.
    const os::Error synced = stopped_ ? os::Error() : d.dir.SyncFileSystem();
    const char* name = d.pendingNames.c_str();
    for (size_t i = 0; i < d.pendingInfo.size(); ++i, name += std::strlen(name) + 1) {
        // A record that could not be written deletes nothing more: its copies stay beside them.
        if (stopped_) {
            ++tally_.left;
            continue;
        }
        const os::FileInfo& copied = d.pendingInfo[i];
        // Of a file with several names, each removal moves the others' change time: what is
        // expected is the file as copied, as the run's own removals have left it since. Another
        // walk may be removing another of its names: the map is held for the removal, and only
        // for the files in it.
        std::unique_lock<std::mutex> hold(shared_.mutex, std::defer_lock);
        FirstCopy* first = nullptr;
        if (shared_.anyCopies.load(std::memory_order_acquire)) {
            hold.lock();
            const auto it = shared_.copies.find(IdOf(copied));
            if (it != shared_.copies.end() && !it->second.copying) first = &it->second;
            if (!first) hold.unlock();
        }
        os::FileInfo after;
        os::Error err = synced;
        // Written to since it was copied? Then its new data lives only here. Open for writing
        // (a lease refused)? Then it is being written, and its copy is already out of date.
        if (!err) err = os::DeleteCopied(level.dir, name, first ? first->source : copied, first ? &after : nullptr);
        const bool deleted = !err;
        if (deleted) ++d.gone;
        if (deleted && first) first->source.ctime = after.ctime;
        if (hold.owns_lock()) hold.unlock();
        if (os::IsInUse(err)) Discard(d, name, d.pendingCopy[i]);
        if (!deleted) ++tally_.left;
        if (!Listening()) continue;
        if (os::IsInUse(err)) {
            FileEvent(EventKind::Left, level, name, copied, Reason::InUse);
            continue;
        }
        Did(deleted ? SweepAction::Move : SweepAction::Copy, level, name, copied, d.pendingLost[i], &d.pendingCopy[i]);
        if (deleted || stopped_) continue;
        const Reason reason = synced                     ? Reason::CopyFailed
                              : os::IsSourceChanged(err) ? Reason::ChangedBeforeDelete
                              : os::IsNotFound(err)      ? Reason::Gone
                                                         : DeleteReason(copied, err);
        FileEvent(EventKind::Left, level, name, copied, reason, synced ? synced : err);
    }
    d.pendingInfo.clear();
    d.pendingCopy.clear();
    d.pendingNames.clear();
    d.pendingLost.clear();
}

// The trash for the files of one file system, found (with a real run, made where missing) the
// first time a walk needs it, and kept for the run.
const ActShared::TrashSlot& Actor::TrashFor(const os::Dir& near, uint64_t dev) {
    std::lock_guard<std::mutex> hold(shared_.mutex);
    std::unique_ptr<ActShared::TrashSlot>& slot = shared_.trashes[dev];
    if (!slot) {
        slot = std::make_unique<ActShared::TrashSlot>();
        slot->err = os::FindTrash(near, !preview_, slot->trash, &slot->why);
        if (slot->trash.IsOpen()) shared_.trashFolders.push_back(slot->trash.Info());
    }
    return *slot;
}

// Why a file stays out of the trash.
bool Actor::LeftTrash(const WalkLevel& level, const char* name, const os::FileInfo& info, os::Error err,
                      const ActShared::TrashSlot& slot) {
    if (!Listening()) return true;
    const std::string folder = walker_->Text(level, "");
    Event e = LeftEvent(folder, name, info);
    e.error = err;
    // The trash that was found, and would not take it (another file system after all, the
    // Recycle Bin's refusal), or why there was none.
    const std::string refused = slot.trash.Where().empty() ? "none on its file system"
                                                            : "not taken by " + slot.trash.Where();
    if (os::IsNoTrash(err)) {
        e.reason = Reason::NoTrash;
        e.note = slot.err && !slot.why.empty() ? slot.why.c_str() : refused.c_str();
    } else {
        e.reason = DeleteReason(info, err);
    }
    return Emit(e);
}

// What a delete would remove goes to the trash, by the examined-file rule of a delete: never
// copied there, so only within its own file system.
bool Actor::Trash(WalkLevel& level, const char* name, const os::FileInfo& info) {
    if (!os::MayDelete(info)) {
        FileEvent(EventKind::Left, level, name, info, Reason::WriteProtected);
        return false;
    }
    const ActShared::TrashSlot& slot = TrashFor(level.dir, info.dev);
    os::Error err = slot.err;
    std::string trashed;
    if (!err) {
        const std::string path = shared_.startPath.empty() ? std::string()
                                                          : shared_.startPath + walker_->Below(level) + name;
        err = path.empty() ? os::kNoTrash : os::TrashFile(level.dir, name, info, path, slot.trash, trashed);
    }
    if (err) {
        LeftTrash(level, name, info, err, slot);
        return false;
    }
    Did(SweepAction::Trash, level, name, info, 0, &info, trashed);
    return true;
}

// With /trash, a target that a move or a copy would replace goes to the trash first, so that an
// undo can put it back; false, the source left, when it cannot go there. What the action itself
// refuses (a folder, a write-protected target, another user's) is left to it, and so is nothing.
bool Actor::TrashTarget(WalkLevel& level, const char* name, const os::FileInfo& info, std::string& trashed,
                        os::FileInfo& there) {
    DestLevel& d = levels_[level.depth];
    if (!d.dir.InfoAt(name, false, there, nullptr) || os::TargetRule(there, info) != os::Refusal::None) return true;
    if (there.kind != os::Kind::File && there.kind != os::Kind::Link) return true;
    const ActShared::TrashSlot& slot = TrashFor(d.dir, there.dev);
    os::Error err = slot.err;
    if (!err) {
        const std::string path =
            shared_.destPath.empty() ? std::string() : shared_.destPath + walker_->Below(level) + name;
        err = path.empty() ? os::kNoTrash : os::TrashFile(d.dir, name, there, path, slot.trash, trashed);
    }
    if (os::IsNotFound(err)) return true;  // gone meanwhile: nothing to replace
    if (err) {
        LeftTrash(level, name, info, err, slot);
        return false;
    }
    if (!Listening()) return true;
    Event e;
    e.kind = EventKind::Replaced;
    e.action = job_.action;
    const std::string folder = DestText(level);
    e.folder = folder;
    e.name = name;
    e.facts = &there;
    e.result = &there;
    e.trashed = trashed;
    return Emit(e);
}

// A target trashed for an action that then failed comes back, so the failure changes nothing;
// an undo of the run finds it back already.
void Actor::PutBack(WalkLevel& level, const char* name, const std::string& trashed, const os::FileInfo& there) {
    os::RestoreTrashed(trashed, there, levels_[level.depth].dir, name);
}
