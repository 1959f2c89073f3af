// How the sweep walks.
//
// Each level of the walk holds its source folder open and reaches everything in it relative to
// that handle: entries are examined, sub-folders entered and files deleted or renamed through
// the folder that was listed, never by resolving a whole path again. So a folder swapped for a
// link while we look at it cannot send a delete outside the tree, and trees deeper than the
// system's path limit work. Memory grows with the depth of the tree, never with its width: one
// listing pass per folder, no list of entries, nothing sorted.
//
// The destination mirrors the source level by level and is opened (created when missing) only
// when a selected file needs it. A move tries a rename first and copies only when the two
// folders are on different file systems. Sources whose copies crossed file systems are deleted
// in batches, after one flush of the destination file system has made the batch durable.
#include "SweepFolder.h"

#include <cstring>
#include <deque>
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
    bool tryRename = true;  // cleared once a rename has crossed file systems
    int8_t writable = -1;   // a preview's answers, once per folder: may we delete here,
    int8_t destWritable = -1;  // and write into the destination folder; -1 not asked yet
    // Sources copied to another file system, deleted once their copies are durable.
    std::vector<os::FileInfo> pendingInfo;
    std::string pendingNames;  // NUL-separated, in the same order
};

// One flush per batch: on a disk, 256 files per flush cost about as much as no flush at all.
constexpr unsigned kBatch = 256;

