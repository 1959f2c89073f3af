// How the sweep walks.
//
// Each level of the walk holds its source folder open and reaches everything in it relative to
// that handle: entries are examined, sub-folders entered and files deleted or renamed through
// the folder that was listed, never by resolving a whole path again. So a folder swapped for a
// link while we look at it cannot send a delete outside the tree, and trees deeper than the
// system's path limit work. Memory grows with the depth of the tree, never with its width: one
// listing pass per folder, no list of entries, nothing sorted.
//
// A tree can be deeper than the process may hold folders open. The walk keeps count of its
// handles; when the next one would not fit, the oldest levels are parked: their listing place
// noted, their source and destination folders closed. A parked level is opened again when the
// walk climbs back to it, through its child's "..", and checked by identity to be the folder
// it was, so an ordinary run with handles to spare pays nothing for this.
//
// The destination mirrors the source level by level and is opened (created when missing) only
// when a selected file needs it. A move tries a rename first and copies only when the two
// folders are on different file systems. Sources whose copies crossed file systems are deleted
// in batches, after one flush of the destination file system has made the batch durable.
#include "SweepFolder.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "QvFileManip.h"
#include "QvStringManip.h"
#include "os.h"

namespace {

enum class DestState : uint8_t { Unknown, Open, Unusable, CantCreate, WouldCreate };

struct Level {
    Level* parent = nullptr;
    os::Dir dir;
    os::FileInfo info;      // the folder's own facts: identity and owner
    size_t nameStart = 0;   // this folder's name within the folder text
    size_t textLen = 0;     // the folder text's length, trailing separator included
    int bias = 0;           // the zone bias, read once per folder
    DestState dest = DestState::Unknown;
    os::Dir destDir;
    os::FileInfo destInfo;  // the destination folder's identity, noted when it is opened
    size_t depth = 0;       // its index in the stack of levels
    int64_t place = 0;      // a parked level's listing place
    bool viaLink = false;   // entered through a link: its ".." is not its parent
    bool unread = false;    // counted already as a folder not read in full
    bool tryRename = true;  // cleared once a rename has crossed file systems
    // For a record: why the destination is unusable, or when null the system's error that made it so.
    const char* destWhy = nullptr;
    const char* destNote = nullptr;  // with kNotMade: our words for why, instead of the system's
    os::Error destErr = 0;
    int8_t writable = -1;   // a preview's answers, once per folder: may we delete here,
    int8_t destWritable = -1;  // and write into the destination folder; -1 not asked yet
    // Sources copied to another file system, deleted once their copies are durable, and the
    // copies, thrown away again if their source turns out to be in use.
    std::vector<os::FileInfo> pendingInfo;
    std::vector<os::FileInfo> pendingCopy;
    std::string pendingNames;  // NUL-separated, in the same order
    std::vector<unsigned char> pendingLost;  // with a record: what each copy did not keep
};

// A folder's identity, as the walk's sets keep it.
using FolderId = std::pair<uint64_t, uint64_t>;
FolderId IdOf(const os::FileInfo& f) { return {f.dev, f.ino}; }

uint64_t g_comparisons = 0;

struct IdHash {
    size_t operator()(const FolderId& id) const {
        return std::hash<uint64_t>()(id.second * 0x9E3779B97F4A7C15ull ^ id.first);
    }
};
struct IdEqual {
    bool operator()(const FolderId& a, const FolderId& b) const {
        ++g_comparisons;
        return a == b;
    }
};
using IdSet = std::unordered_set<FolderId, IdHash, IdEqual>;

// The first copy made of a file with several names: its other names become links of it.
struct FirstCopy {
    os::FileInfo source;  // the source as it was copied; its change time follows the run's own removals
    os::FileInfo copy;    // the copy
    os::FileInfo folder;  // the destination folder it is in
    std::string rel;      // that folder's path below the destination root, with its separator
    std::string name;
};

// The reasons a record gives; the ones ending in ": " take the system's words after them.
const char* const kWriteProtected = "write-protected";
const char* const kTargetProtected = "target write-protected";
const char* const kTargetFolder = "target is a folder";
const char* const kTargetItself = "target is the file itself";
const char* const kTargetOtherUser = "target belongs to another user";
const char* const kInUse = "in use";
const char* const kNotMade = "destination folder not made: ";
const char* const kNotRegular = "not a regular file";
const char* const kThroughLink = "destination reached through a link not followed";
const char* const kOwnedByOther = "destination folder owned by another user";
const char* const kWrittenWhileCopied = "written to while copied";
const char* const kChangedBeforeDelete = "changed before it was deleted";
const char* const kGone = "gone";
const char* const kLinkNotFollowed = "link not followed";
const char* const kAlreadySwept = "already swept";
const char* const kCopyFailed = "copy failed: ";
const char* const kDeleteFailed = "delete failed: ";

std::string LostNames(unsigned lost) {
    std::string names;
    for (auto [bit, name] : {std::pair{os::kLostOwner, "owner"}, std::pair{os::kLostGroup, "group"},
                             std::pair{os::kLostAttribute, "extended attributes"}})
        if (lost & bit) names += (names.empty() ? "" : ", ") + std::string(name);
    return "attributes not kept: " + names;
}

std::string DeleteReason(const os::FileInfo& info, os::Error err) {
    if (!os::MayDelete(info)) return kWriteProtected;
    if (os::IsNotFound(err)) return kGone;
    return kDeleteFailed + os::ErrorText(err);
}

// One flush per batch: on a disk, 256 files per flush cost about as much as no flush at all.
constexpr unsigned kBatch = 256;

bool IsDots(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

class Sweeper {
public:
    Sweeper(const std::string& sourceRoot, const std::string& destRoot, DateValue cutoff,
            const std::string& extensions, bool olderThan, bool copyOnly, SweepWindow& window,
            SweepTally& tally, SweepPreview* preview, SweepRecord* record)
        : sourceRoot_(sourceRoot),
          destRoot_(destRoot),
          cutoff_(cutoff),
          extensions_(extensions),
          olderThan_(olderThan),
          copyOnly_(copyOnly),
          window_(window),
          tally_(tally),
          preview_(preview),
          record_(record) {}

    void Run(const std::string& folder, std::string& result);

private:
    enum class Step { Next, Entered, Stop };
    void Walk();
    void Leave(bool resume);
    Step Visit(Level& level, const os::Entry& e);
    Step Missed(Level& level, os::Error err);
    void Unread(Level* level, const char* child, os::Error err);
    void Unwind() {
        while (!levels_.empty()) Leave(false);
    }
    // Keeps the answer of a record call: the first false stops the walk.
    bool Kept(bool written) {
        if (!written) stopped_ = true;
        return written;
    }
    std::string SourceText(const Level& level, const char* name) const {
        return folder_.substr(0, level.textLen) + name;
    }
    void Did(const char* action, const Level& level, const char* name, unsigned lost);
    void Skipped(const char* name, const char* reason) {
        if (record_) Kept(record_->Skipped(folder_ + name, reason));
    }
    std::string CopyReason(const Level& level, const char* name, const os::FileInfo& info, os::Error err) const;
    std::string DestReason(const Level& level) const {
        if (level.destWhy == kNotMade)
            return std::string(kNotMade) + (level.destNote ? level.destNote : os::ErrorText(level.destErr));
        return level.destWhy ? level.destWhy : kCopyFailed + os::ErrorText(level.destErr);
    }
    void MakeRoom(size_t keep);
    bool Squeeze(size_t keep);
    void Park(Level& level);
    void CloseDest(Level& level);
    void Resume(Level& level, const Level& child);
    os::Dir Reach(const Level& level, bool dest);
    std::string Name(const Level& level) const {
        return folder_.substr(level.nameStart, level.textLen - 1 - level.nameStart);
    }
    Step Descend(Level& parent, const char* name, bool isLink, const os::FileInfo* target);
    bool Act(Level& level, const char* name, const os::FileInfo& info);
    bool Move(Level& level, const char* name, const os::FileInfo& info);
    DestState Destination(Level& level);
    DestState RootDestination(Level& level);
    bool Preview(Level& level, const char* name, const os::FileInfo& info, DestState dest);
    std::string DestText(const Level& level) const {
        return destRoot_ + rel0_ + folder_.substr(startLen_, level.textLen - startLen_);
    }
    void Flush(Level& level);
    bool Copy(Level& level, const char* name, const os::FileInfo& info, os::Keep keep, unsigned* lost,
              os::FileInfo& made, os::Error& err);
    bool LinkToFirstCopy(Level& level, const char* name, const os::FileInfo& info, const FirstCopy& first);
    void Discard(Level& level, const char* name, const os::FileInfo& copy);
    // The run ends at a root that cannot be used, with the path and the reason for its message.
    void RootFailed(const std::string& text, const std::string& path, os::Error err, const std::string& why) {
        result_ = text;
        tally_.failedPath = path;
        tally_.failedWhy = why.empty() ? os::ErrorText(err) : why;
    }

    const std::string& sourceRoot_;
    const std::string& destRoot_;
    const DateValue cutoff_;
    const ExtensionList extensions_;
    const bool olderThan_;
    const bool copyOnly_;
    SweepWindow& window_;
    SweepTally& tally_;
    SweepPreview* const preview_;
    SweepRecord* const record_;
    bool stopped_ = false;  // the record could not keep an event

    std::deque<Level> levels_;  // the open folders from the start folder down; references stay valid
    std::string folder_;  // the folder being swept, as a text with its trailing separator
    std::string rel0_;    // the start folder's path below the source root
    size_t startLen_ = 0; // the start folder's text length
    bool haveDestId_ = false;
    os::FileInfo destId_;  // the destination root, which the walk must not sweep again
    std::string result_ = kResultOK;
    size_t firstOpen_ = 0;     // levels below this index are parked
    uint64_t handles_ = 0;     // folder handles the walk holds open
    uint64_t budget_ = UINT64_MAX;  // how many it may
    IdSet onPath_;   // the folders from the start folder down to the one being swept
    IdSet linked_;   // folders entered through links
    // Files with several names that this run copied, by the source's identity, so that their
    // other names arrive as links of one copy. Only such files are kept here.
    std::unordered_map<FolderId, FirstCopy, IdHash> copies_;

    // Links and folders below the roots are followed or used only when os::IsTrusted vouches
    // for their owner: no one else could have put them there.
    DestState OpenMirror(Level& level, const os::Dir& parentDir, const char* name);
};

void Sweeper::Run(const std::string& folder, std::string& result) {
    result = kResultOK;
    // The root is reached one level at a time, every link on the way judged: another user may
    // own a level of it (her Downloads as a link to /etc, for a job root runs for every user).
    os::Error err = 0;
    std::string why = folder.empty() ? "no folder was given" : "";
    // An empty text would be the current folder to the system.
    os::Dir dir = folder.empty() ? os::Dir() : os::OpenRoot(folder, &err, &why);
    if (folder.empty() || (!dir.IsOpen() && os::IsNotFound(err))) {
        RootFailed(kResultNoDirectory, folder, err, why);
        result = result_;
        return;
    }
    window_.RepaintWindow();
    folder_ = folder;
    tally_.folder = &folder_;
    NormaliseFolder(folder_);
    // Room for the standard streams, a copy's two files and whatever the window holds.
    constexpr uint64_t kReserve = 24;
    const uint64_t limit = os::OpenFileLimit();
    if (limit > 0) budget_ = limit > 2 * kReserve ? limit - kReserve : limit / 2;
    Level& root = levels_.emplace_back();
    root.textLen = startLen_ = folder_.size();
    root.dir = std::move(dir);
    if (!root.dir.IsOpen() || !root.dir.Info(root.info, &err)) {
        Unread(&root, nullptr, err);
        return;
    }
    handles_ = 1;
    onPath_.insert(IdOf(root.info));
    TextAfter(folder_, sourceRoot_, rel0_);
    if (!destRoot_.empty()) {
        // The destination inside the source tree is not swept as part of it.
        os::Dir dest = os::OpenRoot(destRoot_, nullptr, nullptr);
        haveDestId_ = dest.IsOpen() && dest.Info(destId_, nullptr);
    }
    root.bias = CurrentBias();
    Walk();
    result = result_;
}

// Depth-first over an explicit stack of levels rather than by recursion, so that the depth of a
// tree is bounded by memory, not by the size of the call stack.
void Sweeper::Walk() {
    while (!levels_.empty()) {
        Level& level = levels_.back();
        os::Entry e;
        os::Error err = 0;
        if (!level.dir.Next(e, &err)) {
            if (err != 0) Unread(&level, nullptr, err);
            Leave(true);
            if (stopped_) return Unwind();
            // The parent's entry for this folder is done now.
            if (!levels_.empty()) window_.ProcessMessages();
            continue;
        }
        const Step step = Visit(level, e);
        // The first error ends the walk at once, at every level.
        if (step == Step::Stop || stopped_) return Unwind();
        if (step == Step::Next) window_.ProcessMessages();
    }
}

// resume: the walk goes on in the parent, which is opened again if it was parked.
void Sweeper::Leave(bool resume) {
    Level& level = levels_.back();
    Flush(level);
    if (resume && level.parent && level.depth == firstOpen_) {
        Resume(*level.parent, level);
        --firstOpen_;
    }
    handles_ -= level.dir.IsOpen() + level.destDir.IsOpen();
    if (level.parent) folder_.resize(level.nameStart);
    onPath_.erase(IdOf(level.info));
    levels_.pop_back();
    firstOpen_ = std::min(firstOpen_, levels_.size());
}

// Every folder that could not be read in full passes here, once: level, or when null the
// sub-folder `child` of levels_.back() being entered. The one place that knows which folder it
// was. err is why; 0 for a parked folder that is no longer the one it was.
void Sweeper::Unread(Level* level, const char* child, os::Error err) {
    if (level) {
        if (level->unread) return;
        level->unread = true;
    }
    ++tally_.unreadable;
    if (record_) {
        const std::string folder = level ? folder_.substr(0, level->textLen) : folder_ + child + os::kSep;
        Kept(record_->Unread(folder, err == 0 ? std::string(kGone) : "cannot read: " + os::ErrorText(err)));
    }
}

// An entry whose facts could not be read: gone since it was listed, so nothing to act on, or
// not to be looked at, which leaves its folder not read in full.
Sweeper::Step Sweeper::Missed(Level& level, os::Error err) {
    if (!os::IsNotFound(err)) Unread(&level, nullptr, err);
    return Step::Next;
}

// Parks the oldest open levels until one more handle fits; never the level at index `keep` nor
// any deeper one.
void Sweeper::MakeRoom(size_t keep) {
    while (handles_ + 1 > budget_ && firstOpen_ < keep) Park(levels_[firstOpen_++]);
}

// After an open refused for want of handles: the real room is what the walk holds now. False
// when no level may be parked to make more.
bool Sweeper::Squeeze(size_t keep) {
    if (firstOpen_ >= keep) return false;
    budget_ = std::min(budget_, handles_);
    Park(levels_[firstOpen_++]);
    return true;
}

void Sweeper::Park(Level& level) {
    // Its sources must not wait for deletion behind a closed folder.
    Flush(level);
    level.place = level.dir.Place();
    handles_ -= level.dir.IsOpen();
    level.dir = os::Dir();
    CloseDest(level);
}

void Sweeper::CloseDest(Level& level) {
    if (!level.destDir.IsOpen()) return;
    if (!level.destDir.Info(level.destInfo, nullptr)) level.destInfo = {};
    level.destDir = os::Dir();
    --handles_;
}

// The folder if it is the one known as `id`, else none.
os::Dir Checked(os::Dir dir, const os::FileInfo& id) {
    os::FileInfo now;
    if (!dir.IsOpen() || !dir.Info(now, nullptr) || !now.SameFile(id)) return os::Dir();
    return dir;
}

// Opens a parked level again as the walk climbs back from its child. The rest of its listing is
// read from where it stopped; if it cannot be, the folder was not read in full. Its destination
// folder, when it had one open, comes back the same way or later from Destination.
void Sweeper::Resume(Level& level, const Level& child) {
    os::Dir dir;
    if (!child.viaLink) dir = Checked(child.dir.OpenChild("..", false, nullptr), level.info);
    if (!dir.IsOpen()) dir = Reach(level, false);
    if (dir.IsOpen() && dir.GoTo(level.place)) {
        level.dir = std::move(dir);
        ++handles_;
    } else {
        Unread(&level, nullptr, 0);
    }
    if (level.dest == DestState::Open && child.dest == DestState::Open) {
        level.destDir = Checked(child.destDir.OpenChild("..", false, nullptr), level.destInfo);
        handles_ += level.destDir.IsOpen();
    }
}

// Opens a parked source folder (or destination folder, with dest) again from the nearest level
// above that still has it open, or from its root's path, going down by name; each step must be
// the very folder it was. Handles on the way are closed as it goes.
os::Dir Sweeper::Reach(const Level& level, bool dest) {
    auto handle = [dest](const Level& l) -> const os::Dir& { return dest ? l.destDir : l.dir; };
    auto id = [dest](const Level& l) -> const os::FileInfo& { return dest ? l.destInfo : l.info; };
    size_t from = level.depth;
    while (from > 0 && !handle(levels_[from - 1]).IsOpen()) --from;
    os::Dir dir;
    for (size_t i = from; i <= level.depth; ++i) {
        const Level& l = levels_[i];
        os::Dir next;
        if (i == 0)
            next = os::OpenRoot(dest ? destRoot_ + rel0_ : folder_.substr(0, startLen_), nullptr, nullptr);
        else
            next = (i == from ? handle(levels_[i - 1]) : dir).OpenThroughLink(Name(l).c_str(), nullptr, nullptr);
        dir = Checked(std::move(next), id(l));
        if (!dir.IsOpen()) break;
    }
    return dir;
}

Sweeper::Step Sweeper::Visit(Level& level, const os::Entry& e) {
    const char* name = e.name;
    // The run's own folder for names it takes aside before removing them is not the tree's.
    if (IsDots(name) || os::IsAsideName(name)) return Step::Next;
    ++tally_.looked;
    os::FileInfo info;
    bool haveInfo = false;
    os::Kind kind = e.kind;
    if (e.info) {
        info = *e.info;
        haveInfo = true;
        kind = info.kind;
    } else if (kind == os::Kind::Unknown) {
        // The listing did not say what it is.
        os::Error err = 0;
        if (!level.dir.InfoAt(name, false, info, &err)) return Missed(level, err);
        haveInfo = true;
        kind = info.kind;
    }
    if (kind == os::Kind::Folder) return Descend(level, name, false, nullptr);
    // Sockets, FIFOs and devices are not files to age out: an old socket in /tmp may still
    // have its server listening on it.
    if (kind == os::Kind::Special) return Step::Next;
    os::FileInfo target;
    if (kind == os::Kind::Link && level.dir.InfoAt(name, true, target, nullptr) &&
        target.kind == os::Kind::Folder) {
        // A link to a folder is swept like the folder, under the link's name.
        return Descend(level, name, true, &target);
    }
    // The extension is tested first because it costs no system call; both tests must pass.
    if (!extensions_.Passes(name)) return Step::Next;
    os::Error err = 0;
    if (!haveInfo && !level.dir.InfoAt(name, false, info, &err)) return Missed(level, err);
    if (info.kind == os::Kind::Special || info.kind == os::Kind::Folder) return Step::Next;
    if (!AgeSelected(FileTimeToLocalDate(os::ToFileTime(info.mtime), level.bias), cutoff_, olderThan_))
        return Step::Next;
    if (!Act(level, name, info)) return Step::Stop;
    window_.FlipBusy();
    return Step::Next;
}

Sweeper::Step Sweeper::Descend(Level& parent, const char* name, bool isLink, const os::FileInfo* target) {
    // Below the roots nothing another user does may end the run: a folder that vanished, or
    // was swapped for a file, between the listing and the entering is one folder not swept.
    auto gone = [&](os::Error err) {
        window_.RepaintWindow();
        Unread(nullptr, name, os::IsNotFound(err) ? 0 : err);
        return Step::Next;
    };
    os::Error err = 0;
    std::string why;
    os::Dir dir;
    if (isLink) {
        os::FileInfo link;
        if (!parent.dir.InfoAt(name, false, link, &err)) return gone(err);
        // Anyone who may write somewhere in the tree can make a folder of their own and put a
        // link in it: only links no one else could have made are followed, and so is every
        // link of the chain behind them. The files behind any other link are not this run's.
        // A link of any kind (a junction needs no privilege) is followed only on its owner's
        // word. It was met as a link: judged as one even where its facts do not say which kind.
        const os::LinkKind kind = link.link == os::LinkKind::None ? os::LinkKind::Symbolic : link.link;
        if (os::FolderRule(kind, os::IsTrusted(link.owner), false) == os::Entering::NotFollowed) {
            window_.RepaintWindow();
            Skipped(name, kLinkNotFollowed);
            return Step::Next;
        }
    }
    do {
        MakeRoom(parent.depth);
        dir = isLink ? parent.dir.OpenThroughLink(name, &err, &why) : parent.dir.OpenChild(name, false, &err);
    } while (!dir.IsOpen() && os::IsOutOfHandles(err) && Squeeze(parent.depth));
    if (!dir.IsOpen() && os::IsOutOfHandles(err)) {
        window_.RepaintWindow();
        Unread(nullptr, name, err);
        return Step::Next;
    }
    if (!dir.IsOpen() && isLink) {
        if (err != os::kNotFollowed) return gone(err);
        window_.RepaintWindow();
        Skipped(name, kLinkNotFollowed);
        return Step::Next;
    }
    if (!dir.IsOpen()) {
        os::FileInfo now;
        os::Error lookErr = 0;
        if (parent.dir.InfoAt(name, false, now, &lookErr) && now.kind == os::Kind::Link) {
            // Replaced by a link since it was listed: judge it as the link it now is.
            os::FileInfo t;
            if (parent.dir.InfoAt(name, true, t, nullptr) && t.kind == os::Kind::Folder)
                return Descend(parent, name, true, &t);
            return gone(0);
        }
        if (os::IsNotFound(err)) return gone(err);
        window_.RepaintWindow();  // it exists, but cannot be listed: nothing in it is touched
        // When not even its facts can be read, it is the folder above that cannot be looked into.
        const bool above = lookErr != 0 && !os::IsNotFound(lookErr);
        Unread(above ? &parent : nullptr, name, above ? lookErr : err);
        return Step::Next;
    }

    os::FileInfo info;
    if (!dir.Info(info, &err)) return gone(err);
    window_.RepaintWindow();
    // A link swapped between our look and the open, a link back to a folder that is being swept
    // already, and our own destination are not swept.
    // Only links are named in a record: a folder met again without one is a mount inside itself.
    auto skip = [&](const char* reason) {
        if (isLink) Skipped(name, reason);
        return Step::Next;
    };
    if (target && !info.SameFile(*target)) return skip(kLinkNotFollowed);
    // The folders on the way down are kept in a set, so that a folder is told from all of
    // them at the same cost at any depth.
    bool swept = onPath_.count(IdOf(info)) > 0;
    if (!swept && haveDestId_ && info.SameFile(destId_)) return skip(kLinkNotFollowed);
    // Links can reach one folder by many paths (forty folders each linking twice to the next
    // make 2^40): a folder is entered through a link only once per run.
    if (!swept && isLink) swept = !linked_.insert(IdOf(info)).second;
    if (swept) return skip(kAlreadySwept);

    Level& level = levels_.emplace_back();
    level.parent = &parent;
    level.dir = std::move(dir);
    ++handles_;
    level.depth = levels_.size() - 1;
    level.viaLink = isLink;
    level.info = info;
    level.nameStart = folder_.size();
    folder_.append(name);
    folder_.push_back(os::kSep);
    level.textLen = folder_.size();
    level.bias = CurrentBias();
    onPath_.insert(IdOf(info));
    return Step::Entered;
}

// A parked level's folder is open only for the call that needs it: its caller closes it again.
DestState Sweeper::Destination(Level& level) {
    if (level.dest == DestState::Open && !level.destDir.IsOpen()) {
        level.destDir = Reach(level, true);
        if (!level.destDir.IsOpen()) {
            level.destWhy = kGone;  // not the folder it was when it was closed
            return level.dest = DestState::Unusable;
        }
        ++handles_;
    }
    if (level.dest != DestState::Unknown) return level.dest;
    if (!level.parent) {
        level.dest = RootDestination(level);
    } else {
        const DestState up = Destination(*level.parent);
        if (up == DestState::WouldCreate) preview_->WouldCreate(DestText(level));
        if (up != DestState::Open) {
            level.destWhy = level.parent->destWhy;
            level.destErr = level.parent->destErr;
            level.destNote = level.parent->destNote;
            return level.dest = up;
        }
        if (stopped_) return level.dest = DestState::Unusable;
        MakeRoom(level.parent->depth);
        level.dest = OpenMirror(level, level.parent->destDir, Name(level).c_str());
        handles_ += level.destDir.IsOpen();
        if (level.parent->depth < firstOpen_) CloseDest(*level.parent);
    }
    if (level.dest == DestState::Open) {
        // The destination folder of this level is this very folder (the destination root is the
        // source root, through a link or a bind mount): a move would remove what it moved.
        if (!level.destDir.Info(level.destInfo, &level.destErr)) {
            level.destDir = os::Dir();
            --handles_;
            return level.dest = DestState::Unusable;
        }
        if (level.destInfo.SameFile(level.info)) {
            level.destWhy = kTargetItself;
            return level.dest = DestState::Unusable;
        }
    }
    return level.dest;
}

// The destination root, opened (made when missing) one level at a time, each judged as the
// source root's levels are; the root itself, when it is made, mirrors the source root.
DestState Sweeper::RootDestination(Level& level) {
    const std::string target = destRoot_ + rel0_;
    os::Error err = 0;
    std::string why;
    // A parked source root is reached again just for this.
    os::Dir parked;
    if (!level.dir.IsOpen()) parked = Reach(level, false);
    const os::Dir& like = level.dir.IsOpen() ? level.dir : parked;
    if (preview_) {
        bool wouldMake = false;
        err = os::ProbeRoot(target, like, wouldMake, &why);
        if (err != 0) {
            RootFailed(kResultNoDestination, target, err, why);
            return DestState::CantCreate;
        }
        if (wouldMake) {
            std::string shown = target;
            NormaliseFolder(shown);
            preview_->WouldCreate(shown);
            return DestState::WouldCreate;
        }
    }
    MakeRoom(level.depth);
    std::vector<std::string> made;
    level.destDir = preview_ ? os::OpenRoot(target, &err, &why)
                             : os::MakeRoot(target, like, copyOnly_ ? os::Keep::Copy : os::Keep::Move, &err, &why, &made);
    if (record_)
        for (const std::string& folder : made)
            if (!Kept(record_->Created(folder))) break;
    if (!level.destDir.IsOpen()) {
        RootFailed(kResultNoDestination, target, err, why);
        return DestState::CantCreate;
    }
    ++handles_;
    if (!haveDestId_) haveDestId_ = level.destDir.Info(destId_, nullptr);
    return stopped_ ? DestState::Unusable : DestState::Open;
}

// The destination folder that mirrors a source folder, opened relative to its parent without
// following a link, so that nothing swapped in during the run can redirect a copy. Another
// user's link in its place, or another user's folder, makes it unusable: the files meant for it
// stay where they are. Made when missing, private until it has the source folder's owner and mode.
// Nothing found here ends the run: what another user puts in the way leaves this folder's files.
DestState Sweeper::OpenMirror(Level& level, const os::Dir& parentDir, const char* name) {
    auto notMade = [&](const char* note, os::Error err) {
        level.destWhy = kNotMade;
        level.destNote = note;
        level.destErr = err;
        return DestState::Unusable;
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        os::Error err = 0;
        level.destDir = parentDir.OpenChild(name, false, &err);
        level.destErr = err;
        if (level.destDir.IsOpen()) {
            os::FileInfo here;
            if (!level.destDir.Info(here, &level.destErr)) return DestState::Unusable;
            if (os::IsTrusted(here.owner) || here.owner == level.info.owner) return DestState::Open;
            level.destWhy = kOwnedByOther;
            return DestState::Unusable;
        }
        os::FileInfo inWay;
        if (parentDir.InfoAt(name, false, inWay, nullptr)) {
            if (inWay.kind == os::Kind::Folder) return DestState::Unusable;  // may not be opened
            if (inWay.kind != os::Kind::Link) return notMade("a file is in its place", 0);
            level.destWhy = kThroughLink;
            if (!os::IsTrusted(inWay.owner)) return DestState::Unusable;
            // A link no one else could have made is followed, and so is every link of its chain
            // on the same condition; it must still be that link, and lead where it led, once the
            // folder behind it is open.
            level.destDir = parentDir.OpenThroughLink(name, &err, nullptr);
            if (!level.destDir.IsOpen()) {
                if (err == os::kNotFollowed) return DestState::Unusable;
                return notMade(nullptr, err);
            }
            os::FileInfo now, behind, opened;
            if (!parentDir.InfoAt(name, false, now, nullptr) || now.kind != os::Kind::Link ||
                !os::IsTrusted(now.owner) || !parentDir.InfoAt(name, true, behind, nullptr) ||
                !level.destDir.Info(opened, nullptr) || !behind.SameFile(opened)) {
                level.destDir = os::Dir();
                return DestState::Unusable;
            }
            return DestState::Open;
        }
        if (!os::IsNotFound(err)) return DestState::Unusable;
        if (preview_) {
            preview_->WouldCreate(DestText(level));
            return DestState::WouldCreate;
        }
        // A parked level's source folder is reached again just for this, and closed after it.
        os::Dir parked;
        if (!level.dir.IsOpen()) parked = Reach(level, false);
        const os::Dir& like = level.dir.IsOpen() ? level.dir : parked;
        if (!like.IsOpen()) {
            level.destWhy = kGone;
            return DestState::Unusable;
        }
        level.destDir = parentDir.MakeChildLike(name, like, copyOnly_ ? os::Keep::Copy : os::Keep::Move, &err);
        if (level.destDir.IsOpen()) {
            if (record_) Kept(record_->Created(DestText(level)));
            return DestState::Open;
        }
        // Someone made it between our look and our mkdir: judge what is there now, once.
        if (!os::IsAlreadyThere(err) || attempt == 1) return notMade(nullptr, err);
    }
    return notMade(nullptr, 0);
}

bool Sweeper::Act(Level& level, const char* name, const os::FileInfo& info) {
    if (stopped_) return false;
    ++tally_.selected;
    bool done = false;
    if (destRoot_.empty()) {
        if (copyOnly_ || preview_) {
            done = copyOnly_ || Preview(level, name, info, DestState::Unknown);
        } else {
            const os::Error err = os::DeleteFile(level.dir, name, info);
            done = err == 0;
            if (record_ && done) Did("delete", level, name, 0);
            if (record_ && !done) Kept(record_->Left(SourceText(level, name), DeleteReason(info, err)));
        }
    } else {
        const DestState dest = Destination(level);
        if (stopped_) return false;
        if (dest == DestState::CantCreate) return false;  // the destination root: the run ends
        // A folder that exists but cannot be opened fails its copies.
        if (preview_) {
            done = Preview(level, name, info, dest);
        } else if (dest != DestState::Open) {
            if (record_) Kept(record_->Left(SourceText(level, name), DestReason(level)));
        } else if (!copyOnly_) {
            done = Move(level, name, info);
        } else {
            unsigned lost = 0;
            os::FileInfo made;
            os::Error err = 0;
            done = Copy(level, name, info, os::Keep::Copy, record_ ? &lost : nullptr, made, err);
            if (record_ && done) Did("copy", level, name, lost);
            if (record_ && !done) Kept(record_->Left(SourceText(level, name), CopyReason(level, name, info, err)));
        }
    }
    ++(done ? tally_.acted : tally_.left);
    return !stopped_;
}

// Copies a file to the level's destination folder. A file with several names that this run has
// copied already becomes one more link of that copy, as cp -a and rsync -H keep them: two
// hundred names of one file are one file at the destination too, not two hundred copies.
bool Sweeper::Copy(Level& level, const char* name, const os::FileInfo& info, os::Keep keep, unsigned* lost,
                   os::FileInfo& made, os::Error& err) {
    const bool several = info.links >= 2;
    if (several) {
        const auto first = copies_.find(IdOf(info));
        if (first != copies_.end() && LinkToFirstCopy(level, name, info, first->second)) {
            made = first->second.copy;
            if (lost) *lost = 0;
            return true;
        }
    }
    err = os::CopyFile(level.dir, name, info, level.destDir, keep, lost, &made);
    if (err != 0) return false;
    tally_.copied += static_cast<uint64_t>(info.size);
    if (several && !copies_.count(IdOf(info)))
        copies_.emplace(IdOf(info), FirstCopy{info, made, level.destInfo, DestText(level).substr(destRoot_.size()), name});
    return true;
}

// Links the first copy, reached through its own folder's handle, under this name; false when
// that cannot be done (the file changed since, the copy is gone, no links there), and a copy is
// made instead.
bool Sweeper::LinkToFirstCopy(Level& level, const char* name, const os::FileInfo& info, const FirstCopy& first) {
    // Changed since its first name was copied: that copy is not this file's any more.
    if (!info.Unchanged(first.source)) return false;
    const os::Dir* folder = nullptr;
    for (size_t i = levels_.size(); i-- > 0 && !folder;)
        if (levels_[i].destDir.IsOpen() && levels_[i].destInfo.SameFile(first.folder)) folder = &levels_[i].destDir;
    os::Dir reopened;
    if (!folder) {
        // Gone from the walk's open folders: reached again from the destination root, by name,
        // and checked to be the very folder.
        reopened = os::OpenRoot(destRoot_, nullptr, nullptr);
        std::string levelName;
        for (size_t i = 0; i < first.rel.size() && reopened.IsOpen(); ++i) {
            if (first.rel[i] != os::kSep) {
                levelName += first.rel[i];
                continue;
            }
            reopened = reopened.OpenThroughLink(levelName.c_str(), nullptr, nullptr);
            levelName.clear();
        }
        os::FileInfo id;
        if (!reopened.IsOpen() || !reopened.Info(id, nullptr) || !id.SameFile(first.folder)) return false;
        folder = &reopened;
    }
    return os::LinkFile(*folder, first.name.c_str(), first.copy, level.destDir, name, info) == 0;
}

// The line of what was done to a file, and what of it was not kept.
void Sweeper::Did(const char* action, const Level& level, const char* name, unsigned lost) {
    const std::string source = SourceText(level, name);
    const bool deleted = std::strcmp(action, "delete") == 0;
    if (Kept(record_->Acted(action, source, deleted ? std::string() : DestText(level) + name)) && lost)
        Kept(record_->Left(source, LostNames(lost)));
}

// Why a copy failed, in the record's words. Asked only for a record and only after a failure,
// so that the copies that work pay nothing for it.
std::string Sweeper::CopyReason(const Level& level, const char* name, const os::FileInfo& info,
                                os::Error err) const {
    if (info.kind != os::Kind::File) return kNotRegular;
    if (os::IsSourceChanged(err)) return kWrittenWhileCopied;
    if (os::IsInUse(err)) return kInUse;
    const os::Error refusal = os::TargetRefusal(level.destDir, name, info);
    if (os::IsTargetFolder(refusal)) return kTargetFolder;
    if (os::IsTargetItself(refusal) || os::IsTargetItself(err)) return kTargetItself;
    if (os::IsTargetOtherUser(refusal)) return kTargetOtherUser;
    if (os::IsTargetProtected(refusal)) return kTargetProtected;
    os::FileInfo now;
    os::Error why = 0;
    if (os::IsNotFound(err) && !level.dir.InfoAt(name, false, now, &why) && os::IsNotFound(why)) return kGone;
    return kCopyFailed + os::ErrorText(err);
}

// Reports the action when the real run would succeed with it, as far as can be known without
// acting; the target rules are those of the copy and the deletion.
bool Sweeper::Preview(Level& level, const char* name, const os::FileInfo& info, DestState dest) {
    auto ask = [](int8_t& cached, const os::Dir& dir) {
        if (cached < 0) cached = dir.Writable();
        return cached == 1;
    };
    const bool deletable = os::MayDelete(info) && ask(level.writable, level.dir);
    const std::string source = folder_ + name;
    if (destRoot_.empty()) {
        if (deletable) preview_->WouldAct("delete", source, {});
        return deletable;
    }
    const bool copyable =
        info.kind == os::Kind::File &&
        (dest == DestState::WouldCreate ||
         (dest == DestState::Open && ask(level.destWritable, level.destDir) &&
          os::TargetRefusal(level.destDir, name, info) == 0));
    if (!copyable || (!copyOnly_ && !deletable)) return false;
    preview_->WouldAct(copyOnly_ ? "copy" : "move", source, DestText(level) + name);
    return true;
}

// True when the file was moved, or copied and queued for deletion.
bool Sweeper::Move(Level& level, const char* name, const os::FileInfo& info) {
    // A write-protected source is copied and stays, as its deletion would fail.
    if (level.tryRename && info.kind == os::Kind::File && os::MayDelete(info)) {
        const os::Error err = os::MoveFile(level.dir, name, info, level.destDir);
        if (err == 0) {
            if (record_) Did("move", level, name, 0);
            return true;
        }
        // Any other refusal is left to the copy, which applies the same rules to the target
        // and fails or succeeds exactly as a copy and delete would.
        if (os::IsCrossDevice(err)) level.tryRename = false;
    }
    // A source written to during its copy keeps its new data: it stays, and so does the target.
    unsigned lost = 0;
    os::FileInfo made;
    os::Error err = 0;
    if (!Copy(level, name, info, os::Keep::Move, record_ ? &lost : nullptr, made, err)) {
        if (record_) Kept(record_->Left(SourceText(level, name), CopyReason(level, name, info, err)));
        return false;
    }
    if (!os::MayDelete(info)) {
        if (record_) {
            Did("copy", level, name, lost);
            if (!stopped_) Kept(record_->Left(SourceText(level, name), kWriteProtected));
        }
        return false;
    }
    level.pendingInfo.push_back(info);
    level.pendingCopy.push_back(made);
    level.pendingNames.append(name, std::strlen(name) + 1);
    if (record_) level.pendingLost.push_back(static_cast<unsigned char>(lost));
    if (level.pendingInfo.size() >= kBatch) Flush(level);
    return true;
}

// Removes a copy whose source could not be deleted after all, if it is still that copy.
void Sweeper::Discard(Level& level, const char* name, const os::FileInfo& copy) {
    os::FileInfo there;
    if (level.destDir.InfoAt(name, false, there, nullptr) && there.SameFile(copy))
        os::DeleteFile(level.destDir, name, there);
}

void Sweeper::Flush(Level& level) {
    if (level.pendingInfo.empty()) return;
    // No source is deleted before its copy is on stable storage.
    const os::Error synced = stopped_ ? 0 : level.destDir.SyncFileSystem();
    const char* name = level.pendingNames.c_str();
    for (size_t i = 0; i < level.pendingInfo.size(); ++i, name += std::strlen(name) + 1) {
        // A record that could not be written deletes nothing more: its copies stay beside them.
        if (stopped_) {
            ++tally_.left;
            continue;
        }
        const os::FileInfo& copied = level.pendingInfo[i];
        // Of a file with several names, each removal moves the others' change time: what is
        // expected is the file as copied, as the run's own removals have left it since.
        const auto several = copied.links >= 2 ? copies_.find(IdOf(copied)) : copies_.end();
        os::FileInfo after;
        os::Error err = synced;
        // Written to since it was copied? Then its new data lives only here. Open for writing
        // (a lease refused)? Then it is being written, and its copy is already out of date.
        if (err == 0)
            err = os::DeleteCopied(level.dir, name, several != copies_.end() ? several->second.source : copied,
                                   several != copies_.end() ? &after : nullptr);
        const bool deleted = err == 0;
        if (deleted && several != copies_.end()) several->second.source.ctime = after.ctime;
        if (os::IsInUse(err)) Discard(level, name, level.pendingCopy[i]);
        if (!deleted) ++tally_.left;
        if (!record_) continue;
        if (os::IsInUse(err)) {
            Kept(record_->Left(SourceText(level, name), kInUse));
            continue;
        }
        Did(deleted ? "move" : "copy", level, name, level.pendingLost[i]);
        if (deleted || stopped_) continue;
        const std::string reason = synced != 0            ? kCopyFailed + os::ErrorText(synced)
                                   : os::IsSourceChanged(err) ? std::string(kChangedBeforeDelete)
                                   : os::IsNotFound(err)      ? std::string(kGone)
                                                              : DeleteReason(copied, err);
        Kept(record_->Left(SourceText(level, name), reason));
    }
    level.pendingInfo.clear();
    level.pendingCopy.clear();
    level.pendingNames.clear();
    level.pendingLost.clear();
}

}  // namespace

void SweepFolder(const std::string& SourceRoot, const std::string& DestRoot,
                 const std::string& Folder, DateValue Cutoff, const std::string& Extensions,
                 bool OlderThan, bool CopyOnly, std::string& Result, SweepWindow& Window,
                 SweepTally* Tally, SweepPreview* Preview, SweepRecord* Record) {
    SweepTally scratch;
    Sweeper sweeper(SourceRoot, DestRoot, Cutoff, Extensions, OlderThan, CopyOnly, Window,
                    Tally ? *Tally : scratch, Preview, Record);
    sweeper.Run(Folder, Result);
    if (Tally) Tally->folder = nullptr;
}

uint64_t FolderComparisons() { return g_comparisons; }
