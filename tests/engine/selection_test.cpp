#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "FileSelection.h"
#ifndef _WIN32
#include "PosixFixture.h"
#endif

TEST(Selection, DatesCountFromTheEndOf1899) {
    EXPECT_EQ(DateToValue({1899, 12, 30}), 0.0);
    EXPECT_EQ(DateToValue({1900, 1, 1}), 2.0);
    EXPECT_EQ(DateToValue({2026, 12, 15}), 46371.0);
    EXPECT_EQ(DateToValue({1600, 2, 29}), -109512.0);
}

#ifndef _WIN32
// Windows takes its zone from the system, not from TZ while a program runs: there the zone is
// tested on the whole program, started in a zone.
namespace {

os::FileTime Utc(int y, int mo, int d, int h, int mi) {
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    return os::ToFileTime({static_cast<int64_t>(::timegm(&tm)), 0});
}

}  // namespace

TEST(Selection, ZoneBiasComesFromTheCurrentMoment) {
    struct Case {
        const char* tz;
        int bias;
    } cases[] = {
        {"UTC0", 0},
        {"AEST-10", -600},                     // ten hours ahead of UTC, no daylight saving
        {"EST5", 300},
        {"CET-1CEST,0/0,J365/25", -120},       // daylight saving in force all year
        {"NPT-5:45", -345},
    };
    for (const Case& c : cases) {
        ZoneGuard zone(c.tz);
        EXPECT_EQ(CurrentBias(), c.bias) << c.tz;
    }
}

TEST(Selection, FileTimesTurnIntoLocalDates) {
    // 23:00 UTC, ten hours ahead: 09:00 local on the next day.
    {
        ZoneGuard zone("AEST-10");
        const DateValue t = FileTimeToLocalDate(Utc(2026, 12, 15, 23, 0));
        EXPECT_NEAR(t, 46372.0 + 9.0 / 24, 1e-9);
    }
    // The same file seen with and without daylight saving in force shifts by the daylight hour.
    const os::FileTime ft = Utc(2026, 6, 1, 12, 0);
    double winter, summer;
    {
        ZoneGuard zone("CET-1");
        winter = FileTimeToLocalDate(ft);
    }
    {
        ZoneGuard zone("CET-1CEST,0/0,J365/25");
        summer = FileTimeToLocalDate(ft);
    }
    EXPECT_NEAR(summer - winter, 1.0 / 24, 1e-9);
    // The epoch of file times, and times before it, convert linearly.
    EXPECT_EQ(FileTimeToLocalDate(0, 0), -109205.0);
    EXPECT_EQ(FileTimeToLocalDate(-864000000000, 0), -109206.0);
    EXPECT_EQ(FileTimeToLocalDate(864000000000LL * 109205 + 432000000000LL, 0), 0.5);
}
#endif

TEST(Selection, CutoffIsTheMidnightStartingTodayMinusDaysPlusOne) {
    const DateValue today = 46371.0;
    struct Case {
        int32_t days;
        double cutoff;
    } cases[] = {{0, 46372.0}, {1, 46371.0}, {30, 46342.0}, {-30, 46342.0},
                 {INT32_MIN, 46372.0 - 2147483648.0}, {INT32_MAX, 46372.0 - 2147483647.0}};
    for (const Case& c : cases) EXPECT_EQ(CutoffFromDays(today, c.days), c.cutoff) << c.days;
}

TEST(Selection, AgeTestIsStrictInBothDirections) {
    const DateValue cutoff = 46371.0;
    EXPECT_TRUE(AgeSelected(46370.999, cutoff, true));
    EXPECT_FALSE(AgeSelected(46370.999, cutoff, false));
    EXPECT_FALSE(AgeSelected(46371.0, cutoff, true));
    EXPECT_FALSE(AgeSelected(46371.0, cutoff, false));
    EXPECT_TRUE(AgeSelected(46371.001, cutoff, false));
}

TEST(Selection, ExtensionsMatchWholeItemsOfTheList) {
    struct Case {
        const char* list;
        const char* name;
        bool passes;
    } cases[] = {
        // Only a whole extension passes, not a piece of an item.
        {"*.log", "notes.log", true},          {"*.log", "notes.LOG", true},
        {"*.LOG", "a.log", true},              {"*.txt;*.LOG", "a.LoG", true},
        {"*.log", "x.lo", false},              {"*.log", "x.l", false},
        {"*.log", "x.", false},                {"*.logx", "a.log", false},
        {"*.log", "readme", false},            {"*.log", "a.log.gz", false},
        {"*.log", ".log", true},               {"*.profile", ".profile", true},
        {"*.tar.gz;*.docx", "x.d", false},     {"*.tar.gz;*.docx", "x.do", false},
        {"*.tar.gz;*.docx", "x.g", false},     {"*.tar.gz;*.docx", "x.t", false},
        {"*.tar.gz;*.docx", "a.docx", true},   {"*.tar.gz;*.docx", "archive.tar.gz", true},
        // An item's extension is taken as a file's: "*.tar.gz" stands for every ".gz".
        {"*.tar.gz", "a.gz", true},            {"*.tar.gz", "a.tar", false},
        {"*.gz", "archive.tar.gz", true},
        // The separators people use, and blanks and line breaks between items.
        {"*.log;*.txt", "a.txt", true},        {"*.log,*.txt", "a.txt", true},
        {"*.log *.txt", "a.txt", true},        {"*.log\t*.txt", "a.txt", true},
        {"*.log\r\n*.txt\n", "a.txt", true},   {" ;, *.log ;", "a.log", true},
        {"*.log", "a.log x", false},  // a name is not split
        // A byte above 0x7f is part of its item, never a separator, and is compared exactly.
        {"*.a\xa0" "b", "x.a\xa0" "b", true},  {"*.a\xa0" "b", "x.a", false},
        {"*.\xe9T\xe9", "\xff\xfe.\xe9t\xe9", true},
        {"*.\xc3\x89", "caf.\xc3\xa9", false}, {"*.\xc3\xa9", "caf.\xc3\xa9", true},
        // Items without an extension match nothing; wildcards are plain characters.
        {"log", "a.log", false},               {"log;*.txt", "a.log", false},
        {";;", "a.log", false},                {" ", "a.log", false},
        {"*.*", "a.log", false},
        // "*." is the one way to ask for names that end in a dot.
        {"*.", "name.", true},                 {"*.log;.", "name.", true},
        {"*.", "a.log", false},
#ifndef _WIN32
        {"*.b\\c", "a.b\\c", true},            // a backslash is part of a name here
#endif
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtensionList(c.list).Passes(c.name), c.passes) << c.name << " in " << c.list;
    }
    EXPECT_EQ(FileExtension("archive.tar.gz"), ".gz");
    EXPECT_EQ(FileExtension("readme"), "");
    EXPECT_EQ(FileExtension("name."), ".");
}

TEST(Selection, OnlyAnEmptyListMeansNoExtensionTest) {
    const ExtensionList none("");
    EXPECT_TRUE(none.EveryFilePasses());
    for (const char* name : {"a.log", "readme", "name.", ""})
        EXPECT_TRUE(none.Passes(name)) << name;
    // A list with nothing usable in it is still a test, and nothing passes it.
    for (const char* list : {";;", " ", "\t\n", "log"}) {
        const ExtensionList unusable(list);
        EXPECT_FALSE(unusable.EveryFilePasses()) << list;
        for (const char* name : {"a.log", "readme", "name.", ""})
            EXPECT_FALSE(unusable.Passes(name)) << name << " in " << list;
    }
}
