#include "Selection.h"

#include <algorithm>

const os::FileInfo* Candidate::Facts() {
    // Only a look that asked for it holds the birth time (Windows listings always do).
    if (listed_ && (!birth_ || listed_->hasBirth)) return listed_;
    if (!asked_) {
        asked_ = true;
        if (!folder_.InfoAt(name_, false, read_, &err_, birth_)) return nullptr;
    }
    return !err_ ? &read_ : nullptr;
}

bool KindFilter::Passes(Candidate& c) const {
    const os::FileInfo* f = c.Facts();
    return f && f->kind != os::Kind::Special && f->kind != os::Kind::Folder;
}

const os::Timestamp* AgeFilter::TimeOf(const os::FileInfo& f) const {
    switch (time_) {
    case TimeField::Modified: return &f.mtime;
    case TimeField::Accessed: return &f.atime;
    case TimeField::Changed: return &f.ctime;
    case TimeField::Created: return f.hasBirth ? &f.btime : nullptr;
    }
    return &f.mtime;
}

bool AgeFilter::Passes(Candidate& c) const {
    const os::FileInfo* f = c.Facts();
    if (!f) return false;
    const os::Timestamp* t = TimeOf(*f);
    if (!t) {
        ++untimed_;
        return false;
    }
    const os::FileTime ft = os::ToFileTime(*t);
    if (byLocalDate_) return AgeSelected(FileTimeToLocalDate(ft, c.Bias()), cutoff_, olderThan_);
    return olderThan_ ? ft < cutoffTime_ : ft > cutoffTime_;
}

Selection::Selection(const SweepJob& job, uint64_t& untimed)
    : age_(job, untimed), birth_(job.filters.time == TimeField::Created) {
    if (!job.extensions.empty()) filters_.push_back(std::make_unique<ExtensionFilter>(job.extensions));
    if (!job.filters.exclude.Empty()) filters_.push_back(std::make_unique<PatternFilter>(job.filters.exclude, false));
    if (!job.filters.include.Empty()) filters_.push_back(std::make_unique<PatternFilter>(job.filters.include, true));
    filters_.push_back(std::make_unique<KindFilter>());
    // Stable: among filters of one cost, the order they were given in. The age comes last of
    // all, asked apart: the newest files a folder keeps are chosen among the files that pass
    // every other filter.
    std::stable_partition(filters_.begin(), filters_.end(), [](const auto& f) { return !f->NeedsFacts(); });
}

bool Selection::Eligible(Candidate& c) const {
    for (const auto& f : filters_)
        if (!f->Passes(c)) return false;
    return true;
}