bool IsDots(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// The change time is compared too: a rewrite that keeps the size and puts the modification
// time back (rsync -t --inplace, tar -x) still moves it.
bool SameContents(const os::FileInfo& a, const os::FileInfo& b) {
    return a.SameFile(b) && a.size == b.size && a.mtime.sec == b.mtime.sec &&
           a.mtime.nsec == b.mtime.nsec && a.ctime.sec == b.ctime.sec && a.ctime.nsec == b.ctime.nsec;
}

class Sweeper {
public:
    Sweeper(const std::string& sourceRoot, const std::string& destRoot, DateValue cutoff,
            const std::string& extensions, bool olderThan, bool copyOnly, SweepWindow& window,
            SweepTally& tally, SweepPreview* preview)
        : sourceRoot_(sourceRoot),
          destRoot_(destRoot),
          cutoff_(cutoff),
          extensions_(extensions),
          olderThan_(olderThan),
          copyOnly_(copyOnly),
          window_(window),
          tally_(tally),
          preview_(preview),
          user_(os::CurrentUser()) {}

    void Run(const std::string& folder, std::string& result);

private:
    enum class Step { Next, Entered, Stop };
    void Walk();
    void Leave();
    Step Visit(Level& level, const os::Entry& e);
    Step Descend(Level& parent, const char* name, bool isLink, const os::FileInfo* target);
    bool Act(Level& level, const char* name, const os::FileInfo& info);
    bool Move(Level& level, const char* name, const os::FileInfo& info);
    DestState Destination(Level& level);
    DestState PreviewRoot(const std::string& target);
    bool Preview(Level& level, const char* name, const os::FileInfo& info, DestState dest);
    std::string DestText(const Level& level) const {
        return destRoot_ + rel0_ + folder_.substr(startLen_, level.textLen - startLen_);
    }
    void Flush(Level& level);
    Step Fail(const std::string& text) {
        result_ = text;
        return Step::Stop;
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
    const uint32_t user_;

    std::deque<Level> levels_;  // the open folders from the start folder down; references stay valid
    std::string folder_;  // the folder being swept, as a text with its trailing separator
    std::string rel0_;    // the start folder's path below the source root
    size_t startLen_ = 0; // the start folder's text length
    bool haveDestId_ = false;
    os::FileInfo destId_;  // the destination root, which the walk must not sweep again
    std::string result_ = kResultOK;
    struct IdHash {
        size_t operator()(const std::pair<uint64_t, uint64_t>& id) const {
            return std::hash<uint64_t>()(id.second * 0x9E3779B97F4A7C15ull ^ id.first);
        }
    };
    std::unordered_set<std::pair<uint64_t, uint64_t>, IdHash> linked_;  // folders entered through links

    // Links and folders below the roots are followed or used only when they belong to us or
    // to root: no one else could have put them there.
    bool Trusted(uint32_t owner) const { return owner == user_ || owner == 0; }
    DestState OpenMirror(Level& level, const os::Dir& parentDir, const char* name);
};

void Sweeper::Run(const std::string& folder, std::string& result) {
    result = kResultOK;
    if (!DirExists(folder)) {
        result = kResultNoDirectory;
        return;
    }
    window_.RepaintWindow();
    folder_ = folder;
    NormaliseFolder(folder_);
    Level& root = levels_.emplace_back();
    root.dir = os::Dir::Open(folder_, nullptr);
    if (!root.dir.IsOpen() || !root.dir.Info(root.info, nullptr)) return;
    TextAfter(folder_, sourceRoot_, rel0_);
    if (!destRoot_.empty()) haveDestId_ = os::InfoPath(destRoot_, true, destId_, nullptr);
    root.textLen = startLen_ = folder_.size();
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
        if (!level.dir.Next(e)) {
            Leave();
            // The parent's entry for this folder is done now.
            if (!levels_.empty()) window_.ProcessMessages();
            continue;
        }
        const Step step = Visit(level, e);
        if (step == Step::Stop) {
            // The first error ends the walk at once, at every level.
            while (!levels_.empty()) Leave();
            return;
        }
        if (step == Step::Next) window_.ProcessMessages();
    }
}

void Sweeper::Leave() {
    Level& level = levels_.back();
    Flush(level);
    if (level.parent) folder_.resize(level.nameStart);
    levels_.pop_back();
}

Sweeper::Step Sweeper::Visit(Level& level, const os::Entry& e) {
    const char* name = e.name;
    if (IsDots(name)) return Step::Next;
    os::FileInfo info;
    bool haveInfo = false;
    os::Kind kind = e.kind;
    if (kind == os::Kind::Unknown) {
        // The listing did not say what it is; gone since it was listed: nothing to act on.
        if (!level.dir.InfoAt(name, false, info, nullptr)) return Step::Next;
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
    if (!haveInfo && !level.dir.InfoAt(name, false, info, nullptr)) return Step::Next;
    if (info.kind == os::Kind::Special || info.kind == os::Kind::Folder) return Step::Next;
    if (!AgeSelected(FileTimeToLocalDate(os::ToFileTime(info.mtime), level.bias), cutoff_, olderThan_))
        return Step::Next;
    if (!Act(level, name, info)) return Step::Stop;
    window_.FlipBusy();
    return Step::Next;
}

Sweeper::Step Sweeper::Descend(Level& parent, const char* name, bool isLink, const os::FileInfo* target) {
    os::Error err = 0;
    os::Dir dir = parent.dir.OpenChild(name, isLink, &err);
    if (!dir.IsOpen() && !isLink) {
        os::FileInfo now;
        if (parent.dir.InfoAt(name, false, now, nullptr) && now.kind == os::Kind::Link) {
            // Replaced by a link since it was listed: judge it as the link it now is.
            os::FileInfo t;
            if (parent.dir.InfoAt(name, true, t, nullptr) && t.kind == os::Kind::Folder)
                return Descend(parent, name, true, &t);
            return Fail(kResultNoDirectory);
        }
        if (os::IsNotFound(err)) return Fail(kResultNoDirectory);
        window_.RepaintWindow();  // it exists, but cannot be listed: nothing in it is touched
        return Step::Next;
    }
    if (isLink) {
        os::FileInfo link;
        if (!parent.dir.InfoAt(name, false, link, nullptr)) return Fail(kResultNoDirectory);
        // Anyone who may write somewhere in the tree can make a folder of their own and put a
        // link in it: only links no one else could have made are followed. The files behind any
        // other link are not this run's.
        if (!Trusted(link.owner)) {
            window_.RepaintWindow();
            return Step::Next;
        }
        if (!dir.IsOpen()) return Fail(kResultNoDirectory);
    }

    os::FileInfo info;
    if (!dir.Info(info, nullptr)) return Fail(kResultNoDirectory);
    window_.RepaintWindow();
    // A link swapped between our look and the open, a link back to a folder that is being swept
    // already, and our own destination are not swept.
    if (target && !info.SameFile(*target)) return Step::Next;
    for (const Level* p = &parent; p; p = p->parent)
        if (p->info.SameFile(info)) return Step::Next;
    if (haveDestId_ && info.SameFile(destId_)) return Step::Next;
    // Links can reach one folder by many paths (forty folders each linking twice to the next
    // make 2^40): a folder is entered through a link only once per run.
    if (isLink && !linked_.insert({info.dev, info.ino}).second) return Step::Next;

    Level& level = levels_.emplace_back();
    level.parent = &parent;
    level.dir = std::move(dir);
    level.info = info;
    level.nameStart = folder_.size();
    folder_.append(name);
    folder_.push_back(os::kSep);
    level.textLen = folder_.size();
    level.bias = CurrentBias();
    return Step::Entered;
}

DestState Sweeper::Destination(Level& level) {
    if (level.dest != DestState::Unknown) return level.dest;
    os::Error err = 0;
    if (!level.parent) {
        const std::string target = destRoot_ + rel0_;
        if (!DirExists(target)) {
            if (preview_) return level.dest = PreviewRoot(target);
            MakeDirs(target);
        }
        if (!DirExists(target)) return level.dest = DestState::CantCreate;
        level.destDir = os::Dir::Open(target, &err);
        if (!haveDestId_) haveDestId_ = os::InfoPath(destRoot_, true, destId_, nullptr);
    } else {
        const DestState up = Destination(*level.parent);
        if (up == DestState::WouldCreate) preview_->WouldCreate(DestText(level));
        if (up != DestState::Open) return level.dest = up;
        const std::string name = folder_.substr(level.nameStart, level.textLen - 1 - level.nameStart);
        return level.dest = OpenMirror(level, level.parent->destDir, name.c_str());
    }
    return level.dest = level.destDir.IsOpen() ? DestState::Open : DestState::Unusable;
}

// The destination folder that mirrors a source folder, opened relative to its parent without
// following a link, so that nothing swapped in during the run can redirect a copy. Another
// user's link in its place, or another user's folder, makes it unusable: the files meant for it
// stay where they are. Made when missing, private until it has the source folder's owner and mode.
DestState Sweeper::OpenMirror(Level& level, const os::Dir& parentDir, const char* name) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        os::Error err = 0;
        level.destDir = parentDir.OpenChild(name, false, &err);
        if (level.destDir.IsOpen()) {
            os::FileInfo here;
            if (!level.destDir.Info(here, nullptr)) return DestState::Unusable;
            return Trusted(here.owner) || here.owner == level.info.owner ? DestState::Open
                                                                         : DestState::Unusable;
        }
        os::FileInfo inWay;
        if (parentDir.InfoAt(name, false, inWay, nullptr)) {
            if (inWay.kind == os::Kind::Folder) return DestState::Unusable;  // may not be opened
            if (inWay.kind != os::Kind::Link) return DestState::CantCreate;  // a file in the way
            if (!Trusted(inWay.owner)) return DestState::Unusable;
            // A link no one else could have made is followed, and must still be that link, and
            // lead where it led, once the folder behind it is open.
            level.destDir = parentDir.OpenChild(name, true, &err);
            if (!level.destDir.IsOpen()) return os::IsNotFound(err) ? DestState::CantCreate : DestState::Unusable;
            os::FileInfo now, behind, opened;
            if (!parentDir.InfoAt(name, false, now, nullptr) || now.kind != os::Kind::Link ||
                !Trusted(now.owner) || !parentDir.InfoAt(name, true, behind, nullptr) ||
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
        level.destDir = parentDir.MakeChildLike(name, level.dir, copyOnly_ ? os::Keep::Copy : os::Keep::Move, &err);
        if (level.destDir.IsOpen()) return DestState::Open;
        // Someone made it between our look and our mkdir: judge what is there now, once.
        if (!os::IsAlreadyThere(err)) break;
    }
    return DestState::CantCreate;
}

// Whether the real run could make the destination root: it can when its nearest existing
// level is a folder, and cannot when something else stands in the way.
DestState Sweeper::PreviewRoot(const std::string& target) {
    std::string path = target;
    for (;;) {
        if (path.size() > 1 && path.back() == os::kSep) path.pop_back();
        os::FileInfo info;
        if (DirExists(path)) break;
        if (os::InfoPath(path, true, info, nullptr)) return DestState::CantCreate;
        const size_t last = path.find_last_of(os::kLevelStops);
        if (last == std::string::npos) break;  // relative: below the current folder
        path.resize(last + 1);
    }
    std::string shown = target;
    NormaliseFolder(shown);
    preview_->WouldCreate(shown);
    return DestState::WouldCreate;
}

bool Sweeper::Act(Level& level, const char* name, const os::FileInfo& info) {
    ++tally_.selected;
    bool done = false;
    if (destRoot_.empty()) {
        done = copyOnly_ || (preview_ ? Preview(level, name, info, DestState::Unknown)
                                      : os::DeleteFile(level.dir, name, info) == 0);
    } else {
        const DestState dest = Destination(level);
        if (dest == DestState::CantCreate) {
            result_ = kResultNoDestination;
            return false;
        }
        // A folder that exists but cannot be opened fails its copies, silently.
        if (preview_)
            done = Preview(level, name, info, dest);
        else if (dest == DestState::Open)
            done = copyOnly_ ? os::CopyFile(level.dir, name, info, level.destDir, os::Keep::Copy) == 0
                             : Move(level, name, info);
    }
    if (!done) ++tally_.left;
    return true;
}

// Reports the action when the real run would succeed with it, as far as can be known without
// acting; the target rules are those of the copy and the deletion.
bool Sweeper::Preview(Level& level, const char* name, const os::FileInfo& info, DestState dest) {
    auto ask = [](int8_t& cached, const os::Dir& dir) {
        if (cached < 0) cached = dir.Writable();
        return cached == 1;
    };
    const bool deletable = (info.kind == os::Kind::Link || !info.WriteProtected()) && ask(level.writable, level.dir);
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
    if (level.tryRename && info.kind == os::Kind::File && !info.WriteProtected()) {
        const os::Error err = os::MoveFile(level.dir, name, info, level.destDir);
        if (err == 0) return true;
        // Any other refusal is left to the copy, which applies the same rules to the target
        // and fails or succeeds exactly as a copy and delete would.
        if (os::IsCrossDevice(err)) level.tryRename = false;
    }
    // A source written to during its copy keeps its new data: it stays, and so does the target.
    if (os::CopyFile(level.dir, name, info, level.destDir, os::Keep::Move) != 0 || info.WriteProtected())
        return false;
    level.pendingInfo.push_back(info);
    level.pendingNames.append(name, std::strlen(name) + 1);
    if (level.pendingInfo.size() >= kBatch) Flush(level);
    return true;
}

void Sweeper::Flush(Level& level) {
    if (level.pendingInfo.empty()) return;
    // No source is deleted before its copy is on stable storage.
    const bool durable = level.destDir.SyncFileSystem() == 0;
    const char* name = level.pendingNames.c_str();
    for (const os::FileInfo& copied : level.pendingInfo) {
        os::FileInfo now;
        // Written to since it was copied? Then its new data lives only here.
        if (!durable || !level.dir.InfoAt(name, false, now, nullptr) || !SameContents(now, copied) ||
            os::DeleteFile(level.dir, name, now) != 0)
            ++tally_.left;
        name += std::strlen(name) + 1;
    }
    level.pendingInfo.clear();
    level.pendingNames.clear();
}

}  // namespace

void SweepFolder(const std::string& SourceRoot, const std::string& DestRoot,
                 const std::string& Folder, DateValue Cutoff, const std::string& Extensions,
                 bool OlderThan, bool CopyOnly, std::string& Result, SweepWindow& Window,
                 SweepTally* Tally, SweepPreview* Preview) {
    SweepTally scratch;
    Sweeper sweeper(SourceRoot, DestRoot, Cutoff, Extensions, OlderThan, CopyOnly, Window,
                    Tally ? *Tally : scratch, Preview);
    sweeper.Run(Folder, Result);
}
