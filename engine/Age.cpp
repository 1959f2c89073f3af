#include "Age.h"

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

DateValue AgeCutoff(const AgeRule& age, DateValue today, os::FileTime now, int biasMinutes) {
    if (age.kind == AgeRule::Kind::Days) return CutoffFromDays(today, age.days);
    // How far back from now a file time still reaches, held unsigned, where it always fits.
    const uint64_t room = static_cast<uint64_t>(now) - static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
    const uint64_t back = static_cast<uint64_t>(age.seconds);
    const os::FileTime then = back > room / kTicksPerSecond
                                  ? std::numeric_limits<int64_t>::min()
                                  : static_cast<int64_t>(static_cast<uint64_t>(now) - back * kTicksPerSecond);
    return FileTimeToLocalDate(then, biasMinutes);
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
