// The days conversion and the cutoff on arbitrary text: no crash, no overflow, and decimal
// answers agree with the C library.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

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
