#include "Space.h"

namespace {

// Candidates a walk gathers before it hands them over.
constexpr size_t kBatch = 128;

}  // namespace

SpaceRun::SpaceRun(const SpaceGoal& goal, uint64_t rootDevice, const os::FsSpace& space)
    : goal_(goal), free_(goal.kind == SpaceGoal::Kind::Free), rootDevice_(rootDevice) {
    // What /free: needs is known before anything is counted: what the file system lacks now.
    if (free_) {
        const uint64_t wanted = goal.Wanted(space.total);
        need_ = wanted > space.available ? wanted - space.available : 0;
        if (need_ == 0) settled_ = search_.End(search_.Pass(), 0);
    }
    if (!settled_) pass_.emplace(search_.Pass());
}

SpaceRun::SpaceRun(const SpaceGoal& goal, Nothing)
    : goal_(goal), free_(goal.kind == SpaceGoal::Kind::Free), rootDevice_(0), settled_(true) {}

void SpaceRun::Usage(SpaceBatch& batch, const os::FileInfo& info) {
    if (info.links < 2) {
        batch.usage += info.allocated;
        return;
    }
    // du counts a file of several names once.
    std::lock_guard<std::mutex> hold(mutex_);
    Names& n = names_[IdOf(info)];
    if (n.counted) return;
    n.counted = true;
    n.allocated = info.allocated;
    n.links = info.links;
    usage_ += info.allocated;
}

uint64_t SpaceRun::BytesOf(std::string_view path, const os::FileInfo& info) const {
    if (!Counts(info)) return 0;
    const auto it = names_.find(IdOf(info));
    if (it == names_.end()) return info.links < 2 ? info.allocated : 0;
    const Names& n = it->second;
    return n.candidates == n.links && n.last == path ? n.allocated : 0;
}

void SpaceRun::Offer(SpaceBatch& batch, const os::Timestamp& time, std::string_view path, const os::FileInfo& info) {
    uint64_t bytes = 0;
    if (info.links < 2) {
        bytes = Counts(info) ? info.allocated : 0;
    } else {
        std::lock_guard<std::mutex> hold(mutex_);
        if (passes_ == 0) {
            // Its names are known only once the first pass has met them all: their bytes go to
            // the last of them at its end.
            Names& n = names_[IdOf(info)];
            ++n.candidates;
            n.time = time;
            if (n.last < path) n.last = path;
        } else {
            bytes = BytesOf(path, info);
        }
    }
    batch.items.push_back({time, std::string(path), bytes});
    if (batch.items.size() >= kBatch) Flush(batch);
}

void SpaceRun::Flush(SpaceBatch& batch) {
    if (batch.items.empty() && batch.usage == 0) return;
    std::lock_guard<std::mutex> hold(mutex_);
    usage_ += batch.usage;
    if (pass_)
        for (const SpaceBatch::Item& item : batch.items) pass_->Offer(item.time, item.path, item.bytes);
    batch.items.clear();
    batch.usage = 0;
}

bool SpaceRun::EndPass() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (settled_ || !pass_ || abandoned_) {
        pass_.reset();
        return settled_ = true;
    }
    if (passes_ == 0) {
        for (const auto& [id, n] : names_) {
            (void)id;
            if (n.candidates == n.links && n.candidates > 0 && (!free_ || id.first == rootDevice_))
                pass_->Offer(n.time, n.last, n.allocated);
        }
        if (!free_) need_ = usage_ > goal_.bytes ? usage_ - goal_.bytes : 0;
    }
    ++passes_;
    settled_ = search_.End(std::move(*pass_), need_);
    pass_.reset();
    if (!settled_) pass_.emplace(search_.Pass());
    return settled_;
}

uint64_t SpaceRun::Frees(std::string_view path, const os::FileInfo& info) const {
    if (!Counts(info)) return 0;
    // The run's own deletions take names from files it counted with several: they are judged
    // as they were counted.
    std::lock_guard<std::mutex> hold(mutex_);
    if (info.links < 2 && names_.empty()) return info.allocated;
    return BytesOf(path, info);
}
