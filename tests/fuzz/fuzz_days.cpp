// The days conversion and the cutoff on arbitrary text: no crash, no overflow, and decimal
// answers agree with the C library. Ages with a unit: plain numbers read as before, and an exact
// age's seconds and cutoff where they must be.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Age.h"
#include "FileSelection.h"
#include "QvStringManip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string s(reinterpret_cast<const char*>(data), size);
    int32_t days = 0;
    const bool ok = TextToInt(s, days);
    if (ok) {
        const DateValue cutoff = CutoffFromDays(46371.0, days);
        if (cutoff > 46372.0 || cutoff < 46372.0 - 2147483648.0) std::abort();
    }
    AgeRule age;
    const bool aged = ParseAge(s, age);
    if (ok && (!aged || age.kind != AgeRule::Kind::Days || age.days != days)) std::abort();
    // A number of days reaches back from tomorrow's first moment, and only so far as it says.
    if (ok) {
        const os::FileTime cutoff = AgeCutoff(age, {2026, 12, 15}, 0), tomorrow = DayStart({2026, 12, 16});
        if (days == 0 ? cutoff != tomorrow : cutoff >= tomorrow) std::abort();
    }
    if (aged && age.kind == AgeRule::Kind::Exact) {
        const int64_t unit = age.unit == 's' ? 1 : age.unit == 'm' ? 60 : age.unit == 'h' ? 3600
                           : age.unit == 'd' ? 86400 : age.unit == 'w' ? 604800 : 0;
        if (ok || unit == 0 || age.seconds < 0 ||
            static_cast<__int128>(age.count) * unit != static_cast<__int128>(age.seconds))
            std::abort();
        const os::FileTime now = 864000000000LL * (109205 + 46371);
        if (AgeCutoff(age, {2026, 12, 15}, now) > now) std::abort();
        if (AgeConfirmText(age).find(std::to_string(age.count) + " ") == std::string::npos) std::abort();
    }
    // Plain decimal texts: compare with strtoll.
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i + (i < s.size() && (s[i] == '+' || s[i] == '-'));
    bool decimal = j < s.size() && s.find_first_not_of("0123456789", j) == std::string::npos &&
                   s.find('\0') == std::string::npos;
    if (decimal && s.size() - j < 15) {
        errno = 0;
        const long long v = std::strtoll(s.c_str() + i, nullptr, 10);
        const bool fits = v >= INT32_MIN && v <= INT32_MAX;
        if (ok != fits || (ok && v != days)) std::abort();
    }
    return 0;
}
