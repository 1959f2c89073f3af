/*
 * Selects an entry by running its filters in order and stopping at the first that fails. Filters
 * that need file facts run after the rest, so facts are looked up only for entries the cheaper
 * filters pass. A candidate looks its facts up at most once and keeps the answer.
 */
#include "Selection.h"

#include <algorithm>

const os::FileInfo* Candidate::Facts() {
    if (listed_) return listed_;
    // However many filters ask, the lookup runs at most once per candidate.
    if (!asked_) {
        asked_ = true;
        if (!folder_.InfoAt(name_, false, read_, &err_)) return nullptr;
    }
    return err_ == 0 ? &read_ : nullptr;
}

bool KindFilter::Passes(Candidate& c) const {
    const os::FileInfo* f = c.Facts();
    // With no facts, a special file or a folder, the entry is not selected.
    return f && f->kind != os::Kind::Special && f->kind != os::Kind::Folder;
}

bool AgeFilter::Passes(Candidate& c) const {
    const os::FileInfo* f = c.Facts();
    return f && AgeSelected(FileTimeToLocalDate(os::ToFileTime(f->mtime), c.Bias()), cutoff_, olderThan_);
}

Selection::Selection(const SweepJob& job) {
    filters_.push_back(std::make_unique<ExtensionFilter>(job.extensions));
    filters_.push_back(std::make_unique<KindFilter>());
    filters_.push_back(std::make_unique<AgeFilter>(job.cutoff, job.olderThan));
    // Stable: among filters of one cost, the order they were given in.
    std::stable_partition(filters_.begin(), filters_.end(), [](const auto& f) { return !f->NeedsFacts(); });
}

bool Selection::Selected(Candidate& c) const {
    for (const auto& f : filters_)
        if (!f->Passes(c)) return false;
    return true;
}
