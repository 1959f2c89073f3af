/*
 * Reads size texts: a run of decimal digits, then a unit that UnitPower turns into a power of
 * 1024. ParseSize builds the value digit by digit, then multiplies it by 1024 once per power,
 * refusing any step that would pass 64 bits.
 */
#include "Size.h"

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The power of 1024 a unit stands for, or -1 for no unit at all.
int UnitPower(std::string_view unit) {
    if (unit.empty()) return 0;
    static const char kLetters[] = "bkmgt";
    int power = -1;
    for (int p = 0; kLetters[p]; ++p)
        if (Lower(unit[0]) == kLetters[p]) power = p;
    if (power < 0) return -1;
    const std::string_view rest = unit.substr(1);
    if (rest.empty()) return power;
    // KB and KiB, but no BB or BiB.
    if (power == 0) return -1;
    if (rest.size() == 1 && Lower(rest[0]) == 'b') return power;
    if (rest.size() == 2 && Lower(rest[0]) == 'i' && Lower(rest[1]) == 'b') return power;
    return -1;
}

}  // namespace

bool ParseSize(std::string_view text, uint64_t& bytes) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return false;
    const int power = UnitPower(text.substr(digits));
    if (power < 0) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Checked before the step, so value * 10 + digit never wraps.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    // "20G": value 20, power 3, giving 20 × 1024³ = 21474836480 bytes.
    for (int p = 0; p < power; ++p) {
        if (value > UINT64_MAX / 1024) return false;
        value *= 1024;
    }
    bytes = value;
    return true;
}

bool HasSizeUnit(std::string_view text) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // The digits < size test rejects "20", where UnitPower("") would give 0.
    return digits > 0 && digits < text.size() && UnitPower(text.substr(digits)) >= 0;
}
