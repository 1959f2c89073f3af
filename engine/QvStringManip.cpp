/*
 * Implements the byte-wise text routines: substring search, character stripping, ASCII case
 * change, trimming, and a 32-bit integer reader for decimal or hexadecimal text. Routines that
 * fill Out clear it first.
 */
#include "QvStringManip.h"

void TextAfter(std::string_view S, std::string_view Sub, std::string& Out) {
    Out.clear();
    if (S.empty() || Sub.empty()) return;
    // A match at the very end of S leaves Out empty, just as no match does.
    const size_t p = S.find(Sub);
    if (p != std::string_view::npos) Out.assign(S.substr(p + Sub.size()));
}

void StripChars(std::string_view S, std::string_view Set, std::string& Out) {
    Out.clear();
    Out.reserve(S.size());
    for (char c : S)
        if (Set.find(c) == std::string_view::npos) Out.push_back(c);
}

bool Contains(std::string_view S, std::string_view Sub) {
    return !S.empty() && !Sub.empty() && S.find(Sub) != std::string_view::npos;
}

std::string UpperCase(std::string_view S) {
    std::string r(S);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string LowerCase(std::string_view S) {
    std::string r(S);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

std::string Trim(std::string_view S) {
    // The unsigned cast keeps bytes 0x80 and above (parts of UTF-8 sequences) from counting as
    // blank where char is signed.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    size_t b = 0, e = S.size();
    while (b < e && blank(S[b])) ++b;
    while (e > b && blank(S[e - 1])) --e;
    return std::string(S.substr(b, e - b));
}

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool TextToInt(std::string_view S, int32_t& Out) {
    size_t i = 0;
    while (i < S.size() && S[i] == ' ') ++i;
    bool negative = false;
    if (i < S.size() && (S[i] == '+' || S[i] == '-')) negative = S[i++] == '-';
    std::string_view rest = S.substr(i);

    size_t prefix = 0;
    if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X'))
        prefix = 1;
    else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
        prefix = 2;

    if (prefix) {
        std::string_view digits = rest.substr(prefix);
        if (digits.empty()) return false;
        uint32_t v = 0;
        int significant = 0;
        for (char c : digits) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            // Leading zeros are not counted, so "0x000000FF" passes; a ninth significant digit
            // would shift bits out of v and fails instead.
            if (v != 0 || d != 0) ++significant;
            if (significant > 8) return false;
            v = (v << 4) | static_cast<uint32_t>(d);
        }
        // Two's complement: "0xFFFFFFFF" gives -1, and "-0x1" wraps to 0xFFFFFFFF, also -1.
        if (negative) v = 0u - v;
        Out = static_cast<int32_t>(v);
        return true;
    }

    if (rest.empty()) return false;
    uint64_t v = 0;
    // Checking after each digit keeps v below 21474836490, far from uint64 overflow; "-2147483648"
    // fits the larger limit.
    const uint64_t limit = negative ? UINT64_C(2147483648) : UINT64_C(2147483647);
    for (char c : rest) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > limit) return false;
    }
    // The negation is done in 64 bits, so 2147483648 becomes INT32_MIN without overflowing.
    Out = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
    return true;
}
