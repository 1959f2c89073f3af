/*
 * Keeps the newest files offered in a heap ordered by Newer, whose front is the oldest held; once
 * it is full, each offer hands one file back through out and returns true.
 */
#include "Keep.h"

#include <algorithm>

bool NewestFiles::Newer(const HeldFile& a, const HeldFile& b) {
    if (a.time.sec != b.time.sec) return a.time.sec > b.time.sec;
    if (a.time.nsec != b.time.nsec) return a.time.nsec > b.time.nsec;
    return a.name > b.name;
}

bool NewestFiles::Offer(HeldFile file, HeldFile& out) {
    if (heap_.size() < n_) {
        heap_.push_back(std::move(file));
        std::push_heap(heap_.begin(), heap_.end(), Newer);
        return false;
    }
    // A file no newer than the oldest held, ties on time going to the larger name, is the one
    // handed back.
    if (heap_.empty() || !Newer(file, heap_.front())) {
        out = std::move(file);
        return true;
    }
    std::pop_heap(heap_.begin(), heap_.end(), Newer);
    out = std::move(heap_.back());
    heap_.back() = std::move(file);
    std::push_heap(heap_.begin(), heap_.end(), Newer);
    return true;
}
