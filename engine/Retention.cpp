#include "Retention.h"

#include <algorithm>

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DayNumber(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The local date of a moment; where the system cannot tell (a time past what it converts),
// the date in UTC, so the file still has a day.
os::Date DateOf(int64_t seconds) {
    os::LocalTime local;
    if (os::LocalTimeAt(os::ToFileTime({seconds, 0}), local)) return local.date;
    int64_t z = (seconds >= 0 ? seconds : seconds - 86399) / 86400 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t m = mp + (mp < 10 ? 3 : -9);
    return {static_cast<int>(yoe + era * 400 + (m <= 2)), static_cast<int>(m), static_cast<int>(doy - (153 * mp + 2) / 5 + 1)};
}

}  // namespace

bool Newer(const Retained& a, const Retained& b) {
    if (a.time.sec != b.time.sec) return a.time.sec > b.time.sec;
    if (a.time.nsec != b.time.nsec) return a.time.nsec > b.time.nsec;
    return a.name > b.name;
}

void Retention::Unref(uint32_t slot, std::vector<Retained>& released) {
    if (--slots_[slot].refs > 0) return;
    released.push_back(std::move(slots_[slot].file));
    free_.push_back(slot);
}

void Retention::Offer(Retained file, std::vector<Retained>& released) {
    if (!tiersSet_) {
        tiersSet_ = true;
        tiers_[0].count = rules_.daily;
        tiers_[1].count = rules_.weekly;
        tiers_[2].count = rules_.monthly;
        tiers_[3].count = rules_.yearly;
    }
    uint32_t s;
    if (free_.empty()) {
        s = static_cast<uint32_t>(slots_.size());
        slots_.push_back({std::move(file), 0});
    } else {
        s = free_.back();
        free_.pop_back();
        slots_[s] = {std::move(file), 0};
    }
    // Whatever a rule lets go of is let go only once the file has been taken by every rule
    // that takes it, so a file pushed out of one bucket is not handed back while another holds it.
    uint32_t out[6];  // one for each rule, and the file itself
    size_t n = 0;
    const auto older = [this](uint32_t a, uint32_t b) { return NewerSlot(a, b); };
    if (rules_.last > 0) {
        if (last_.size() < rules_.last) {
            last_.push_back(s);
            std::push_heap(last_.begin(), last_.end(), older);
            ++slots_[s].refs;
        } else if (NewerSlot(s, last_.front())) {
            std::pop_heap(last_.begin(), last_.end(), older);
            out[n++] = last_.back();
            last_.back() = s;
            std::push_heap(last_.begin(), last_.end(), older);
            ++slots_[s].refs;
        }
    }
    if (rules_.daily || rules_.weekly || rules_.monthly || rules_.yearly) {
        const os::Date d = DateOf(slots_[s].file.time.sec);
        const int64_t day = DayNumber(d.year, d.month, d.day);
        // A week is named by its Monday: 1970-01-01 was a Thursday.
        const int64_t weekday = ((day + 3) % 7 + 7) % 7;
        const int64_t keys[4] = {day, day - weekday, int64_t(d.year) * 12 + d.month - 1, d.year};
        for (int k = 0; k < 4; ++k) {
            Tier& tier = tiers_[k];
            if (tier.count == 0) continue;
            const auto it = tier.buckets.find(keys[k]);
            if (it != tier.buckets.end()) {
                if (!NewerSlot(s, it->second)) continue;
                out[n++] = it->second;
                it->second = s;
            } else if (tier.buckets.size() < tier.count) {
                tier.buckets.emplace(keys[k], s);
            } else if (keys[k] > tier.buckets.begin()->first) {
                out[n++] = tier.buckets.begin()->second;
                tier.buckets.erase(tier.buckets.begin());
                tier.buckets.emplace(keys[k], s);
            } else {
                continue;
            }
            ++slots_[s].refs;
        }
    }
    if (slots_[s].refs == 0) {
        ++slots_[s].refs;
        out[n++] = s;
    }
    for (size_t i = 0; i < n; ++i) Unref(out[i], released);
}
