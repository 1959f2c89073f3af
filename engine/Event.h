// What a run does or leaves, as values: every action, every file left, every folder made,
// removed, not read or not entered is one Event, handed to the run's sinks (the preview's list,
// the record, and whatever else watches a run). A new output is a new EventSink; no walk or
// action code changes for it.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "os.h"

// What a run does with each file it selects. Nothing: a run without a destination that must
// not delete (copy-only with nothing to copy to): the files are selected and counted, untouched.
// Trash: what a delete would remove goes to the runner's trash (/trash). Restore: an undo puts
// a file back out of the trash.
enum class SweepAction : uint8_t { Delete, Move, Copy, Nothing, Trash, Restore };

// The word a preview's or a record's line gives an action: "delete", "move", "copy", "trash",
// "restore".
const char* ActionWord(SweepAction action);

enum class EventKind : uint8_t {
    Created,  // a destination folder made ("created"; in a preview "would create")
    Removed,  // a folder the run emptied, removed with /rmdirs ("removed"; "would remove")
    Acted,    // a file moved, copied or deleted (the action's word)
    Left,     // a selected file left as it was; after an Acted event, what the file did not keep
    Unread,   // a folder not read in full ("unread")
    Skipped,  // a folder or link to one not entered ("skipped")
    Replaced, // with /trash, an existing target put in the trash before a move or copy replaced it
};

// Why something was not done, or not done whole. Each has one text (ReasonText), the record's
// words, and one code for machines (ReasonCode).
enum class Reason : uint8_t {
    None,
    WriteProtected,       // the source is write-protected
    TargetProtected,      // an existing target is write-protected
    TargetFolder,         // a folder stands where the target would go
    TargetItself,         // the target is the source itself
    TargetOtherUser,      // an existing target belongs to another user
    InUse,                // someone has the file open for writing
    NotMade,              // the destination folder could not be made (error or note says why)
    NotRegular,           // a link that is not to a folder, which only a delete acts on
    ThroughLink,          // the destination folder is a link someone else could have made
    OwnedByOther,         // the destination folder belongs to someone else
    WrittenWhileCopied,   // the source changed during its copy
    ChangedBeforeDelete,  // a moved source changed before its deletion
    Gone,                 // the file or folder was gone when its turn came
    LinkNotFollowed,      // a link someone else could have made, or one that changed
    AlreadySwept,         // a link to a folder inside the tree, or one entered through another link
    Excluded,             // a folder an /exclude: pattern matches
    OtherFileSystem,      // a folder on another file system, with /xdev
    NotKept,              // after an action: attributes the copy could not keep (lost says which)
    CopyFailed,           // the copy failed, or could not be made durable (error says why)
    DeleteFailed,         // the deletion failed (error says why)
    CannotRead,           // the folder could not be opened or listed (error says why)
    NoTrash,              // no trash to be had on the file's file system (note or error says why)
    TrashFolder,          // a trash folder in the tree, not swept
    TargetExists,         // an undo: the place to put the file back is taken
    ChangedSinceRun,      // an undo: the file is not the one the run left there
    NotUndoable,          // an undo: a plain delete, or a line that tells too little
    ByHand,               // an undo: in the Recycle Bin, for its user to restore (note: its name there)
    UndoFailed,           // an undo: putting it back failed (error says why)
};

// One thing a run did or left. The texts are views of the walk's own: a sink that keeps an event
// beyond its call copies what it needs.
struct Event {
    EventKind kind = EventKind::Acted;
    bool preview = false;  // what the run would do: nothing was done
    SweepAction action = SweepAction::Nothing;  // for Acted, and for the NotKept after it
    // The entry's folder, with its separator, and its name. For a folder event (Created,
    // Removed, Unread, Skipped of a folder) the folder's whole text, separator included, and no name.
    std::string_view folder;
    std::string_view name;
    // Where a move or a copy put the file: the destination folder, with its separator.
    std::string_view toFolder;
    const os::FileInfo* facts = nullptr;  // the file as examined, where there is one; a folder made or removed
    // What an undo needs beyond that, for the record: the file where the action put it (a move's
    // or a copy's target, which a move across file systems makes anew), and its name in the trash.
    const os::FileInfo* result = nullptr;
    std::string_view trashed;
    const os::Timestamp* time = nullptr;  // the time its age was read from
    bool linked = false;                  // a copy or move that made a hard link of an earlier copy
    Reason reason = Reason::None;
    os::Error error;             // the system's error behind the reason, where there is one
    const char* note = nullptr;  // with NotMade: our words for why, instead of the system's
    unsigned lost = 0;           // with NotKept: the os::Lost bits of what was not kept
    uint64_t freed = 0;          // with Acted, in a run that frees space: the bytes it freed on disk

    std::string Path() const;
    std::string Target() const;  // empty when the file went nowhere
};

// The record's words for why: "write-protected", "copy failed: No space left on device".
std::string ReasonText(const Event& e);
// A fixed code for machines: "write_protected", "copy_failed".
const char* ReasonCode(Reason r);

struct RunStart;
struct RunReport;

// Hears a run's events. Sinks are called one event at a time, in the order the events happened
// (with several walks, in the order they were handed over), so each writes whole lines.
class EventSink {
public:
    virtual ~EventSink() = default;
    // Before anything is done; false stops the run before it starts, as a lost event does.
    virtual bool Started(const RunStart& start) {
        (void)start;
        return true;
    }
    // Each event, after what it tells has happened. False when the sink could not keep it: the
    // run then stops at once, so that nothing is done that a record would not show.
    virtual bool Take(const Event& e) = 0;
    // After the run, whatever its outcome, also for a run that did nothing (a brake, a lock).
    virtual bool Ended(const RunReport& report) {
        (void)report;
        return true;
    }
};

// The one receiver of a run's events. Walks at work at once hand it whole events; it hands each
// to every sink in turn, so no two lines are ever written into each other, and the walk that
// handed it over goes on only once every sink has it (a record stays true to its last line).
class RunEvents {
public:
    explicit RunEvents(std::vector<EventSink*> sinks) : sinks_(std::move(sinks)) {}
    // False once a sink could not keep an event: every walk then stops.
    bool Deliver(const Event& e);
    bool Empty() const { return sinks_.empty(); }

private:
    std::mutex mutex_;
    std::vector<EventSink*> sinks_;
    bool lost_ = false;
    // Several walks may each find missing a destination folder that a preview would make: it is
    // told once.
    std::set<std::string, std::less<>> wouldCreate_;
};
