#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>

#include "Age.h"
#include "QvStringManip.h"

namespace {

constexpr int64_t kSecond = 10000000;  // file-time ticks
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

}  // namespace

TEST(Age, PlainNumbersAreReadAsTheyAlwaysWere) {
    // Every text TextToInt takes is days with its value, and every text it refuses is refused,
    // unless it is digits and a unit.
    const char* texts[] = {
        "30",   "   30", "+30",  "-5",   "$1E",  "0x1e", "x1E",  "0X1E",       "-$10",
        "$FFFFFFFF",     "2147483647",  "-2147483648", "2147483648", "$100000000",
        "abc",  "30 ",   "",     "+",    "0x",   "$",    "\t30", "3 0",  "--3", "1e3",
        "0x1d", "$1d",   "x1d",  "-0x1d", "0",   "-0",
    };
    for (const char* text : texts) {
        int32_t days = 0;
        const bool ok = TextToInt(text, days);
        AgeRule age;
        age.days = 12345;
        ASSERT_EQ(ParseAge(text, age), ok) << text;
        if (!ok) continue;
        EXPECT_EQ(age.kind, AgeRule::Kind::Days) << text;
        EXPECT_EQ(age.days, days) << text;
    }
}

// What is wrong with an age, said for the ages that cannot be read: what would do instead.
TEST(Age, ARefusedAgeSaysWhy) {
    const struct {
        const char* text;
        const char* fault;
    } cases[] = {
        {"12H", "units are s m h d w"},
        {"12y", "units are s m h d w"},
        {"30days", "units are s m h d w"},
        {"12hh", "units are s m h d w"},
        {"12h-", "nothing after the unit"},
        {"12 h", "the unit straight after the number, with no blank"},
        {"1.5h", "a whole number: 90m, not 1.5h"},
        {"30 ", "a blank after the number"},
        {"12h ", "nothing after the unit"},
        {"2147483648", "at most 2147483647 days"},
        {"-2147483649", "at most 2147483647 days"},
        {"9223372036854775808s", "an age longer than the clock counts"},
        {"0x1g", "hexadecimal days are at most 8 digits 0-9 a-f after $, x or 0x"},
        {"$100000000", "hexadecimal days are at most 8 digits 0-9 a-f after $, x or 0x"},
        {"x", "hexadecimal days are at most 8 digits 0-9 a-f after $, x or 0x"},
        {"", "no number given: days, or an age with a unit such as 12h"},
        {"  -", "no number given: days, or an age with a unit such as 12h"},
        {"thirty", "a number of days, or one with a unit such as 12h"},
        {"\t30", "a number of days, or one with a unit such as 12h"},
        {"--3", "a number of days, or one with a unit such as 12h"},
    };
    for (const auto& c : cases) {
        AgeRule age;
        ASSERT_FALSE(ParseAge(c.text, age)) << c.text;
        EXPECT_EQ(AgeFault(c.text), c.fault) << c.text;
    }
}

