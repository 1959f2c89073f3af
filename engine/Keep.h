// Among whose files a folder keeps what it keeps (Retention.h): where the folder's names are not
// its owner's alone, each owner's files apart.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "os.h"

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
