// What a run does to each file the walk hands it: the selection, then the delete, move or copy,
// the destination folders that mirror the source, the batches of sources deleted after one
// flush, and the lines of a preview or a record. It knows the tree only as the walk shows it.
#pragma once

#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Keep.h"
#include "Retention.h"
#include "Selection.h"
#include "Space.h"
#include "SweepJob.h"
#include "Walk.h"
#include "os.h"

// The first copy made of a file with several names: its other names become links of it.
struct FirstCopy {
    bool copying = true;  // claimed by the walk making it: the others wait for it
    os::FileInfo source;  // the source as copied; its change time follows the run's own removals
    os::FileInfo copy;
    std::shared_ptr<const os::Dir> folder;  // the destination folder it is in; null: no handle spared
    os::FileInfo folderId;                   // that folder's identity
    std::string name;
};

// What the actions of one run share when several walks act at once; a run of one walk has one
// of its own.
struct ActShared {
    std::atomic<bool> stop{false};  // a record lost a line, a root failed, the brake: all walks end
    RunEvents* events = nullptr;    // the run's sinks; none when nobody listens
    std::atomic<uint64_t> acts{0};  // files acted on, against the brake
    std::atomic<uint64_t> actBytes{0};  // and their lengths, against a brake by bytes
    std::atomic<uint64_t> copied{0};  // bytes copied, for the progress shown
    // Set by the walk of the start folder before any folder is given away.
    std::string rel0;               // the start folder's path below the source root
    uint64_t rootDevice = 0;
    std::mutex mutex;               // for what follows
    // Files with several names that this run copied, by the source's identity, so that their
    // other names arrive as links of one copy. Only such files are kept here.
    std::unordered_map<FolderId, FirstCopy, FolderIdHash> copies;
    std::condition_variable copyDone;     // a claimed first copy is made, or failed
    std::atomic<bool> anyCopies{false};   // whether the map holds anything: until then no look costs the lock
    std::atomic<uint64_t> linkables{0};   // destination folders the map holds open
    os::Dir destRoot;  // the destination root, once a walk has opened it
    // With /trash: the trash of each file system met, found once, by device; the trash folders
    // found, which the walk passes by; and the absolute paths of the start folder and of the
    // destination folder that mirrors it, for what the trash records of each file.
    struct TrashSlot {
        os::Trash trash;
        os::Error err;
        std::string why;
    };
    std::unordered_map<uint64_t, std::unique_ptr<TrashSlot>> trashes;
    std::vector<os::FileInfo> trashFolders;
    std::string startPath, destPath;
};

class Actor : public WalkVisitor {
public:
    // window: null where the actions run beside the window's thread.
    Actor(const SweepJob& job, SweepWindow* window, SweepTally& tally, ActShared& shared);
    ~Actor() override;
    // The walk this run's folders come from; set before it starts.
    void Attach(Walker& walker) { walker_ = &walker; }
    SweepOutcome Outcome() const { return outcome_; }

    bool WantFolder(const WalkLevel& parent, const char* name) override;
    WalkAnswer Entered(WalkLevel& level) override;
    WalkAnswer Entry(WalkLevel& level, const char* name, const os::FileInfo* listed) override;
    bool Leaving(WalkLevel& level) override;
    void Removed(WalkLevel& parent, const std::string& folder, bool gone) override;
    void Parking(WalkLevel& level) override;
    void Handing(WalkTask& task) override;
    void Taking(WalkTask& task) override;
    void Unread(const std::string& folder, os::Error err) override;
    void Skipped(const std::string& link, Reason reason) override;
    bool Stopped() const override { return stopped_ || tally_.braked || shared_.stop.load(std::memory_order_relaxed); }

private:
    enum class DestState : uint8_t { Unknown, Open, Unusable, CantCreate, WouldCreate };

    // The destination side of one level of the walk, and its batch.
    // What is known of a level's destination folder, without its handle: what a folder given
    // away takes along of the levels above it.
    struct DestFacts {
        DestState state = DestState::Unknown;
        os::FileInfo info;  // the destination folder's identity, noted when it is opened
        // For a record: why the destination is unusable, or when None the system's error.
        Reason why = Reason::None;
        const char* note = nullptr;  // with "not made": our words for why, instead of the system's
        os::Error err;
        bool tryRename = true;       // cleared once a rename has crossed file systems
        int8_t writable = -1;        // a preview's answers, once per folder: may we delete here,
        int8_t destWritable = -1;    // and write into the destination folder; -1 not asked yet
    };
    struct DestLevel : DestFacts {
        os::Dir dir;
        // Sources copied to another file system, deleted once their copies are durable, and the
        // copies, thrown away again if their source turns out to be in use.
        std::vector<os::FileInfo> pendingInfo;
        std::vector<os::FileInfo> pendingCopy;
        std::string pendingNames;  // NUL-separated, in the same order
        std::vector<unsigned char> pendingLost;  // with a record: what each copy did not keep
        std::string rel;  // the folder's path below the source root, when the start is below it
        PerOwner<Retention> kept;  // the files the folder keeps so far, each owner's apart where it must
        int8_t byOwner = -1;       // whether they are kept per owner here; -1 not asked yet
        uint64_t gone = 0;  // entries the run took out of the folder: files, and emptied folders
        std::shared_ptr<const os::Dir> linkable;  // the folder again, for the first copies made in it
        bool aside = false;  // the source folder's folder for names taken aside is counted
    };

