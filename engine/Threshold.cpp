#include "Threshold.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kTimeBytes = 12;  // 8 of seconds, 4 of nanoseconds

// Keys are read as if padded with zero bytes for ever: no path holds one, so a path that is a
// prefix of another sorts first, as in byte order.
inline unsigned KeyByte(const std::string& key, size_t i) {
    return i < key.size() ? static_cast<unsigned char>(key[i]) : 0u;
}

// The 64 bits of a key from bit `bit` on.
uint64_t Window(const std::string& key, size_t bit) {
    const size_t at = bit / 8;
    const unsigned off = bit % 8;
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = v << 8 | KeyByte(key, at + i);
    if (off) v = v << off | KeyByte(key, at + 8) >> (8 - off);
    return v;
}

// The first `bits` bits of a key against those of a prefix: <0, 0 or >0.
int ComparePrefix(const std::string& key, const std::string& prefix, size_t bits) {
    const size_t whole = bits / 8;
    const size_t common = std::min(whole, key.size());
    if (int c = std::memcmp(key.data(), prefix.data(), common)) return c;
    for (size_t i = common; i < whole; ++i) {
        const unsigned a = KeyByte(key, i), b = KeyByte(prefix, i);
        if (a != b) return a < b ? -1 : 1;
    }
    if (const unsigned rest = bits % 8) {
        const unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
        const unsigned a = KeyByte(key, whole) & mask, b = KeyByte(prefix, whole) & mask;
        if (a != b) return a < b ? -1 : 1;
    }
    return 0;
}

// How many bits, from bit `from` on, two keys share; at most `limit`.
size_t SharedBits(const std::string& a, const std::string& b, size_t from, size_t limit) {
    const size_t end = std::max(a.size(), b.size());
    for (size_t k = from / 8; k < end; ++k) {
        unsigned x = KeyByte(a, k) ^ KeyByte(b, k);
        if (k == from / 8) x &= 0xFFu >> (from % 8);
        if (x != 0) {
            const size_t at = k * 8 + static_cast<size_t>(__builtin_clz(x) - 24);
            return std::min(limit, at - from);
        }
        if (k * 8 + 8 - from >= limit) return limit;
    }
    return std::min(limit, end * 8 > from ? end * 8 - from : 0);
}

void SetBits(std::string& s, size_t at, uint64_t value, size_t n) {
    if (s.size() < (at + n + 7) / 8) s.resize((at + n + 7) / 8, '\0');
    for (size_t i = 0; i < n; ++i) {
        const size_t bit = at + i;
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (bit % 8));
        if ((value >> (n - 1 - i)) & 1)
            s[bit / 8] = static_cast<char>(static_cast<unsigned char>(s[bit / 8]) | mask);
        else
            s[bit / 8] = static_cast<char>(static_cast<unsigned char>(s[bit / 8]) & ~mask);
    }
}

unsigned TableBits(size_t bins) {
    unsigned bits = 4;
    while ((size_t(1) << bits) < 2 * bins) ++bits;
    return bits;
}

}  // namespace

void SpaceThreshold::MakeKey(os::Timestamp time, std::string_view path, std::string& key) {
    key.resize(kTimeBytes + path.size());
    const uint64_t sec = static_cast<uint64_t>(time.sec) ^ (uint64_t(1) << 63);
    const auto nsec = static_cast<uint32_t>(time.nsec);
    for (int i = 0; i < 8; ++i) key[i] = static_cast<char>(sec >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i) key[8 + i] = static_cast<char>(nsec >> (24 - 8 * i));
    if (!path.empty()) std::memcpy(&key[kTimeBytes], path.data(), path.size());
}

void SpaceEnd::Offer(const std::string& key, uint64_t bytes) {
    const auto nearer = [this](const Item& a, const Item& b) { return Before(a.key, b.key); };
    if (items_.size() >= maxItems_ || bytes_ >= maxBytes_) {
        overflowed_ = true;
        if (!Before(key, items_.front().key)) return;
        if (key.size() <= items_.front().key.size() || items_.size() > 1) {
            // Full: the one nearest the middle makes room, its text reused, the heap mended
            // from the top down.
            bytes_ += key.size();
            bytes_ -= items_.front().key.size();
            items_.front().key.assign(key);
            items_.front().bytes = bytes;
            SiftDown();
            Trim();
            return;
        }
    }
    bytes_ += key.size() + sizeof(Item);
    items_.push_back({key, bytes});
    std::push_heap(items_.begin(), items_.end(), nearer);
    Trim();
}

