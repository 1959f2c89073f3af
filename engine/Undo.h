// Taking a run back from its record ("/undo:RECORD"): the record's lines of one run, read back,
// are the walk of a run of their own, newest first, with its own list, record and statuses.
// What a line's fields tell of each file (where it went, what it was, its name in the trash) is
// what the undo checks before it touches anything: it overwrites nothing, and leaves what has
// changed since the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Event.h"
#include "SweepJob.h"

// One thing the run did, as its record tells it.
struct UndoStep {
    enum class Kind : uint8_t { Move, Copy, Delete, Trash, Replaced, Created, Removed };
    Kind kind = Kind::Move;
    std::string path;     // the file or folder acted on, as the line names it, unescaped
    std::string target;   // a move's or copy's target
    std::string trashed;  // its name in the trash
    // A file: its identity, size and modification time where the run left it (a move's or
    // copy's target, the trash); a removed folder: its identity, mode, owner and group.
    os::FileInfo facts;
    bool haveFacts = false;
};

// One run of a record, ready to be taken back.
struct UndoPlan {
    std::string record;   // the record's file, for messages
    std::string started;  // the run's start time, as its start line gives it
    // The roots: the texts the lines begin with, and each one's absolute path and identity as
    // the run opened it (none for a destination the run made).
    std::string source, dest;
    std::string sourcePath, destPath;
    os::FileInfo sourceId, destId;
    bool haveSourceId = false, haveDestId = false;
    std::vector<UndoStep> steps;  // in the record's order
};

// Reads one run of a record's text: the one started at `run` (its start line's time), or with
// an empty run the last complete one that is not itself an undo. False, with why, for a record
// that has no such run, whose run was written by a version that did not record what an undo
// needs, or whose lines name paths outside the run's roots.
bool ReadRecord(const std::string& text, const std::string& run, UndoPlan& out, std::string& why);

// Reads a record's escaped field back into its bytes; false for a broken escape.
bool Unescape(std::string_view field, std::string& out);

// Takes the plan of job.undo back: removed folders made again (outermost first), the files put
// back (newest first), the folders the run made removed when empty (deepest first).
SweepOutcome Undo(const SweepJob& job, SweepWindow& window, SweepTally& tally, RunEvents* events);
