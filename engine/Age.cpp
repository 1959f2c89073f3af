#include "Age.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "QvStringManip.h"

namespace {

int64_t UnitSeconds(char unit) {
    switch (unit) {
    case 's': return 1;
    case 'm': return 60;
    case 'h': return 3600;
    case 'd': return 86400;
    case 'w': return 7 * 86400;
    }
    return 0;
}

const char* UnitWord(char unit) {
    switch (unit) {
    case 's': return "second";
    case 'm': return "minute";
    case 'h': return "hour";
    case 'd': return "day";
    case 'w': return "week";
    }
    return "";
}

constexpr int64_t kTicksPerSecond = 10000000;

}  // namespace

bool ParseAge(std::string_view text, AgeRule& out) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    const int64_t unitSeconds = i + 1 == text.size() ? UnitSeconds(text[i]) : 0;
    if (i == digits || unitSeconds == 0) {
        int32_t days = 0;
        if (!TextToInt(text, days)) return false;
        out = AgeRule{};
        out.days = days;
        return true;
    }
    uint64_t count = 0;
    const uint64_t most = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / unitSeconds);
    for (size_t k = digits; k < i; ++k) {
        const uint64_t d = static_cast<uint64_t>(text[k] - '0');
        if (count > (most - d) / 10) return false;
        count = count * 10 + d;
    }
    out = AgeRule{};
    out.kind = AgeRule::Kind::Exact;
    out.count = count;
    out.unit = text[i];
    out.seconds = static_cast<int64_t>(count) * unitSeconds;
    return true;
}

std::string AgeFault(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::string_view rest = text.substr(i);
    if (rest.empty()) return "no number given: days, or an age with a unit such as 12h";
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X' || rest.starts_with("0x") || rest.starts_with("0X"))
        return "hexadecimal days are at most 8 digits 0-9 a-f after $, x or 0x";
    const size_t digits = rest.find_first_not_of("0123456789");
    if (digits == 0) return "a number of days, or one with a unit such as 12h";
    if (digits == std::string_view::npos) return "at most 2147483647 days";
    const std::string_view after = rest.substr(digits);
    if (after.find_first_not_of(" \t") == std::string_view::npos) return "a blank after the number";
    if (after[0] == ' ') return "the unit straight after the number, with no blank";
    if (after[0] == '.' || after[0] == ',') return "a whole number: 90m, not 1.5h";
    // "12H", "12y", and words such as "30days": a unit is one of these letters, in lower case.
    const bool letter =
        after.size() > 1 && ((after[1] >= 'a' && after[1] <= 'z') || (after[1] >= 'A' && after[1] <= 'Z'));
    if (UnitSeconds(after[0]) == 0 || letter) return "units are s m h d w";
    if (after.size() > 1) return "nothing after the unit";
    return "an age longer than the clock counts";
}

