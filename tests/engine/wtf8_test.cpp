// UTF-16 and UTF-8 at the Windows boundary: names Windows allows but UTF-16 does not (a lone
// surrogate) must come back exactly as they went in, or a file so named is never found again.
#include <gtest/gtest.h>

#include <string>

#include "Wtf8.h"

namespace {

// A UTF-16 text from its code units, the same on every platform.
std::wstring Units(std::initializer_list<unsigned> units) {
    std::wstring w;
    for (unsigned u : units) w += static_cast<wchar_t>(u);
    return w;
}

}  // namespace

TEST(Wtf8, EncodesUtf16AndSurrogatesOfTheirOwn) {
    struct Case {
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {Units({}), ""},
        {Units({'a', 'Z', 0x7F}), "aZ\x7F"},
        {Units({0x80, 0x7FF}), "\xC2\x80\xDF\xBF"},
        {Units({0x800, 0xE9, 0xFFFD, 0xFFFF}), "\xE0\xA0\x80\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBF"},
        {Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},          // a pair is one code point
        {Units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
        {Units({0xD800}), "\xED\xA0\x80"},                      // lone lead
        {Units({'x', 0xDC00, 'y'}), "x\xED\xB0\x80y"},          // lone trail
        {Units({0xDE00, 0xD83D}), "\xED\xB8\x80\xED\xA0\xBD"},  // the wrong way round: two
        {Units({0xD83D, 0xD83D, 0xDE00}), "\xED\xA0\xBD\xF0\x9F\x98\x80"},
        {Units({0xD83D, 0}), std::string("\xED\xA0\xBD\0", 4)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os::ToUtf8(c.wide), c.utf8);
        EXPECT_EQ(os::ToWide(c.utf8), c.wide) << "back from " << ::testing::PrintToString(c.utf8);
    }
}

TEST(Wtf8, NonBmpTextMatchesTheCompilersOwnWideLiterals) {
    EXPECT_EQ(os::ToUtf8(L"\U0001F600 \u00E9"), "\xF0\x9F\x98\x80 \xC3\xA9");
    if constexpr (sizeof(wchar_t) == 2) {
        EXPECT_EQ(os::ToWide("\xF0\x9F\x98\x80 \xC3\xA9"), std::wstring(L"\U0001F600 \u00E9"));
    }
}

TEST(Wtf8, BadBytesBecomeReplacementCharacters) {
    const std::wstring r = Units({0xFFFD});
    struct Case {
        std::string utf8;
        std::wstring want;
    } cases[] = {
        {"\x80", r},                               // a continuation byte alone
        {"a\xBF" "b", L"a" + r + L"b"},
        {"\xC0\xAF", r + r},                       // overlong forms are never started
        {"\xC1\xBF", r + r},
        {"\xE0\x80\xAF", r + r + r},
        {"\xF0\x80\x80\xAF", r + r + r + r},
        {"\xC3", r},                               // cut off at the end
        {"\xE6\x97", r},
        {"\xF0\x9F\x98", r},
        {"\xE6\x97x", r + L"x"},                   // cut off by an ASCII byte, which stays
        {"\xF4\x90\x80\x80", r + r + r + r},       // past 10FFFF
        {"\xF5\x80", r + r},
        {"\xFF\xFE", r + r},
    };
    for (const Case& c : cases) EXPECT_EQ(os::ToWide(c.utf8), c.want) << ::testing::PrintToString(c.utf8);
}

TEST(Wtf8, EveryLoneSurrogateAndEveryPairRoundTrips) {
    for (unsigned u = 0xD800; u <= 0xDFFF; ++u) {
        const std::wstring lone = Units({'a', u, 'b'});
        ASSERT_EQ(os::ToWide(os::ToUtf8(lone)), lone) << std::hex << u;
    }
    for (unsigned lead : {0xD800u, 0xDA12u, 0xDBFFu})
        for (unsigned trail : {0xDC00u, 0xDE34u, 0xDFFFu}) {
            const std::wstring pair = Units({lead, trail});
            const std::string utf8 = os::ToUtf8(pair);
            ASSERT_EQ(utf8.size(), 4u);
            ASSERT_EQ(os::ToWide(utf8), pair);
        }
}
