// The walk of a run: folders, their handles and their parking, links and identities. It knows
// nothing of what is done to the files: it hands each entry it examined to a visitor, which
// answers whether the walk goes on. See "How the sweep walks" in SweepFolder.h.
#pragma once

#include <cstdint>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "SweepJob.h"
#include "os.h"

// One folder of the walk, from the start folder (depth 0) down to the one being listed.
struct WalkLevel {
    WalkLevel* parent = nullptr;
    os::Dir dir;            // closed while the level is parked
    os::FileInfo info;      // the folder's own facts: identity and owner
    size_t depth = 0;       // its index in the walk's stack
    size_t nameStart = 0;   // its name within the walker's folder text
    size_t textLen = 0;     // the folder text's length, trailing separator included
    int bias = 0;           // the zone bias, read once per folder
    int64_t place = 0;      // a parked level's listing place
    bool viaLink = false;   // entered through a link: its ".." is not its parent
    bool unread = false;    // counted already as a folder not read in full
    uint64_t entries = 0;   // entries its listing held, "." and ".." aside
};

// A folder's identity, as the walk's sets keep it.
using FolderId = std::pair<uint64_t, uint64_t>;
inline FolderId IdOf(const os::FileInfo& f) { return {f.dev, f.ino}; }
struct FolderIdHash {
    size_t operator()(const FolderId& id) const {
        return std::hash<uint64_t>()(id.second * 0x9E3779B97F4A7C15ull ^ id.first);
    }
};

// For tests: while set, every comparison of two folders' identities counts here. Unset, a walk
// pays one look at a pointer that never changes.
void CountFolderComparisons(std::atomic<uint64_t>* counter);

// The folder if it is the one known as `id`, else none.
os::Dir Checked(os::Dir dir, const os::FileInfo& id);

// Opens a closed folder of a chain of levels (the walk's source folders, or the destination
// folders that mirror them) again, from the nearest level above whose own is still open, or
// from the chain's first folder by its path, going down by name; each step must be the very
// folder it was. open(i) is level i's open folder, if any, id(i) its identity, name(i) its name.
template <class Open, class Id, class Name>
os::Dir ReachAgain(size_t depth, const std::string& first, Open open, Id id, Name name) {
    size_t from = depth;
    while (from > 0 && !open(from - 1).IsOpen()) --from;
    os::Dir dir;
    for (size_t i = from; i <= depth; ++i) {
        os::Dir next = i == 0 ? os::OpenRoot(first, nullptr, nullptr)
                              : (i == from ? open(i - 1) : dir).OpenThroughLink(name(i).c_str(), nullptr, nullptr);
        dir = Checked(std::move(next), id(i));
        if (!dir.IsOpen()) break;
    }
    return dir;
}

// What the walks of one run share when several of them sweep the tree at once: the handles they
// may hold, the folders entered through links, the folder no walk sweeps. A run of one walk has
// one of its own.
struct WalkShared {
    std::atomic<uint64_t> handles{0};           // handles every walk and visitor hold open
    std::atomic<uint64_t> budget{UINT64_MAX};   // how many they may
    std::atomic<uint64_t> looked{0};            // entries looked at, for the progress shown: in steps
    std::mutex mutex;                           // for what follows
    std::unordered_set<FolderId, FolderIdHash> linked;  // folders entered through links
    os::FileInfo avoid;                         // the destination root, not swept in the source
    bool haveAvoid = false;
    // Sets the budget from the handles the process may hold, for this many walks.
    void Fit(unsigned walks);
};

// How many walks a run that asks for `asked` may have at work: no more than the handles the
// process may hold leave room for, since a walk short of them would leave folders unread
// ("Too many open files") where fewer walks read them all. At least one.
unsigned WalksThatFit(unsigned asked);

// What a visitor hands over with a folder for the levels above it: its own side of them, opaque
// to the walk.
struct WalkHandover {
    virtual ~WalkHandover() = default;
};

// A folder handed from one walk to another: the folders above it, as a parked level of the walk
// knows them (facts and names), and the folder itself, opened relative to its parent and checked
// by the walk that met it. Of the folders above, those the visitor will need open again (the
// source folders whose destination folders are still to be made) go over opened again from the
// giver's handles, so that the walk taking them reopens by name nothing the giver had open.
struct WalkTask {
    std::vector<WalkLevel> above;  // from the start folder down; closed unless handed over open
    WalkLevel level;               // open
    std::string text;              // the folder's path text, with its separator
    size_t startLen = 0;           // the start folder's part of it
    std::unique_ptr<WalkHandover> visitor;  // the visitor's side of the folders above
};

// Where a walk gives away folders while other walks wait for work.
class WalkSplitter {
public:
    virtual ~WalkSplitter() = default;
    // Whether a walk waits for a folder to sweep: then the next folder entered is given away.
    virtual bool WantsWork() const = 0;
    virtual void Give(WalkTask task) = 0;
};

// What the walk does next, as its visitor answers.
enum class WalkAnswer : uint8_t { Continue, SkipFolder, Stop };

