// Which files a folder keeps whatever their age (/keep:N, /keep-daily:N, /keep-weekly:N,
// /keep-monthly:N, /keep-yearly:N), decided in the one pass of its listing, as backup tools
// thin out their snapshots: each rule keeps the newest file of each of its N most recent
// buckets that hold a file (for /keep: a bucket is one file), independently of the others, and
// a file stays when any rule keeps it. A file no rule can keep any more is handed back at once,
// so memory holds at most as many files as the rules' counts add up to.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "os.h"

struct KeepRules {
    uint64_t last = 0;     // the newest N
    uint64_t daily = 0;    // local days
    uint64_t weekly = 0;   // ISO weeks, Monday to Sunday, in local time
    uint64_t monthly = 0;
    uint64_t yearly = 0;
    bool Any() const { return last || daily || weekly || monthly || yearly; }
};

// A file a folder may keep: its time (the one the age is read from), its name and facts, and
// whether the age selects it, so that it is acted on once no rule keeps it.
struct Retained {
    os::Timestamp time;
    std::string name;
    os::FileInfo info;
    bool aged = false;
};

// Of two files, the one with the later time, or of two equal times the later name in byte
// order, so that the choice does not depend on the order a folder lists them in.
bool Newer(const Retained& a, const Retained& b);

class Retention {
public:
    explicit Retention(const KeepRules& rules) : rules_(rules) {}
    // Takes one more file of the folder. Files no rule can keep any more, this one itself when
    // none takes it, are appended to released; what is still held at the folder's end stays.
    void Offer(Retained file, std::vector<Retained>& released);
    // How many files are held.
    size_t Held() const { return slots_.size() - free_.size(); }

private:
    struct Slot {
        Retained file;
        unsigned refs = 0;  // the rules that keep it for now
    };
    // A calendar rule: its buckets (a day, week, month or year, as a number that grows with
    // time) that hold a file so far, each with the newest of its files; at most `count` of them.
    struct Tier {
        uint64_t count = 0;
        std::map<int64_t, uint32_t> buckets;
    };
    bool NewerSlot(uint32_t a, uint32_t b) const { return Newer(slots_[a].file, slots_[b].file); }
    void Unref(uint32_t slot, std::vector<Retained>& released);

    KeepRules rules_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
    std::vector<uint32_t> last_;  // the newest files, a heap with the oldest of them on top
    Tier tiers_[4];               // daily, weekly, monthly, yearly
    bool tiersSet_ = false;
};
