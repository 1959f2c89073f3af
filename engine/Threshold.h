// Where a run that frees space (/quota:, /free:) stops: of the candidates sorted oldest first (by
// their time to the nanosecond, then by their whole path below the source in byte order), the
// shortest prefix whose bytes freed meet the goal. Found exactly, in passes over the candidates,
// with memory bounded whatever the tree holds, and no list of its files.
//
// Each candidate is a key: its time, then its path. A pass looks only at the candidates whose key
// lies in the range still open (at first, all of them) and keeps: the bytes of the candidates
// below the range; the smallest and the largest candidates of the range, as many as its budget
// holds; and a histogram of the 64 bits that follow what all the range's keys share so far (the
// time of thousands of files of one moment, a common folder), its bins doubled in width whenever
// there are more than it holds. When the goal is met among the smallest (a little to free) or
// the largest (nearly everything), the threshold is among them, exact. Otherwise the bin where
// the goal is met is the next range; where keys spread out, each pass narrows the range some
// thousand times, and a range small enough is kept whole by the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os.h"

class SpaceThreshold;

// The smallest or the largest candidates of a range, within a budget. Once one was left out,
// they are exactly the range's candidates from the end to the last one kept.
class SpaceEnd {
public:
    struct Item {
        std::string key;
        uint64_t bytes;
    };
    SpaceEnd(bool largest, size_t items, size_t bytes) : largest_(largest), maxItems_(items), maxBytes_(bytes) {}
    void Offer(const std::string& key, uint64_t bytes);
    bool Overflowed() const { return overflowed_; }
    // Ascending, whichever end.
    std::vector<Item>& Sorted();

private:
    bool Before(const std::string& a, const std::string& b) const { return largest_ ? b < a : a < b; }
    void SiftDown();
    void Trim();
    bool largest_;
    size_t maxItems_, maxBytes_;
    std::vector<Item> items_;  // a heap with the one nearest the middle on top
    size_t bytes_ = 0;
    bool overflowed_ = false;
};

// What one pass sees.
class SpacePass {
public:
    // One candidate: its time, its path below the source (the separators as the run writes
    // them), and the bytes acting on it frees (0 for a name of a file with other names left).
    void Offer(os::Timestamp time, std::string_view path, uint64_t bytes);

private:
    friend class SpaceThreshold;
    struct Bin {
        uint64_t value;  // the window's bits, shifted by the histogram's shift
        uint64_t bytes;
        uint64_t count;  // 0: the slot is free
    };
    SpacePass(const SpaceThreshold& search, size_t bins, size_t items, size_t itemBytes);
    // Where a key lies against the range: below it, in it, or above it.
    int Place(const std::string& key) const;
    void Count(uint64_t value, uint64_t bytes, uint64_t count);
    void Insert(uint64_t value, uint64_t bytes, uint64_t count);
    void Widen();
    // Every key met shares fewer bits past the range's prefix than it seemed: the window moves
    // up to where they part.
    void Share(size_t bits);

    const SpaceThreshold* search_;
    size_t maxBins_;
    unsigned tableBits_;
    std::string key_;  // the candidate being offered
    uint64_t below_ = 0;  // bytes of the candidates below the range
    uint64_t inBytes_ = 0;
    // The histogram, an open-addressed table of twice as many slots as it holds bins, of the
    // 64 bits from shared_ bits past the range's prefix on.
    std::vector<Bin> bins_;
    size_t used_ = 0;
    unsigned shift_ = 0;
    SpaceEnd smallest_, largest_;
    // The first candidate of the range met, and how many bits past the range's prefix every
    // candidate met shares with it.
    std::string first_;
    size_t shared_ = 0;
};

class SpaceThreshold {
public:
    struct Limits {
        size_t bins = 4096;            // bins of a pass's histogram
        size_t items = 2048;           // candidates a pass keeps whole at each end
        size_t itemBytes = 256 << 10;  // and the bytes they take at most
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
