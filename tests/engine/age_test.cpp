#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Age.h"
#include "QvStringManip.h"
#include "TreeFixture.h"
#ifdef _WIN32
#include <windows.h>
#else
#include "PosixFixture.h"
#endif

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

// An exact age is a moment: now less the age, to the tick, whatever the zone or the day.
TEST(Age, AnExactAgeIsNowLessTheAge) {
    // 2026-12-15 at 12:00:00.1234567 UTC.
    const os::FileTime now = 864000000000LL * (109205 + 46371) + 12 * 3600 * kSecond + 1234567;
    struct Case {
        const char* text;
        int64_t seconds;
    } cases[] = {{"0s", 0}, {"1s", 1}, {"90m", 5400}, {"12h", 43200}, {"30d", 2592000},
                 {"-2w", 1209600}, {"5000w", 5000 * 604800LL}};
    for (const Case& c : cases) {
        AgeRule age;
        ASSERT_TRUE(ParseAge(c.text, age)) << c.text;
        for (const os::Date today : {os::Date{2026, 12, 15}, os::Date{1999, 1, 1}})
            EXPECT_EQ(AgeCutoff(age, today, now), now - c.seconds * kSecond) << c.text;
    }
}

TEST(Age, AnAgeBeyondEveryFileTimeStopsAtTheEarliest) {
    const os::FileTime now = 864000000000LL * (109205 + 46371);
    const os::Date today{2026, 12, 15};
    for (const char* text : {"9223372036854775807s", "15250284452471w", "1000000000000s", "-2147483648",
                             "2147483647", "20000000"}) {
        AgeRule age;
        ASSERT_TRUE(ParseAge(text, age)) << text;
        EXPECT_EQ(AgeCutoff(age, today, now), kMin64) << text;
    }
    // At the edge of reach: the earliest whole second there is a file time for, and one more.
    const uint64_t room = static_cast<uint64_t>(now) - static_cast<uint64_t>(kMin64);
    const uint64_t reach = room / kSecond;
    AgeRule age;
    ASSERT_TRUE(ParseAge(std::to_string(reach) + "s", age));
    EXPECT_EQ(AgeCutoff(age, today, now), kMin64 + static_cast<int64_t>(room % kSecond));
    ASSERT_TRUE(ParseAge(std::to_string(reach + 1) + "s", age));
    EXPECT_EQ(AgeCutoff(age, today, now), kMin64);
    // Days reach as far back as file times go, and no farther: 10,000 days is 1999.
    ASSERT_TRUE(ParseAge("10000", age));
    EXPECT_GT(AgeCutoff(age, today, now), kMin64);
}