// Over the budget, the one nearest the middle goes; at least one stays.
void SpaceEnd::Trim() {
    const auto nearer = [this](const Item& a, const Item& b) { return Before(a.key, b.key); };
    while (items_.size() > 1 && (items_.size() > maxItems_ || bytes_ > maxBytes_)) {
        std::pop_heap(items_.begin(), items_.end(), nearer);
        bytes_ -= items_.back().key.size() + sizeof(Item);
        items_.pop_back();
        overflowed_ = true;
    }
}

void SpaceEnd::SiftDown() {
    const size_t n = items_.size();
    size_t i = 0;
    for (;;) {
        size_t child = 2 * i + 1;
        if (child >= n) break;
        if (child + 1 < n && Before(items_[child].key, items_[child + 1].key)) ++child;
        if (!Before(items_[i].key, items_[child].key)) break;
        std::swap(items_[i], items_[child]);
        i = child;
    }
}

std::vector<SpaceEnd::Item>& SpaceEnd::Sorted() {
    std::sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
    return items_;
}

SpacePass::SpacePass(const SpaceThreshold& search, size_t bins, size_t items, size_t itemBytes)
    : search_(&search), maxBins_(std::max<size_t>(bins, 2)), tableBits_(TableBits(maxBins_)),
      bins_(size_t(1) << tableBits_), smallest_(false, std::max<size_t>(items, 1), itemBytes),
      largest_(true, std::max<size_t>(items, 1), itemBytes) {}

int SpacePass::Place(const std::string& key) const {
    const SpaceThreshold& s = *search_;
    if (const int c = ComparePrefix(key, s.prefix_, s.prefixBits_)) return c < 0 ? -1 : 1;
    if (s.hasLo_ && !(s.lo_ < key)) return -1;
    return 0;
}

void SpacePass::Offer(os::Timestamp time, std::string_view path, uint64_t bytes) {
    SpaceThreshold::MakeKey(time, path, key_);
    const int place = Place(key_);
    if (place < 0) below_ += bytes;
    if (place != 0) return;
    inBytes_ += bytes;
    const size_t at = search_->prefixBits_;
    if (first_.empty()) {
        first_ = key_;
        shared_ = first_.size() * 8 > at ? first_.size() * 8 - at : 0;
    } else if (shared_ > 0) {
        const size_t shared = SharedBits(key_, first_, at, shared_);
        if (shared < shared_) Share(shared);
    }
    Count(Window(key_, at + shared_) >> shift_, bytes, 1);
    smallest_.Offer(key_, bytes);
    largest_.Offer(key_, bytes);
}

void SpacePass::Count(uint64_t value, uint64_t bytes, uint64_t count) {
    Insert(value, bytes, count);
    while (used_ > maxBins_) Widen();
}

void SpacePass::Insert(uint64_t value, uint64_t bytes, uint64_t count) {
    // Fibonacci hashing: the product's top bits index the table.
    const size_t mask = bins_.size() - 1;
    size_t i = static_cast<size_t>((value * 0x9E3779B97F4A7C15ull) >> (64 - tableBits_));
    while (bins_[i].count != 0 && bins_[i].value != value) i = (i + 1) & mask;
    if (bins_[i].count == 0) {
        bins_[i] = {value, 0, 0};
        ++used_;
    }
    bins_[i].bytes += bytes;
    bins_[i].count += count;
}

// Bins twice as wide: pairs of neighbours become one.
void SpacePass::Widen() {
    std::vector<Bin> old(bins_.size());
    old.swap(bins_);
    used_ = 0;
    ++shift_;
    for (const Bin& b : old)
        if (b.count != 0) Insert(b.value >> 1, b.bytes, b.count);
}

// The window starts d bits earlier. Every key met so far has there the first key's bits, so
// each bin moves whole: its value gains those bits in front and loses as many at its end, which
// the bin's width may already have given up.
void SpacePass::Share(size_t bits) {
    const size_t at = search_->prefixBits_ + bits;
    const size_t d = shared_ - bits;
    std::vector<Bin> old(bins_.size());
    old.swap(bins_);
    used_ = 0;
    shared_ = bits;
    if (d >= 64) {
        // The old window lies wholly past the new one: every key met so far has one value.
        uint64_t bytes = 0, count = 0;
        for (const Bin& b : old) {
            bytes += b.bytes;
            count += b.count;
        }
        shift_ = 0;
        if (count > 0) Insert(Window(first_, at), bytes, count);
        return;
    }
    const unsigned s = shift_;
    const unsigned s2 = s > d ? static_cast<unsigned>(s - d) : 0;
    const uint64_t front = Window(first_, at) >> (64 - d);
    shift_ = s2;
    for (const Bin& b : old) {
        if (b.count == 0) continue;
        const uint64_t tail = s >= d ? b.value : b.value >> (d - s);
        Insert(front << (64 - d - s2) | tail, b.bytes, b.count);
    }
    while (used_ > maxBins_) Widen();
}