TEST(Age, DigitsAndAUnitAreAnExactAge) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t count;
        char unit;
        int64_t seconds;
    } cases[] = {
        {"90m", true, 90, 'm', 5400},        {"12h", true, 12, 'h', 43200},
        {"30d", true, 30, 'd', 2592000},      {"2w", true, 2, 'w', 1209600},
        {"45s", true, 45, 's', 45},           {"0s", true, 0, 's', 0},
        {"007d", true, 7, 'd', 604800},       {"  12h", true, 12, 'h', 43200},
        {"+12h", true, 12, 'h', 43200},       {"-12h", true, 12, 'h', 43200},
        {"9223372036854775807s", true, 9223372036854775807u, 's', INT64_MAX},
        {"153722867280912930m", true, 153722867280912930u, 'm', 9223372036854775800},
        {"15250284452471w", true, 15250284452471u, 'w', 9223372036854460800},
        // More seconds than an int64 holds.
        {"9223372036854775808s", false, 0, 0, 0},
        {"153722867280912931m", false, 0, 0, 0},
        {"15250284452472w", false, 0, 0, 0},
        {"99999999999999999999999999h", false, 0, 0, 0},
        // One lower-case unit, straight after decimal digits, and nothing after it.
        {"12H", false, 0, 0, 0},   {"2W", false, 0, 0, 0},    {"12 h", false, 0, 0, 0},
        {"12h ", false, 0, 0, 0},  {"12hh", false, 0, 0, 0},  {"h", false, 0, 0, 0},
        {"-h", false, 0, 0, 0},    {"1.5h", false, 0, 0, 0},  {"12y", false, 0, 0, 0},
        {"\t12h", false, 0, 0, 0}, {"$12h", false, 0, 0, 0},  {"0x12h", false, 0, 0, 0},
        {"x2w", false, 0, 0, 0},   {"12h-", false, 0, 0, 0},  {"--12h", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        AgeRule age;
        ASSERT_EQ(ParseAge(c.text, age), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(age.kind, AgeRule::Kind::Exact) << c.text;
        EXPECT_EQ(age.count, c.count) << c.text;
        EXPECT_EQ(age.unit, c.unit) << c.text;
        EXPECT_EQ(age.seconds, c.seconds) << c.text;
    }
    // Hexadecimal stays days by the midnight rule, whatever letters it ends in.
    AgeRule age;
    ASSERT_TRUE(ParseAge("0x1d", age));
    EXPECT_EQ(age.kind, AgeRule::Kind::Days);
    EXPECT_EQ(age.days, 29);
}

TEST(Age, PlainDaysKeepTheMidnightCutoff) {
    const DateValue today = 46371.0;
    const os::FileTime now = 864000000000LL * (109205 + 46371) + 12 * 3600 * kSecond;
    for (const char* text : {"0", "1", "30", "-30", "$1E", "-2147483648"}) {
        AgeRule age;
        int32_t days = 0;
        ASSERT_TRUE(ParseAge(text, age) && TextToInt(text, days)) << text;
        for (int bias : {0, -600, 300})
            EXPECT_EQ(AgeCutoff(age, today, now, bias), CutoffFromDays(today, days)) << text;
    }
}

TEST(Age, AnExactAgeSelectsToTheSecond) {
    // 2026-12-15 at 12:00:00.1234567 UTC; the cutoff falls in whichever local day the zone puts
    // it, and files one second, and one millisecond, either side of it land on their side.
    const os::FileTime now = 864000000000LL * (109205 + 46371) + 12 * 3600 * kSecond + 1234567;
    struct Case {
        const char* text;
        int64_t seconds;
    } cases[] = {{"0s", 0}, {"1s", 1}, {"90m", 5400}, {"12h", 43200}, {"30d", 2592000},
                 {"2w", 1209600}, {"5000w", 5000 * 604800LL}};
    for (const Case& c : cases) {
        AgeRule age;
        ASSERT_TRUE(ParseAge(c.text, age)) << c.text;
        for (int bias : {0, -600, 300, -345}) {
            const DateValue cutoff = AgeCutoff(age, 46371.0, now, bias);
            const os::FileTime at = now - c.seconds * kSecond;
            for (int64_t off : {kSecond, kSecond / 1000}) {
                const DateValue older = FileTimeToLocalDate(at - off, bias);
                const DateValue newer = FileTimeToLocalDate(at + off, bias);
                EXPECT_TRUE(AgeSelected(older, cutoff, true)) << c.text << " " << bias;
                EXPECT_FALSE(AgeSelected(older, cutoff, false)) << c.text << " " << bias;
                EXPECT_TRUE(AgeSelected(newer, cutoff, false)) << c.text << " " << bias;
                EXPECT_FALSE(AgeSelected(newer, cutoff, true)) << c.text << " " << bias;
            }
            const DateValue exact = FileTimeToLocalDate(at, bias);
            EXPECT_FALSE(AgeSelected(exact, cutoff, true)) << c.text << " " << bias;
            EXPECT_FALSE(AgeSelected(exact, cutoff, false)) << c.text << " " << bias;
        }
    }
    // At noon UTC, twelve hours back is midnight UTC, and 10:00 local ten hours east.
    AgeRule age;
    ASSERT_TRUE(ParseAge("12h", age));
    const os::FileTime noon = 864000000000LL * (109205 + 46371) + 12 * 3600 * kSecond;
    EXPECT_EQ(AgeCutoff(age, 46371.0, noon, 0), 46371.0);
    EXPECT_NEAR(AgeCutoff(age, 46371.0, noon, -600), 46371.0 + 10.0 / 24, 1e-9);
    EXPECT_NEAR(AgeCutoff(age, 46371.0, noon, 300), 46371.0 - 5.0 / 24, 1e-9);
}

TEST(Age, AnAgeBeyondEveryFileTimeStopsAtTheEarliest) {
    const os::FileTime now = 864000000000LL * (109205 + 46371);
    for (const char* text : {"9223372036854775807s", "15250284452471w", "1000000000000s"}) {
        AgeRule age;
        ASSERT_TRUE(ParseAge(text, age)) << text;
        const DateValue cutoff = AgeCutoff(age, 46371.0, now, 0);
        EXPECT_EQ(cutoff, FileTimeToLocalDate(kMin64, 0)) << text;
        // A file dated as far back as a file time goes might be older still: neither side.
        const DateValue earliest = FileTimeToLocalDate(kMin64, 0);
        EXPECT_FALSE(AgeSelected(earliest, cutoff, true)) << text;
        EXPECT_FALSE(AgeSelected(earliest, cutoff, false)) << text;
        EXPECT_TRUE(AgeSelected(FileTimeToLocalDate(kMin64 + 864000000000LL, 0), cutoff, false)) << text;
    }
    // At the edge of reach: the earliest whole second there is a file time for, and one more.
    const uint64_t room = static_cast<uint64_t>(now) - static_cast<uint64_t>(kMin64);
    const uint64_t reach = room / kSecond;
    const os::FileTime edge = kMin64 + static_cast<int64_t>(room % kSecond);
    AgeRule age;
    ASSERT_TRUE(ParseAge(std::to_string(reach) + "s", age));
    EXPECT_EQ(AgeCutoff(age, 46371.0, now, 0), FileTimeToLocalDate(edge, 0));
    ASSERT_TRUE(ParseAge(std::to_string(reach + 1) + "s", age));
    EXPECT_EQ(AgeCutoff(age, 46371.0, now, 0), FileTimeToLocalDate(kMin64, 0));
}

TEST(Age, TheQuestionNamesTheAgeAsGiven) {
    struct Case {
        const char* text;
        const char* words;
    } cases[] = {
        {"12h", "12 hours"},    {"1h", "1 hour"},      {"90m", "90 minutes"}, {"1m", "1 minute"},
        {"2w", "2 weeks"},      {"1w", "1 week"},      {"45s", "45 seconds"}, {"1s", "1 second"},
        {"1d", "1 day"},        {"30d", "30 days"},    {"0s", "0 seconds"},   {"007d", "7 days"},
        {"-5m", "5 minutes"},   {"01h", "1 hour"},
        // Plain numbers read as they always have, "days" even for one.
        {"30", "30 days"},      {"1", "1 days"},       {"-5", "5 days"},      {"0x1d", "29 days"},
        {"-2147483648", "2147483648 days"},
    };
    for (const Case& c : cases) {
        AgeRule age;
        ASSERT_TRUE(ParseAge(c.text, age)) << c.text;
        EXPECT_EQ(AgeText(age), c.words) << c.text;
        EXPECT_EQ(AgeConfirmText(age),
                  std::string("Are you sure you want to DELETE the\r files NEWER than ") + c.words + "?")
            << c.text;
    }
}

TEST(Age, TheClockIsReadAsAFileTime) {
    const os::FileTime before = os::ToFileTime({static_cast<int64_t>(std::time(nullptr)), 0});
    const os::FileTime now = FileTimeNow();
    const os::FileTime after = os::ToFileTime({static_cast<int64_t>(std::time(nullptr)) + 1, 0});
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}
