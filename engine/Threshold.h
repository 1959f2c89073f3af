// Where a run that frees space (/quota:, /free:) stops: of the candidates sorted oldest first (by
// their time to the nanosecond, then by their whole path below the source in byte order), the
// shortest prefix whose bytes freed meet the goal. Found exactly, in passes over the candidates,
// with memory bounded whatever the tree holds, and no list of its files.
//
// Each candidate is a key: its time, then its path. A pass looks only at the candidates whose key
// lies in the range still open (at first, all of them) and keeps three things: the bytes of the
// candidates below the range; the smallest candidates of the range, as many as its budget holds;
// and a histogram of the next 64 bits of their keys, its bins doubled in width whenever there
// are more than it holds. If the smallest ones meet the goal, the threshold is among them, exact.
// Otherwise the bin where the goal is met is the next range, which also skips the bits all of
// the range's keys share (the time of thousands of files of one moment, and a common folder).
// Where keys spread out, each pass narrows the range a few thousand times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os.h"

class SpaceThreshold;

// What one pass sees.
class SpacePass {
public:
    // One candidate: its time, its path below the source (the separators as the run writes
    // them), and the bytes acting on it frees (0 for a name of a file with other names left).
    void Offer(os::Timestamp time, std::string_view path, uint64_t bytes);

private:
    friend class SpaceThreshold;
    struct Item {
        std::string key;
        uint64_t bytes;
    };
    struct Bin {
        uint64_t value;  // the window's bits, shifted by the histogram's shift
        uint64_t bytes;
        uint64_t count;  // 0: the slot is free
    };
    SpacePass(const SpaceThreshold& search, size_t bins, size_t items, size_t itemBytes);
    // Where a key lies against the range: below it, in it, or above it.
    int Place(const std::string& key) const;
    void Count(uint64_t window, uint64_t bytes, uint64_t count);
    void Insert(uint64_t window, uint64_t bytes, uint64_t count);
    void Widen();
    void Collect(std::string&& key, uint64_t bytes);
    void Trim();

    const SpaceThreshold* search_;
    size_t maxBins_, maxItems_, maxItemBytes_;
    unsigned tableBits_;
    std::string key_;  // the candidate being offered
    uint64_t below_ = 0;  // bytes of the candidates below the range
    uint64_t inCount_ = 0, inBytes_ = 0;
    // The histogram, an open-addressed table of twice as many slots as it holds bins.
    std::vector<Bin> bins_;
    size_t used_ = 0;
    unsigned shift_ = 0;
    // The smallest candidates of the range, a heap with the largest on top. Once one was left
    // out, they are exactly the range's candidates up to the top.
    std::vector<Item> items_;
    size_t itemBytes_ = 0;
    bool overflowed_ = false;
    // The first candidate of the range met, and how many bits past the range's prefix every
    // candidate met shares with it.
    std::string first_;
    size_t shared_ = 0;
};

class SpaceThreshold {
public:
    struct Limits {
        size_t bins = 4096;            // bins of a pass's histogram
        size_t items = 4096;           // candidates a pass keeps whole
        size_t itemBytes = 512 << 10;  // and the bytes of their keys at most
        unsigned passes = 32;          // after which the search settles for less
    };
    explicit SpaceThreshold(Limits limits);
    SpaceThreshold() : SpaceThreshold(Limits{}) {}

    // A pass over the range still open.
    SpacePass Pass() const;
    // Ends a pass with the bytes the goal needs freed. True when the threshold is fixed; false
    // when another pass must narrow it down.
    bool End(SpacePass&& pass, uint64_t need);

    enum class Reach : uint8_t {
        Nothing,     // the goal is met as things are: no candidate is acted on
        Upto,        // the candidates up to the threshold, itself included
        Everything,  // every candidate, and the goal is still not met
    };
    Reach Result() const { return reach_; }
    // Whether a candidate is one the run acts on.
    bool Chosen(os::Timestamp time, std::string_view path) const;
    // The bytes the chosen candidates free, as the passes counted them.
    uint64_t Freed() const { return freed_; }
    // With Upto, the threshold.
    os::Timestamp Time() const;
    std::string Path() const;
    unsigned Passes() const { return passes_; }
    // The passes ran out before the range closed (only a tree that changes between passes, or
    // one built against the search, can make it): the threshold is the largest candidate known
    // to be needed, which frees less than the goal asks.
    bool SettledShort() const { return settledShort_; }

    // A key as the passes compare them: the time, big-endian with the sign bit flipped, then
    // the path; byte order on keys is the order of the candidates.
    static void MakeKey(os::Timestamp time, std::string_view path, std::string& key);

private:
    friend class SpacePass;
    void Settle(Reach reach, uint64_t freed);
    void SettleShort();

    Limits limits_;
    // The range: the keys that begin with the first prefixBits_ bits of prefix_ and lie above
    // lo_ (when hasLo_).
    std::string prefix_;
    size_t prefixBits_ = 0;
    std::string lo_;
    bool hasLo_ = false;
    // The largest candidate known to be needed, and the bytes up to it.
    std::string best_;
    uint64_t bestFreed_ = 0;
    bool hasBest_ = false;
    Reach reach_ = Reach::Nothing;
    std::string threshold_;
    uint64_t freed_ = 0;
    unsigned passes_ = 0;
    bool settledShort_ = false;
};
