/*
 * Turns a run's events into words and hands them to the sinks. ActionWord names an action, Path
 * and Target join a folder's text with the entry's name, and ReasonText looks a reason up in a
 * fixed table, then appends the system's error, a note or the names of lost attributes.
 * RunEvents::Deliver holds one lock while it passes each event to every sink in turn. Once any
 * sink refuses an event, every later one is refused.
 */
#include "Event.h"

#include <utility>

// Delete and Nothing both fall through to "delete", as does any value the switch does not name.
const char* ActionWord(SweepAction action) {
    switch (action) {
    case SweepAction::Move: return "move";
    case SweepAction::Copy: return "copy";
    case SweepAction::Trash: return "trash";
    case SweepAction::Restore: return "restore";
    case SweepAction::Delete:
    case SweepAction::Nothing: break;
    }
    return "delete";
}

std::string Event::Path() const {
    std::string path(folder);
    path += name;
    return path;
}

// Empty when the event has no toFolder, as for a delete or a file left, so callers can test for an
// empty result.
std::string Event::Target() const {
    if (toFolder.empty()) return {};
    std::string path(toFolder);
    path += name;
    return path;
}

namespace {

struct ReasonRow {
    Reason reason;
    const char* text;  // the record's words; ending in ": ", the system's (or our note) follow
    const char* code;
};

// One row per reason: the record has always used these texts, and scripts grep them.
constexpr ReasonRow kReasons[] = {
    {Reason::None, "", "none"},
    {Reason::WriteProtected, "write-protected", "write_protected"},
    {Reason::TargetProtected, "target write-protected", "target_write_protected"},
    {Reason::TargetFolder, "target is a folder", "target_is_a_folder"},
    {Reason::TargetItself, "target is the file itself", "target_is_the_file_itself"},
    {Reason::TargetOtherUser, "target belongs to another user", "target_belongs_to_another_user"},
    {Reason::InUse, "in use", "in_use"},
    {Reason::NotMade, "destination folder not made: ", "destination_folder_not_made"},
    {Reason::NotRegular, "not a regular file", "not_a_regular_file"},
    {Reason::ThroughLink, "destination reached through a link not followed", "destination_through_link"},
    {Reason::OwnedByOther, "destination folder owned by another user", "destination_owned_by_another_user"},
    {Reason::WrittenWhileCopied, "written to while copied", "written_to_while_copied"},
    {Reason::ChangedBeforeDelete, "changed before it was deleted", "changed_before_it_was_deleted"},
    {Reason::Gone, "gone", "gone"},
    {Reason::LinkNotFollowed, "link not followed", "link_not_followed"},
    {Reason::AlreadySwept, "already swept", "already_swept"},
    {Reason::Excluded, "excluded", "excluded"},
    {Reason::OtherFileSystem, "other file system", "other_file_system"},
    {Reason::NotKept, "attributes not kept: ", "attributes_not_kept"},
    {Reason::CopyFailed, "copy failed: ", "copy_failed"},
    {Reason::DeleteFailed, "delete failed: ", "delete_failed"},
    {Reason::CannotRead, "cannot read: ", "cannot_read"},
    {Reason::NoTrash, "no trash: ", "no_trash"},
    {Reason::TrashFolder, "the trash", "trash"},
    {Reason::TargetExists, "target exists", "target_exists"},
    {Reason::ChangedSinceRun, "changed since the run", "changed_since_the_run"},
    {Reason::NotUndoable, "cannot be undone", "cannot_be_undone"},
    {Reason::ByHand, "in the Recycle Bin as ", "in_the_recycle_bin"},
    {Reason::UndoFailed, "undo failed: ", "undo_failed"},
};

// A linear search of the table; a reason with no row gets the None row, with empty text and the
// code "none".
const ReasonRow& RowOf(Reason r) {
    for (const ReasonRow& row : kReasons)
        if (row.reason == r) return row;
    return kReasons[0];
}

// Joins the names in a fixed order: owner and extended attributes lost gives "owner, extended
// attributes".
std::string LostNames(unsigned lost) {
    std::string names;
    for (auto [bit, name] : {std::pair{os::kLostOwner, "owner"}, std::pair{os::kLostGroup, "group"},
                             std::pair{os::kLostAttribute, "extended attributes"}})
        if (lost & bit) names += (names.empty() ? "" : ", ") + std::string(name);
    return names;
}

}  // namespace

// Rows whose text ends in ": " take their detail here; for NotMade and NoTrash a note is used in
// place of the system's error.
std::string ReasonText(const Event& e) {
    std::string text = RowOf(e.reason).text;
    switch (e.reason) {
    case Reason::NotMade:
    case Reason::NoTrash: text += e.note ? e.note : os::ErrorText(e.error); break;
    // Without a note, the ByHand text ends in its trailing blank.
    case Reason::ByHand: text += e.note ? e.note : ""; break;
    case Reason::NotKept: text += LostNames(e.lost); break;
    case Reason::CopyFailed:
    case Reason::DeleteFailed:
    case Reason::CannotRead:
    case Reason::UndoFailed: text += os::ErrorText(e.error); break;
    default: break;
    }
    return text;
}

const char* ReasonCode(Reason r) { return RowOf(r).code; }

// The lock lets one event reach every sink before the next one starts, so lines from several walks
// never mix.
bool RunEvents::Deliver(const Event& e) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (lost_) return false;
    // In a preview, a Created event for a folder already told is answered true without reaching
    // any sink; the folder's text is copied into the set.
    if (e.preview && e.kind == EventKind::Created && !wouldCreate_.emplace(e.folder).second) return true;
    // The loop goes on after a sink fails, so the remaining sinks still get this event.
    for (EventSink* sink : sinks_)
        if (!sink->Take(e)) lost_ = true;
    return !lost_;
}
