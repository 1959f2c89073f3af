/*
 * Checks the engine's string helpers (TextAfter, StripChars, casing, Trim, Contains, TextToInt,
 * NormaliseFolder) with table-driven cases. Each case seeds its output with a throwaway value, so
 * the helper has to overwrite it even when there is nothing to return.
 */
#include <gtest/gtest.h>

#include "QvFileManip.h"
#include "QvStringManip.h"

TEST(Text, TextAfterTakesWhatFollowsTheFirstOccurrence) {
    struct Case {
        const char* s;
        const char* sub;
        const char* want;
    } cases[] = {
        {"/src/Sub/", "/src/", "Sub/"},
        {"/src/", "/src/", ""},
        {"abc", "x", ""},
        {"abc", "", ""},
        {"", "a", ""},
        {"a-b-c", "-", "b-c"},
        {"a\\b/c", "\\", "b/c"},
    };
    for (const Case& c : cases) {
        // The "junk" seed shows that a missing or empty sub still clears out to "", rather than
        // leaving out as it was.
        std::string out = "junk";
        TextAfter(c.s, c.sub, out);
        EXPECT_EQ(out, c.want) << c.s << " after " << c.sub;
    }
}

TEST(Text, StripCharsRemovesEveryMemberOfTheSet) {
    struct Case {
        const char* s;
        const char* want;
    } cases[] = {{"+30", "30"}, {"-7", "7"}, {"1-2+3", "123"}, {"", ""}, {"+-+-", ""}, {"abc", "abc"}};
    for (const Case& c : cases) {
        std::string out = "junk";
        StripChars(c.s, "+-", out);
        EXPECT_EQ(out, c.want) << c.s;
    }
}

TEST(Text, CasingAndTrimmingTouchOnlyAscii) {
    // The bytes \xc3\xa9 are UTF-8 and stay as they are; only ASCII letters change case.
    EXPECT_EQ(UpperCase("*.log;\xc3\xa9.tXt"), "*.LOG;\xc3\xa9.TXT");
    EXPECT_EQ(LowerCase("/AUTO\xc3\x89"), "/auto\xc3\x89");
    // Trim drops space, tab, CR and LF, but keeps control bytes such as \x01 and \x7f.
    EXPECT_EQ(Trim(" \t\r\n x y \x01\x7f"), "x y \x01\x7f");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_FALSE(Contains("", "a"));
    // An empty needle counts as not found.
    EXPECT_FALSE(Contains("abc", ""));
    EXPECT_TRUE(Contains("C:/data", "/d"));
    EXPECT_FALSE(Contains("/D", "/d"));
}

TEST(Text, TextToIntFollowsTheIntegerConversion) {
    struct Case {
        const char* s;
        bool ok;
        // $, 0x, 0X and x all mean hex. In hex, "$FFFFFFFF" wraps to -1, while decimal 2147483648
        // fails. Leading spaces are skipped, but a tab or a trailing space is refused.
        int32_t want;
    } cases[] = {
        {"30", true, 30},          {"   30", true, 30},       {"+30", true, 30},
        {"-5", true, -5},          {"$1E", true, 30},         {"0x1e", true, 30},
        {"x1E", true, 30},         {"0X1E", true, 30},        {"-$10", true, -16},
        {"$FFFFFFFF", true, -1},   {"$000000001", true, 1},   {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},  {"$100000000", false, 0},  {"abc", false, 0},
        {"30 ", false, 0},         {"", false, 0},            {"+", false, 0},
        {"0x", false, 0},          {"$", false, 0},           {"\t30", false, 0},
        {"3 0", false, 0},         {"--3", false, 0},         {"1e3", false, 0},
    };
    for (const Case& c : cases) {
        // The value is checked only on success, so what a failed conversion leaves in v is not
        // pinned down.
        int32_t v = 12345;
        EXPECT_EQ(TextToInt(c.s, v), c.ok) << c.s;
        if (c.ok) {
            EXPECT_EQ(v, c.want) << c.s;
        }
    }
}

TEST(Text, NormalisationAppendsOneSeparator) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
#ifdef _WIN32
        {"C:\\data\\archive", "C:\\data\\archive\\"}, {"C:\\data\\", "C:\\data\\"}, {"", ""},
        {"C:\\", "C:\\"}, {"\\\\server\\share", "\\\\server\\share\\"}, {"rel", "rel\\"},
        {"C:/data/", "C:/data/\\"},  // only the backslash is a separator to this routine
#else
        {"/data/archive", "/data/archive/"}, {"/data/archive/", "/data/archive/"}, {"", ""},
        {"C:\\data\\", "C:\\data\\/"}, {"/", "/"}, {"rel", "rel/"},
#endif
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        // An empty text stays empty, and a text that already ends in the separator gets no second
        // one.
        NormaliseFolder(s);
        EXPECT_EQ(s, c.want) << c.in;
    }
}
