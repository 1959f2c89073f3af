// The folder sweep: walks a folder tree depth-first and moves, copies or deletes every file the
// selection rule picks, mirroring sub-folders at the destination.
#pragma once

#include <cstdint>
#include <string>

#include "FileSelection.h"

// The three moments at which a sweep lets the window live. The engine knows the window only
// through this interface, so it builds and runs without one.
class SweepWindow {
public:
    virtual ~SweepWindow() = default;
    // At the start of each folder, once it is known to exist.
    virtual void RepaintWindow() = 0;
    // After each selected file, whatever became of it.
    virtual void FlipBusy() = 0;
    // After each folder entry, "." and ".." included.
    virtual void ProcessMessages() = 0;
};

// The sweep's only outcome texts.
inline const std::string kResultOK = "OK";
inline const std::string kResultNoDirectory = "ERROR - Directory does not exist";
inline const std::string kResultNoDestination = "ERROR - Desintation Directory can't be created";

// What became of the selected files, and of the folders. A failed copy or delete does not
// change the result text, nor does a folder that could not be read (it counts as having no
// entries), so this is the only trace of what was left as it was.
struct SweepTally {
    uint64_t selected = 0;
    uint64_t left = 0;
    // Folders not read in full: not opened, not listed to the end, or entries not looked at.
    uint64_t unreadable = 0;
    // For a progress display, read from the window's calls while the sweep runs: the entries
    // looked at, the selected files acted on, the bytes copied, and the folder being swept.
    uint64_t looked = 0;
    uint64_t acted = 0;
    uint64_t copied = 0;
    const std::string* folder = nullptr;  // only during the sweep
    // Where an error result comes from, and why, in words for a message: the root as given and
    // the system's reason ("No such file or directory"), or the walk's ("a link owned by
    // kvmallory, not followed").
    std::string failedPath;
    std::string failedWhy;
};

// A preview run reports what it would do here instead of doing it: the walk and the selection
// are the real run's, only the file actions and folder creations are swapped for these calls.
// A file is reported only when the run would act on it; one it would leave as it is counts in
// the tally instead.
class SweepPreview {
public:
    virtual ~SweepPreview() = default;
    virtual void WouldCreate(const std::string& folder) = 0;
    // action is "delete", "move" or "copy"; target is empty for a delete.
    virtual void WouldAct(const char* action, const std::string& source, const std::string& target) = 0;
};

// A real run's record of what it did, one call per event, each made after the event itself.
// A folder text ends in its separator. reason is one of a fixed set of texts, some followed by
// the system's own words ("copy failed: No space left on device"). Each call answers whether
// it could keep the event: on the first false the walk ends at once, so nothing is done that
// the record does not show, and the result stays what it was.
class SweepRecord {
public:
    virtual ~SweepRecord() = default;
    virtual bool Created(const std::string& folder) = 0;
    // The preview's fields, for what was done.
    virtual bool Acted(const char* action, const std::string& source, const std::string& target) = 0;
    // A selected file left as it was; after an action line, what of the file was not kept.
    virtual bool Left(const std::string& source, const std::string& reason) = 0;
    virtual bool Unread(const std::string& folder, const std::string& reason) = 0;
    virtual bool Skipped(const std::string& link, const std::string& reason) = 0;
};

// Sweeps Folder (the source root itself, or a folder below it) into DestRoot, or deletes when
// DestRoot is empty. SourceRoot and DestRoot carry their trailing separator. Result is "OK" or
// the first folder-level error, which ends the whole walk. A file whose copy or deletion fails
// stays where it is and the walk goes on. Record, when given, hears of every event of a real
// run; without one the sweep does nothing more than it would.
void SweepFolder(const std::string& SourceRoot, const std::string& DestRoot,
                 const std::string& Folder, DateValue Cutoff, const std::string& Extensions,
                 bool OlderThan, bool CopyOnly, std::string& Result, SweepWindow& Window,
                 SweepTally* Tally = nullptr, SweepPreview* Preview = nullptr,
                 SweepRecord* Record = nullptr);

// For tests: how many times the sweep has compared two folders' identities so far, which must
// not grow with the depth of the folder being entered.
uint64_t FolderComparisons();