SpaceThreshold::SpaceThreshold(Limits limits) : limits_(limits) {}

SpacePass SpaceThreshold::Pass() const { return SpacePass(*this, limits_.bins, limits_.items, limits_.itemBytes); }

void SpaceThreshold::Settle(Reach reach, uint64_t freed) {
    reach_ = reach;
    freed_ = freed;
}

void SpaceThreshold::SettleShort() {
    settledShort_ = true;
    if (hasBest_) {
        threshold_ = best_;
        Settle(Reach::Upto, bestFreed_);
    } else {
        Settle(Reach::Nothing, 0);
    }
}

bool SpaceThreshold::End(SpacePass&& pass, uint64_t need) {
    ++passes_;
    if (need == 0) {
        Settle(Reach::Nothing, 0);
        return true;
    }
    const bool whole = prefixBits_ == 0 && !hasLo_;
    if (whole && pass.inBytes_ < need) {
        Settle(Reach::Everything, pass.inBytes_);
        return true;
    }
    // What cannot happen to a tree that stays as it was between passes settles for less.
    if (pass.below_ >= need || pass.first_.empty()) {
        SettleShort();
        return true;
    }
    const uint64_t needIn = need - pass.below_;
    // A little to free: among the smallest.
    uint64_t sum = 0;
    for (const SpaceEnd::Item& item : pass.smallest_.Sorted()) {
        sum += item.bytes;
        if (sum >= needIn) {
            threshold_ = item.key;
            Settle(Reach::Upto, pass.below_ + sum);
            return true;
        }
    }
    if (!pass.smallest_.Overflowed()) {
        SettleShort();
        return true;
    }
    best_ = pass.smallest_.Sorted().back().key;
    bestFreed_ = pass.below_ + sum;
    hasBest_ = true;
    // Nearly everything: among the largest, counting down from the range's whole.
    std::vector<SpaceEnd::Item>& top = pass.largest_.Sorted();
    uint64_t topBytes = 0;
    for (const SpaceEnd::Item& item : top) topBytes += item.bytes;
    if (pass.inBytes_ >= topBytes && pass.inBytes_ - topBytes < needIn) {
        uint64_t reached = pass.inBytes_ - topBytes;
        for (const SpaceEnd::Item& item : top) {
            reached += item.bytes;
            if (reached >= needIn) {
                threshold_ = item.key;
                Settle(Reach::Upto, pass.below_ + reached);
                return true;
            }
        }
    }
    lo_ = best_;
    hasLo_ = true;
    // Else the bin where the goal is met is the next range.
    std::vector<SpacePass::Bin> bins;
    for (const SpacePass::Bin& b : pass.bins_)
        if (b.count != 0) bins.push_back(b);
    std::sort(bins.begin(), bins.end(), [](const SpacePass::Bin& a, const SpacePass::Bin& b) { return a.value < b.value; });
    uint64_t reached = pass.below_;
    const SpacePass::Bin* crossing = nullptr;
    for (const SpacePass::Bin& b : bins) {
        if (reached + b.bytes >= need) {
            crossing = &b;
            break;
        }
        reached += b.bytes;
    }
    if (!crossing) {
        SettleShort();
        return true;
    }
    // What every key of the range shares, then the crossing bin's bits.
    const size_t window = prefixBits_ + pass.shared_;
    prefix_ = pass.first_.substr(0, std::min(pass.first_.size(), (window + 7) / 8));
    prefix_.resize((window + 7) / 8, '\0');
    SetBits(prefix_, window, crossing->value, 64 - pass.shift_);
    prefixBits_ = window + 64 - pass.shift_;
    prefix_.resize((prefixBits_ + 7) / 8, '\0');
    if (ComparePrefix(lo_, prefix_, prefixBits_) != 0) hasLo_ = false;
    if (passes_ >= limits_.passes) {
        SettleShort();
        return true;
    }
    return false;
}

bool SpaceThreshold::Chosen(os::Timestamp time, std::string_view path) const {
    if (reach_ != Reach::Upto) return reach_ == Reach::Everything;
    std::string key;
    MakeKey(time, path, key);
    return !(threshold_ < key);
}

os::Timestamp SpaceThreshold::Time() const {
    uint64_t sec = 0;
    uint32_t nsec = 0;
    for (size_t i = 0; i < 8; ++i) sec = sec << 8 | KeyByte(threshold_, i);
    for (size_t i = 8; i < kTimeBytes; ++i) nsec = nsec << 8 | KeyByte(threshold_, i);
    return {static_cast<int64_t>(sec ^ (uint64_t(1) << 63)), static_cast<int32_t>(nsec)};
}

std::string SpaceThreshold::Path() const {
    return threshold_.size() > kTimeBytes ? threshold_.substr(kTimeBytes) : std::string();
}
