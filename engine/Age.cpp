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
