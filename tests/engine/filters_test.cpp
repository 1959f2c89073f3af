// What narrows a run down: patterns that exclude and include, how deep the walk goes, and exact
// ages. The same on every platform.
#include <gtest/gtest.h>

#include <ctime>

#include "Age.h"
#include "FaultFixture.h"
#include "TreeFixture.h"

namespace {

using Strings = std::vector<std::string>;

const std::vector<Node> kTree = {
    File("logs/old/a.log", 60), File("logs/new.log", 60), File("cache/x.tmp", 60), File("src/cache/y.tmp", 60),
    File("keep/z.log", 60),     File("top.keep", 60),     File("access1.log", 60), File("error.log", 60),
    File("a/b/c/d.log", 60),    File("fresh.log", 0),
};

}  // namespace

// What a pattern matches is never touched, a folder that matches not entered; with include, only
// files that match one are candidates. Patterns match the path below the source root.
TEST(Filters, PatternsLeaveWhatTheyMatch) {
    struct Case {
        const char* what;
        Strings exclude, include;
        Strings left;  // the files left, besides the new one, which no case selects
    } cases[] = {
        {"a folder pattern at any depth", {"cache/"}, {}, {"cache/x.tmp", "src/cache/y.tmp"}},
        {"an anchored path", {"logs/old"}, {}, {"logs/old/a.log"}},
        {"a name at any depth", {"*.keep", "keep"}, {}, {"keep/z.log", "top.keep"}},
        {"levels in between", {"a/**/d.log"}, {}, {"a/b/c/d.log"}},
        {"a pattern that names a file only leaves folders of that name", {"cache"}, {}, {"cache/x.tmp", "src/cache/y.tmp"}},
        {"only what include names", {}, {"access*.log"},
         {"a/b/c/d.log", "cache/x.tmp", "error.log", "keep/z.log", "logs/new.log", "logs/old/a.log", "src/cache/y.tmp",
          "top.keep"}},
        {"include inside folders, exclude above it", {"logs/"}, {"*.log"},
         {"cache/x.tmp", "logs/new.log", "logs/old/a.log", "src/cache/y.tmp", "top.keep"}},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build(kTree);
        SweepJob job = JobFor(t.Root(), "", 30);
        std::string why;
        for (const std::string& p : c.exclude) ASSERT_TRUE(job.filters.exclude.Add(p, why)) << p;
        for (const std::string& p : c.include) ASSERT_TRUE(job.filters.include.Add(p, why)) << p;
        const SweepRun run = RunJob(job);
        EXPECT_EQ(run.result, "OK") << c.what;
        Strings left;
        for (const std::string& e : t.List())
            if (e.back() != '/' && e != "fresh.log") left.push_back(e);
        EXPECT_EQ(left, c.left) << c.what;
        EXPECT_EQ(run.tally.left, 0u) << c.what;
    }
}

// An excluded folder is not opened at all: were it entered, its open would fail here.
TEST(Filters, AnExcludedFolderIsNeverOpened) {
    for (bool excluded : {false, true}) {
        TempTree t;
        t.Build({File("cache/x", 60), File("f", 60)});
        SweepJob job = JobFor(t.Root(), "", 30);
        std::string why;
        if (excluded) {
            ASSERT_TRUE(job.filters.exclude.Add("cache/", why));
        }
        // The first open is the root's listing; every open after it fails.
        FaultScope faults({{os::testing::Call::Open, F::Denied, 1}});
        const SweepRun run = RunJob(job);
        EXPECT_EQ(run.tally.unreadable, excluded ? 0u : 1u);
        EXPECT_FALSE(t.Exists("f"));
        EXPECT_TRUE(t.Exists("cache/x"));
    }
}

