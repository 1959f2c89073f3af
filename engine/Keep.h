// What a folder holds back from the age rule while it is listed: the newest files (/keep:N), and
// the owners they are chosen among. One listing pass: a file that is not among those held (or is
// pushed out of them) comes back at once to be acted on, so memory holds only what is held.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "os.h"

// A file held back for now.
struct HeldFile {
    os::Timestamp time;  // the time the age is read from
    std::string name;
    os::FileInfo info;
    bool aged = false;   // the age rule selects it: acted on once it is not held any more
};

// The N newest files offered so far. Of two equal times the later name counts as newer, so the
// choice does not depend on the order the folder lists them in.
class NewestFiles {
public:
    explicit NewestFiles(uint64_t n) : n_(n) {}
    // Takes a file. True with `out` set when a file is not held (this one, or one it pushed out).
    bool Offer(HeldFile file, HeldFile& out);
    static bool Newer(const HeldFile& a, const HeldFile& b);

private:
    uint64_t n_;
    std::vector<HeldFile> heap_;  // the oldest of them first
};

// One holder per owner, for a folder whose names are not its owner's alone: there nobody's files
// may push out anybody else's (another user's new file, or a link of hers, must not cost a
// user her only backup). Elsewhere one holder stands for the whole folder. Memory: one holder
// per owner met in the folder.
template <class Holder>
class PerOwner {
public:
    PerOwner() = default;
    // byOwner: whether owners are told apart here; make: a new holder.
    template <class Make>
    Holder& For(bool byOwner, os::Owner owner, Make make) {
        const uint64_t key = byOwner ? owner.id : 0;
        auto it = holders_.find(key);
        if (it == holders_.end()) it = holders_.emplace(key, make()).first;
        return it->second;
    }
    void Clear() { holders_.clear(); }

private:
    std::unordered_map<uint64_t, Holder> holders_;
};