namespace {

// A UTC time "YYYY-MM-DD HH:MM" as a file time.
os::FileTime Utc(const std::string& text) {
    os::Date d;
    int hour = 0, minute = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d", &d.year, &d.month, &d.day, &hour, &minute) != 5)
        throw std::runtime_error("no time: " + text);
    const int64_t days = static_cast<int64_t>(DateToValue(d)) + 109205;  // since 1601
    return ((days * 24 + hour) * 60 + minute) * 60 * kSecond;
}

// The day's first moment in each zone, each side of its changes of clocks: where midnight comes
// twice, the earlier; where it does not come, the day's first moment.
struct DayCase {
    const char* zone;
    os::Date date;
    const char* utc;    // its first moment
    const char* local;  // the same as a local time of that day, as find -newermt reads one
};
const DayCase kDays[] = {
    {"Europe/Berlin", {2026, 3, 28}, "2026-03-27 23:00", "00:00"},
    {"Europe/Berlin", {2026, 3, 29}, "2026-03-28 23:00", "00:00"},  // clocks on at 02:00
    {"Europe/Berlin", {2026, 3, 30}, "2026-03-29 22:00", "00:00"},
    {"Europe/Berlin", {2026, 10, 25}, "2026-10-24 22:00", "00:00"},  // back at 03:00
    {"Europe/Berlin", {2026, 10, 26}, "2026-10-25 23:00", "00:00"},
    {"America/Los_Angeles", {2026, 3, 8}, "2026-03-08 08:00", "00:00"},
    {"America/Los_Angeles", {2026, 3, 9}, "2026-03-09 07:00", "00:00"},
    {"America/Los_Angeles", {2026, 11, 1}, "2026-11-01 07:00", "00:00"},
    {"America/Los_Angeles", {2026, 11, 2}, "2026-11-02 08:00", "00:00"},
    {"Australia/Sydney", {2026, 4, 5}, "2026-04-04 13:00", "00:00"},
    {"Australia/Sydney", {2026, 4, 6}, "2026-04-05 14:00", "00:00"},
    {"Australia/Sydney", {2026, 10, 4}, "2026-10-03 14:00", "00:00"},
    {"Australia/Sydney", {2026, 10, 5}, "2026-10-04 13:00", "00:00"},
    // Half an hour on and back.
    {"Australia/Lord_Howe", {2026, 4, 5}, "2026-04-04 13:00", "00:00"},
    {"Australia/Lord_Howe", {2026, 4, 6}, "2026-04-05 13:30", "00:00"},
    {"Australia/Lord_Howe", {2026, 10, 4}, "2026-10-03 13:30", "00:00"},
    {"Australia/Lord_Howe", {2026, 10, 5}, "2026-10-04 13:00", "00:00"},
    // From 00:00 on to 01:00: the day begins at 01:00. From 01:00 back to 00:00: midnight comes
    // twice, and the first one counts.
    {"America/Havana", {2026, 3, 7}, "2026-03-07 05:00", "00:00"},
    {"America/Havana", {2026, 3, 8}, "2026-03-08 05:00", "01:00"},
    {"America/Havana", {2026, 3, 9}, "2026-03-09 04:00", "00:00"},
    {"America/Havana", {2026, 10, 31}, "2026-10-31 04:00", "00:00"},
    {"America/Havana", {2026, 11, 1}, "2026-11-01 04:00", "00:00"},
    {"America/Havana", {2026, 11, 2}, "2026-11-02 05:00", "00:00"},
    // Clocks on from 23:30 to 00:30: the day begins at the change, half an hour past midnight.
    {"XST-1XDT,M3.5.0/23:30,M10.5.0/3", {2026, 3, 29}, "2026-03-28 23:00", "00:00"},
    {"XST-1XDT,M3.5.0/23:30,M10.5.0/3", {2026, 3, 30}, "2026-03-29 22:30", "00:30"},
    // No daylight saving at all, half an hour off the hour.
    {"Asia/Kolkata", {2026, 3, 29}, "2026-03-28 18:30", "00:00"},
    {"Asia/Kolkata", {2026, 10, 25}, "2026-10-24 18:30", "00:00"},
};

std::string DateText(const os::Date& d) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}

}  // namespace

#ifndef _WIN32
// Windows takes its zone from the system, not from TZ while a program runs: there the cases run
// under Wine, which takes it from TZ as a program starts.
namespace {

int64_t DayNumberOf(const os::Date& d) { return static_cast<int64_t>(DateToValue(d)); }

}  // namespace

// A number of days counts from the start of a local day, whatever changes of clocks lie between
// today and that day: 60 days back from a summer's day is a winter's midnight, not 60 times 24
// hours back from today's. Each case is reached from 60 days later, in the other season.
TEST(Age, PlainDaysCountFromTheStartOfALocalDay) {
    for (const DayCase& c : kDays) {
        ZoneGuard zone(c.zone);
        EXPECT_EQ(DayStart(c.date), Utc(c.utc)) << c.zone << " " << DateText(c.date);
        const int64_t day = DayNumberOf(c.date);
        for (const int64_t later : {0, 1, 60, 200}) {
            AgeRule age;
            age.days = static_cast<int32_t>(later + 1);
            // Today, later days on: its date, counted back to by days of the calendar.
            os::LocalTime at;
            ASSERT_TRUE(os::LocalTimeAt(Utc(c.utc) + (later * 86400 + 12 * 3600) * kSecond, at));
            ASSERT_EQ(DayNumberOf(at.date) - later, day) << c.zone;
            EXPECT_EQ(AgeCutoff(age, at.date, 0), Utc(c.utc)) << c.zone << " " << DateText(c.date) << " from "
                                                               << DateText(at.date);
            age.days = -age.days;
            EXPECT_EQ(AgeCutoff(age, at.date, 0), Utc(c.utc)) << c.zone << " negative";
        }
        // Zero days is tomorrow's start.
        AgeRule zero;
        os::LocalTime before;
        ASSERT_TRUE(os::LocalTimeAt(Utc(c.utc) - 3600 * kSecond, before));
        EXPECT_EQ(AgeCutoff(zero, before.date, 0), Utc(c.utc)) << c.zone << " zero days";
    }
    // Samoa went from the 29th of December 2011 to the 31st: the 30th, which it never had, is
    // taken to begin where the 31st does.
    ZoneGuard samoa("Pacific/Apia");
    EXPECT_EQ(DayStart({2011, 12, 30}), Utc("2011-12-30 10:00"));
    EXPECT_EQ(DayStart({2011, 12, 31}), Utc("2011-12-30 10:00"));
    EXPECT_EQ(DayStart({2011, 12, 29}), Utc("2011-12-29 10:00"));
}

