// A run that frees space (/quota:, /free:): the counting passes that fix which candidates it acts
// on, and what each of its actions frees. Walks at work together share one of these.
//
// The first pass counts what the tree takes on disk, as du counts it, and notes the files with
// more than one name; each pass hands the threshold search (Threshold.h) every candidate with the
// bytes acting on it frees: its blocks, for the last of its names in the candidates' order when
// every name is a candidate, else nothing. With /free only files on the source root's file
// system free anything there.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "SweepJob.h"
#include "Threshold.h"
#include "Walk.h"

// A walk's candidates, handed over a few at a time, so walks at work together seldom wait on
// each other.
struct SpaceBatch {
    struct Item {
        os::Timestamp time;
        std::string path;
        uint64_t bytes;
    };
    std::vector<Item> items;
    uint64_t usage = 0;  // what the files counted since the last hand-over take on disk
};

class SpaceRun {
public:
    // rootDevice: the source root's file system; space: its space, for /free:.
    SpaceRun(const SpaceGoal& goal, uint64_t rootDevice, const os::FsSpace& space);
    // A run that acts on nothing, for a source root whose space could not be read.
    struct Nothing {};
    SpaceRun(const SpaceGoal& goal, Nothing);

    // Whether a file old enough can serve the goal at all: for /free: only one on the source
    // root's file system, the others are never acted on.
    bool Serves(const os::FileInfo& info) const { return Counts(info); }
    // While true, a walk counts and acts on nothing; after, it acts on the chosen candidates.
    bool Counting() const { return !settled_; }
    bool FirstPass() const { return passes_ == 0; }

    // In the first pass, a file that passes every filter but the age: what the tree takes.
    void Usage(SpaceBatch& batch, const os::FileInfo& info);
    // A candidate: old enough, and kept by no rule. path: below the source root.
    void Offer(SpaceBatch& batch, const os::Timestamp& time, std::string_view path, const os::FileInfo& info);
    void Flush(SpaceBatch& batch);
    // After each pass; true once the candidates are chosen.
    bool EndPass();
    // A count that could not walk the tree (its root failed): the run acts on nothing.
    void Abandon() { abandoned_ = true; }

    // Once chosen: whether the run acts on a candidate, and what that frees.
    bool Chosen(const os::Timestamp& time, std::string_view path) const {
        return !abandoned_ && search_.Chosen(time, path);
    }
    uint64_t Frees(std::string_view path, const os::FileInfo& info) const;

    const SpaceGoal& Goal() const { return goal_; }
    // The bytes the goal needs freed, as the counting found it.
    uint64_t Need() const { return need_; }
    // Every old enough candidate is chosen, and the goal is still not met.
    bool NoMore() const { return search_.Result() == SpaceThreshold::Reach::Everything; }
    const SpaceThreshold& Search() const { return search_; }

private:
    // A file with several names: whether all of them are candidates, and the last of them.
    struct Names {
        os::Timestamp time;
        uint64_t allocated = 0;
        uint64_t links = 0;
        uint64_t candidates = 0;
        std::string last;
        bool counted = false;  // its usage, once
    };
    bool Counts(const os::FileInfo& info) const { return !free_ || info.dev == rootDevice_; }
    uint64_t BytesOf(std::string_view path, const os::FileInfo& info) const;

    SpaceGoal goal_;
    bool free_;
    uint64_t rootDevice_;
    uint64_t need_ = 0;
    uint64_t usage_ = 0;
    SpaceThreshold search_;
    std::optional<SpacePass> pass_;
    unsigned passes_ = 0;
    bool settled_ = false;
    bool abandoned_ = false;
    mutable std::mutex mutex_;
    std::unordered_map<FolderId, Names, FolderIdHash> names_;
};