    // The destination side of the levels above a folder given away.
    struct Handover : WalkHandover {
        std::vector<DestLevel> levels;
    };

    // Whether anyone hears the events: without sinks, what only they need is not worked out.
    bool Listening() const { return shared_.events != nullptr; }
    bool Emit(const Event& e);
    bool FolderEvent(EventKind kind, std::string_view folder, Reason reason = Reason::None, os::Error err = {});
    bool FileEvent(EventKind kind, const WalkLevel& level, const char* name, const os::FileInfo& info, Reason reason,
                   os::Error err = {});
    Event LeftEvent(std::string_view folder, const char* name, const os::FileInfo& info) const;
    bool LeftForDest(const WalkLevel& level, const char* name, const os::FileInfo& info, const DestLevel& d);
    // Keeps a sink's answer: the first false stops the walk, and every other.
    bool Kept(bool written) {
        if (!written) Stop(stopped_);
        return written;
    }
    void Stop(bool& why) {
        why = true;
        shared_.stop = true;
    }
    WalkAnswer Selected(WalkLevel& level, const char* name, const os::FileInfo& info);
    bool Act(WalkLevel& level, const char* name, const os::FileInfo& info);
    bool Move(WalkLevel& level, const char* name, const os::FileInfo& info);
    bool Copy(WalkLevel& level, const char* name, const os::FileInfo& info, os::Keep keep, unsigned* lost,
              os::FileInfo& made, os::Error& err);
    bool LinkToFirstCopy(const WalkLevel& level, const char* name, const FirstCopy& first);
    bool Preview(WalkLevel& level, const char* name, const os::FileInfo& info, DestState dest);
    void Would(SweepAction action, const WalkLevel& level, const char* name, const os::FileInfo& info);
    void Flush(WalkLevel& level);
    void Discard(DestLevel& d, const char* name, const os::FileInfo& copy);
    void Did(SweepAction action, const WalkLevel& level, const char* name, const os::FileInfo& info, unsigned lost,
             const os::FileInfo* result = nullptr, std::string_view trashed = {});
    bool Trash(WalkLevel& level, const char* name, const os::FileInfo& info);
    bool TrashTarget(WalkLevel& level, const char* name, const os::FileInfo& info, std::string& trashed,
                     os::FileInfo& there);
    void PutBack(WalkLevel& level, const char* name, const std::string& trashed, const os::FileInfo& there);
    const ActShared::TrashSlot& TrashFor(const os::Dir& near, uint64_t dev);
    bool LeftTrash(const WalkLevel& level, const char* name, const os::FileInfo& info, os::Error err,
                   const ActShared::TrashSlot& slot);
    Reason CopyReason(const WalkLevel& level, const char* name, const os::FileInfo& info, os::Error err) const;

    std::shared_ptr<const os::Dir> Linkable(DestLevel& d);
    DestState Destination(WalkLevel& level);
    DestState Resolve(WalkLevel& level);
    DestState RootDestination(WalkLevel& level);
    DestState OpenMirror(WalkLevel& level, DestLevel& d, const os::Dir& parentDir, const char* name);
    os::Dir ReachDest(const WalkLevel& level);
    void CloseDest(DestLevel& d);
    void Aside(WalkLevel& level);
    void NoAside(DestLevel& d);
    // The level's path below the source root, with its separator, for the patterns: a view of
    // the walk's own text unless the walk started below the root.
    std::string_view RelOf(const WalkLevel& level) {
        if (shared_.rel0.empty()) return walker_->BelowView(level);
        std::string& rel = levels_[level.depth].rel;
        if (rel.empty()) rel = shared_.rel0 + walker_->Below(level);
        return rel;
    }
    std::string DestText(const WalkLevel& level) const { return dest_ + shared_.rel0 + walker_->Below(level); }
    os::Keep Keeps() const { return copyOnly_ ? os::Keep::Copy : os::Keep::Move; }

    const SweepJob& job_;
    const std::string& dest_;
    const bool copyOnly_;
    const Selection selection_;
    const KeepRules keep_;
    std::vector<Retained> released_;  // what a folder's keep let go of, for the file just offered
    // A run that frees space: its counting, and what the file being acted on frees.
    SpaceRun* const space_;
    SpaceBatch batch_;
    uint64_t freeing_ = 0;
    SweepWindow* const window_;
    SweepTally& tally_;
    ActShared& shared_;
    const bool preview_;
    Walker* walker_ = nullptr;
    bool stopped_ = false;  // the record could not keep an event
    os::FileInfo removing_;  // the folder Leaving last asked to remove, for its event
    SweepOutcome outcome_ = SweepOutcome::OK;
    std::deque<DestLevel> levels_;  // one for each level of the walk, by depth
};