// The files a run selects are those find selects with the same day's first moment: older than it,
// find's "! -newermt" less a file of that very moment (Kolvex selects strictly before the
// cutoff, find at or before it); newer, find's "-newermt".
TEST(Age, SelectedAsFindSelectsThem) {
    const std::pair<const char*, int64_t> files[] = {{"an hour before", -3600}, {"half an hour before", -1800},
                                                     {"a second before", -1},   {"at", 0},
                                                     {"a second after", 1},     {"half an hour after", 1800},
                                                     {"an hour after", 3600}};
    for (const DayCase& c : kDays) {
        ZoneGuard zone(c.zone);
        const os::FileTime cutoff = Utc(c.utc);
        AgeRule age;
        age.days = 60;
        os::LocalTime today;
        ASSERT_TRUE(os::LocalTimeAt(cutoff + (59 * 86400 + 12 * 3600) * kSecond, today));
        ASSERT_EQ(AgeCutoff(age, today.date, 0), cutoff) << c.zone << " " << DateText(c.date);
        const std::string when = "'" + DateText(c.date) + " " + c.local + "'";
        for (const bool olderThan : {true, false}) {
            TempTree t;
            for (const auto& [name, offset] : files) {
                t.Build({File(name)});
                ASSERT_TRUE(fixture::SetTimes(t.Path(name), (cutoff - 116444736000000000LL) / kSecond + offset));
            }
            std::vector<std::string> want = FindNames(t.Root(), olderThan ? "! -newermt " + when : "-newermt " + when);
            want.erase(std::remove(want.begin(), want.end(), "at"), want.end());
            SweepJob job = JobFor(t.Root(), "", 60);
            job.cutoffTime = cutoff;
            job.olderThan = olderThan;
            RunJob(job);
            std::vector<std::string> left = t.List(), gone;
            for (const auto& [name, offset] : files)
                if (std::find(left.begin(), left.end(), name) == left.end()) gone.push_back(name);
            std::sort(gone.begin(), gone.end());
            EXPECT_EQ(gone, want) << c.zone << " " << DateText(c.date) << (olderThan ? " older" : " newer");
        }
    }
}
#else
// Wine takes the zone from TZ when a program starts, and CTest runs this in each zone of the
// table; Windows itself takes the system's, where the test has nothing to check. Wine honours a
// zone only as far as it has Windows rules that fit it: a zone whose days, by Wine, do not begin
// where the table's do is skipped, and only then.
TEST(Age, DayStartByTheZonesRulesUnderWine) {
    const char* tz = std::getenv("TZ");
    if (!tz) GTEST_SKIP() << "no TZ: CTest runs this under Wine in each zone of the table";
    size_t checked = 0;
    std::string unlike;
    for (const DayCase& c : kDays) {
        if (std::string(c.zone) != tz) continue;
        const os::FileTime start = Utc(c.utc);
        os::LocalTime at, before;
        if (!os::LocalTimeAt(start, at) || !os::LocalTimeAt(start - kSecond, before)) {
            unlike += " " + DateText(c.date);
            continue;
        }
        char local[8];
        std::snprintf(local, sizeof local, "%02d:%02d", at.hour, at.minute);
        if (DateText(at.date) != DateText(c.date) || local != std::string(c.local) ||
            DateText(before.date) == DateText(c.date)) {
            unlike += " " + DateText(c.date);
            continue;
        }
        EXPECT_EQ(DayStart(c.date), start) << tz << " " << DateText(c.date);
        AgeRule age;
        age.days = 61;
        os::LocalTime today;
        ASSERT_TRUE(os::LocalTimeAt(start + (60 * 86400 + 12 * 3600) * kSecond, today));
        EXPECT_EQ(AgeCutoff(age, today.date, 0), start) << tz << " " << DateText(c.date) << " from "
                                                        << DateText(today.date);
        ++checked;
    }
    DYNAMIC_TIME_ZONE_INFORMATION zone;
    GetDynamicTimeZoneInformation(&zone);
    char key[128];
    WideCharToMultiByte(CP_UTF8, 0, zone.TimeZoneKeyName, -1, key, sizeof key, nullptr, nullptr);
    if (checked == 0)
        GTEST_SKIP() << "Wine does not keep " << tz << "'s rules (it took the zone for \"" << key
                     << "\", whose days begin elsewhere on" << unlike << ")";
    if (!unlike.empty())
        std::printf("Wine's \"%s\" for %s differs from the zone on%s; those days are not checked\n", key, tz,
                    unlike.c_str());
}
#endif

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