class WalkVisitor {
public:
    virtual ~WalkVisitor() = default;
    // A sub-folder of the level, or a link to one, before anything of it is opened or looked
    // at: false passes it by.
    virtual bool WantFolder(const WalkLevel& parent, const char* name) = 0;
    // A folder was entered; its entries come next. SkipFolder leaves it unlisted.
    virtual WalkAnswer Entered(WalkLevel& level) = 0;
    // An entry of the level that is not a folder to enter: a file, or a link to anything but a
    // folder. listed: its facts, where the listing (or the walk) has read them already.
    virtual WalkAnswer Entry(WalkLevel& level, const char* name, const os::FileInfo* listed) = 0;
    // The walk is done with the level, at the end of its listing or because it stops. True when
    // the folder is to be removed, if it is empty once the walk has closed it.
    virtual bool Leaving(WalkLevel& level) = 0;
    // A folder Leaving asked to remove is gone (or, when gone is false, stayed: not empty).
    virtual void Removed(WalkLevel& parent, const std::string& folder, bool gone) = 0;
    // The level is about to be parked: what the visitor holds open for it must close.
    virtual void Parking(WalkLevel& level) = 0;
    // A folder is given to another walk: the visitor adds its side of the levels above it, and
    // may open again (counted in the walk's handles) those of their folders the taker will need.
    virtual void Handing(WalkTask& task) { (void)task; }
    // A walk takes a folder another gave away, before anything of it is entered.
    virtual void Taking(WalkTask& task) { (void)task; }
    // Events for a record: a folder not read in full (err 0: gone), a link not followed.
    virtual void Unread(const std::string& folder, os::Error err) = 0;
    virtual void Skipped(const std::string& link, Reason reason) = 0;
    // True once the visitor cannot go on (its record lost a line): the walk ends at once.
    virtual bool Stopped() const = 0;
};

class Walker {
public:
    // window: null where the walk runs beside the window's thread, which then keeps the window
    // alive itself. splitter: where folders may be given to other walks (none: all are this one's).
    Walker(WalkVisitor& visitor, SweepWindow* window, SweepTally& tally, WalkShared& shared,
           WalkSplitter* splitter = nullptr);

    // Walks from `start`, reached as a run's root is. False when it is not there, with why;
    // a start that exists but cannot be read is a folder not read, and the answer is true.
    bool Walk(const std::string& start, os::Error& err, std::string& why);
    // Walks a folder another walk gave away, down to the end of what lies below it.
    void Walk(WalkTask task);

    // What the visitor may ask of the walk.
    const std::string& Text() const { return folder_; }  // the folder being listed, separator included
    std::string Text(const WalkLevel& level, const char* name) const { return folder_.substr(0, level.textLen) + name; }
    std::string Name(const WalkLevel& level) const {
        return folder_.substr(level.nameStart, level.textLen - 1 - level.nameStart);
    }
    // The level's path below the start folder, with its separator ("" for the start).
    std::string Below(const WalkLevel& level) const { return folder_.substr(startLen_, level.textLen - startLen_); }
    std::string_view BelowView(const WalkLevel& level) const {
        return std::string_view(folder_).substr(startLen_, level.textLen - startLen_);
    }
    WalkLevel& Level(size_t depth) { return levels_[depth]; }
    bool Parked(const WalkLevel& level) const { return level.depth < firstOpen_; }
    // Before the visitor opens a handle for the level at `keep` (none at or below it is parked).
    void MakeRoom(size_t keep);
    // The visitor's handles, which share the walk's budget.
    void Count(int64_t opened) { shared_.handles.fetch_add(static_cast<uint64_t>(opened), std::memory_order_relaxed); }
    // For handles that outlive the visitor's levels: counted here, and given back by their closer.
    std::atomic<uint64_t>& Handles() { return shared_.handles; }
    uint64_t Budget() const { return shared_.budget.load(std::memory_order_relaxed); }
    // A parked level's source folder, reached again for the call that needs it.
    os::Dir Reach(const WalkLevel& level);
    // A folder the walk does not sweep when it meets it (the destination root in the source).
    void Avoid(const os::FileInfo& folder) {
        std::lock_guard<std::mutex> hold(shared_.mutex);
        shared_.avoid = folder;
        shared_.haveAvoid = true;
    }
    // Every folder that could not be read in full passes here, once.
    void Unread(WalkLevel* level, const char* child, os::Error err);

private:
    enum class Step { Next, Entered, Stop };
    void Loop();
    void Moment(void (SweepWindow::*moment)()) {
        if (window_) (window_->*moment)();
    }
    void Leave(bool resume);
    Step Visit(WalkLevel& level, const os::Entry& e);
    Step Descend(WalkLevel& parent, const char* name, bool isLink, const os::FileInfo* target);
    Step Enter(WalkLevel& parent, const char* name, os::Dir dir, const os::FileInfo& info, bool isLink);
    bool Squeeze(size_t keep);
    bool InsideTree(const os::Dir& dir, const os::FileInfo& info) const;
    void Park(WalkLevel& level);
    void Resume(WalkLevel& level, const WalkLevel& child);
    void Skipped(const char* name, Reason reason) { visitor_.Skipped(folder_ + name, reason); }

    struct IdEqual {
        bool operator()(const FolderId& a, const FolderId& b) const;
    };
    using IdSet = std::unordered_set<FolderId, FolderIdHash, IdEqual>;

    WalkVisitor& visitor_;
    SweepWindow* const window_;
    SweepTally& tally_;
    WalkShared& shared_;
    WalkSplitter* const splitter_;
    std::deque<WalkLevel> levels_;  // the open folders from the start folder down; references stay valid
    std::string folder_;            // the folder being listed, as a text with its trailing separator
    size_t startLen_ = 0;
    size_t startDepth_ = 0;         // the walk ends when it leaves the level at this depth
    size_t firstOpen_ = 0;          // levels below this index are parked
    uint64_t unpublished_ = 0;      // entries looked at, not counted in shared_.looked yet
    IdSet onPath_;   // the folders from the start folder down to the one being listed
};