TEST(Filters, DepthLimitsTheFoldersEntered) {
    for (int depth : {0, 1, 2}) {
        TempTree t;
        t.Build({File("f", 60), File("a/f", 60), File("a/b/f", 60)});
        SweepJob job = JobFor(t.Root(), "", 30);
        job.filters.depth = depth;
        RunJob(job);
        EXPECT_EQ(t.Exists("f"), false) << depth;
        EXPECT_EQ(t.Exists("a/f"), depth < 1) << depth;
        EXPECT_EQ(t.Exists("a/b/f"), depth < 2) << depth;
    }
}

// An exact age counts back from the run's start, whatever the zone or the hour.
TEST(Filters, ExactAgesCountFromNow) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    struct Case {
        const char* age;
        bool olderThan;
        Strings left;  // of files aged 50 minutes, 70 minutes, 11 hours, 13 hours, 8 days
    } cases[] = {
        {"90m", true, {"50m", "70m"}},
        {"12h", true, {"11h", "50m", "70m"}},
        {"1w", true, {"11h", "13h", "50m", "70m"}},
        {"12h", false, {"13h", "8d"}},
        {"3600s", false, {"11h", "13h", "70m", "8d"}},
    };
    for (const Case& c : cases) {
        TempTree t;
        const std::pair<const char*, int64_t> files[] = {
            {"50m", 50 * 60}, {"70m", 70 * 60}, {"11h", 11 * 3600}, {"13h", 13 * 3600}, {"8d", 8 * 86400}};
        for (const auto& [name, age] : files) {
            t.Build({File(name)});
            ASSERT_TRUE(fixture::SetTimes(t.Path(name), now - age));
        }
        AgeRule age;
        ASSERT_TRUE(ParseAge(c.age, age));
        SweepJob job = JobFor(t.Root(), "", 0);
        job.olderThan = c.olderThan;
        job.cutoffTime = FileTimeNow() - age.seconds * 10000000;
        RunJob(job);
        EXPECT_EQ(t.List(), c.left) << c.age << (c.olderThan ? " older" : " newer");
    }
}

// In each folder the newest files stay, whatever their age and whatever the listing order: a
// folder of backups is never emptied of its last ones.
TEST(Filters, KeepLeavesTheNewestOfEachFolder) {
    struct Case {
        const char* what;
        uint64_t keep;
        std::string extensions;
        Strings exclude;
        Strings left;
    } cases[] = {
        {"the newest two", 2, "", {}, {"a/b5.tar", "a/b6.tar", "c/x.log", "fresh.log"}},
        {"more than the folder holds", 10, "", {}, {"a/b1.tar", "a/b2.tar", "a/b3.tar", "a/b4.tar", "a/b5.tar", "a/b6.tar", "c/x.log", "fresh.log"}},
        // Only the files that pass the other filters count: the newest .tar files stay, and a
        // newer .log beside them does not take their place.
        {"of the extensions asked", 1, "*.tar", {}, {"a/b6.tar", "a/new.log", "c/x.log", "fresh.log"}},
        {"excluded files are not counted", 1, "", {"b6.tar"}, {"a/b5.tar", "a/b6.tar", "c/x.log", "fresh.log"}},
    };
    for (const Case& c : cases) {
        TempTree t;
        // Ages of whole days: b1 is the oldest. Equal times: the later name counts as newer.
        t.Build({File("a/b1.tar", 90), File("a/b2.tar", 80), File("a/b3.tar", 70), File("a/b4.tar", 60),
                 File("a/b5.tar", 50), File("a/b6.tar", 50), File("c/x.log", 40), File("fresh.log", 0)});
        if (c.extensions == "*.tar") t.Build({File("a/new.log", 40)});
        SweepJob job = JobFor(t.Root(), "", 30);
        job.extensions = c.extensions;
        job.filters.keep = c.keep;
        std::string why;
        for (const std::string& p : c.exclude) ASSERT_TRUE(job.filters.exclude.Add(p, why));
        const SweepRun run = RunJob(job);
        Strings left;
        for (const std::string& e : t.List())
            if (e.back() != '/') left.push_back(e);
        EXPECT_EQ(left, c.left) << c.what;
        EXPECT_EQ(run.tally.left, 0u) << c.what << ": a kept file is not a file left";
    }
}