namespace {

constexpr int64_t kDaySeconds = 86400;
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min(), kMax64 = std::numeric_limits<int64_t>::max();
// Seconds from 1 January 1601, where file times count from, to 1 January 1970.
constexpr int64_t kEpochSeconds = INT64_C(11644473600);

// Days since 1 January 1970.
int64_t DayNumber(const os::Date& d) { return static_cast<int64_t>(DateToValue(d)) - 25569; }

// The civil (proleptic Gregorian) date of a day number, the way back of DayNumber.
os::Date CivilDate(int64_t day) {
    day += 719468;
    const int64_t era = (day >= 0 ? day : day - 146096) / 146097;
    const int64_t doe = day - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(yoe + era * 400 + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

int Compare(const os::Date& a, const os::Date& b) {
    if (a.year != b.year) return a.year < b.year ? -1 : 1;
    if (a.month != b.month) return a.month < b.month ? -1 : 1;
    return a.day == b.day ? 0 : a.day < b.day ? -1 : 1;
}

os::FileTime Ticks(int64_t secondsSince1601) { return secondsSince1601 * kTicksPerSecond; }

}  // namespace

os::FileTime DayStart(const os::Date& date) {
    // Midnight of the date as if the zone were UTC, in seconds since 1601, with two days of room
    // either side for any zone's offset.
    const int64_t day = DayNumber(date);
    if (day < (kMin64 / kTicksPerSecond - kEpochSeconds) / kDaySeconds + 2) return kMin64;
    if (day > (kMax64 / kTicksPerSecond - kEpochSeconds) / kDaySeconds - 2) return kMax64;
    const int64_t asUtc = day * kDaySeconds + kEpochSeconds;
    // The offsets the zone has around that midnight: a change near it lies within a day of it,
    // so these hold the offsets before and after it.
    int64_t offsets[3];
    size_t known = 0;
    for (const int64_t k : {-1, 0, 1}) {
        os::LocalTime at;
        if (os::LocalTimeAt(Ticks(asUtc + k * kDaySeconds), at)) offsets[known++] = int64_t{at.biasMinutes} * 60;
    }
    if (known == 0) return Ticks(asUtc + int64_t{CurrentBias()} * 60);
    // Midnight at each of them (UTC = local + bias). Of those that fall on the date, the
    // earliest; if none does (the day has no midnight), the earliest that falls after it.
    int64_t on = kMax64, after = kMax64;
    for (size_t i = 0; i < known; ++i) {
        const int64_t t = asUtc + offsets[i];
        os::LocalTime at;
        if (!os::LocalTimeAt(Ticks(t), at)) continue;
        const int c = Compare(at.date, date);
        if (c == 0) on = std::min(on, t);
        if (c > 0) after = std::min(after, t);
    }
    int64_t start = on != kMax64 ? on : after != kMax64 ? after : asUtc + offsets[0];
    os::LocalTime at;
    if (!os::LocalTimeAt(Ticks(start), at) ||
        (Compare(at.date, date) == 0 && at.hour == 0 && at.minute == 0 && at.second == 0))
        return Ticks(start);
    // The day begins later than 00:00: at the change of clocks, the first second whose date is
    // this one or later, found by halving from a day before, which is on an earlier date.
    int64_t before = start - kDaySeconds;
    if (!os::LocalTimeAt(Ticks(before), at) || Compare(at.date, date) >= 0) return Ticks(start);
    while (start - before > 1) {
        const int64_t mid = before + (start - before) / 2;
        if (!os::LocalTimeAt(Ticks(mid), at)) break;
        (Compare(at.date, date) >= 0 ? start : before) = mid;
    }
    return Ticks(start);
}

os::FileTime AgeCutoff(const AgeRule& age, const os::Date& today, os::FileTime now) {
    if (age.kind == AgeRule::Kind::Days) {
        const int64_t magnitude = age.days < 0 ? -int64_t{age.days} : int64_t{age.days};
        return DayStart(CivilDate(DayNumber(today) + 1 - magnitude));
    }
    // How far back from now a file time still reaches, held unsigned, where it always fits.
    const uint64_t room = static_cast<uint64_t>(now) - static_cast<uint64_t>(kMin64);
    const uint64_t back = static_cast<uint64_t>(age.seconds);
    return back > room / kTicksPerSecond ? kMin64
                                         : static_cast<int64_t>(static_cast<uint64_t>(now) - back * kTicksPerSecond);
}

std::string AgeText(const AgeRule& age) {
    if (age.kind == AgeRule::Kind::Days) {
        const int64_t absDays = age.days < 0 ? -int64_t{age.days} : int64_t{age.days};
        return std::to_string(absDays) + " days";
    }
    return std::to_string(age.count) + " " + UnitWord(age.unit) + (age.count == 1 ? "" : "s");
}

std::string AgeConfirmText(const AgeRule& age) {
    return "Are you sure you want to DELETE the\r files NEWER than " + AgeText(age) + "?";
}

os::FileTime FileTimeNow() {
    using namespace std::chrono;
    const auto sinceEpoch = system_clock::now().time_since_epoch();
    const auto sec = floor<seconds>(sinceEpoch);
    const auto nsec = duration_cast<nanoseconds>(sinceEpoch - sec);
    return os::ToFileTime({static_cast<int64_t>(sec.count()), static_cast<int32_t>(nsec.count())});
}
