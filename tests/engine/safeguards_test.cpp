// What keeps a run from doing more than it should: a brake on how many files it acts on, and
// folders removed only when the run itself emptied them. The same on every platform.
#include <gtest/gtest.h>

#include <algorithm>

#include "TreeFixture.h"

namespace {

using Strings = std::vector<std::string>;

// What a preview reports, as lines.
class Lines : public EventSink {
public:
    bool Take(const Event& e) override {
        if (e.kind == EventKind::Created) lines.push_back("create " + std::string(e.folder));
        if (e.kind == EventKind::Removed) lines.push_back("remove " + std::string(e.folder));
        if (e.kind == EventKind::Acted) lines.push_back(std::string(ActionWord(e.action)) + " " + e.Path());
        return true;
    }
    Strings lines;
};

}  // namespace

// At its brake the run stops acting, and what it did is finished: a move's flushed batch keeps
// no source beside its copy.
TEST(Safeguards, TheBrakeStopsTheRunAtItsLimit) {
    for (SweepAction action : {SweepAction::Delete, SweepAction::Move}) {
        TempTree t, other;
        t.Build({File("a", 60), File("b", 60), File("c", 60), File("d", 60), File("new", 0)});
        SweepJob job = JobFor(t.Root(), action == SweepAction::Move ? other.Path("dst") : "", 30);
        job.maxActs = 2;
        const SweepRun run = RunJob(job);
        EXPECT_EQ(run.result, "OK");
        EXPECT_TRUE(run.tally.braked);
        EXPECT_EQ(run.tally.acted, 2u);
        EXPECT_EQ(t.List().size(), 3u) << "two old files and the new one stay";
        if (action == SweepAction::Move) {
            EXPECT_EQ(other.List("dst").size(), 2u);
        }
    }
}

// A folder goes when this run emptied it, bottom-up; never the root, never one that was empty
// before, never one reached through a link, never one that still holds anything.
TEST(Safeguards, FoldersTheRunEmptiedGoWhenAsked) {
    for (bool preview : {false, true}) {
        TempTree t;
        t.Build({File("logs/2024/01/a.log", 60), File("logs/2024/02/b.log", 60), File("logs/2024/03/keep.log", 0),
                 File("logs/2023/01/c.log", 60), File("logs/2023/02/d.log", 60), Folder("empty"), File("old", 60)});
        SweepJob job = JobFor(t.Root(), "", 30);
        job.removeEmptied = true;
        Lines lines;
        job.preview = preview;
        const SweepRun run = RunJob(job, nullptr, &lines);
        EXPECT_EQ(run.result, "OK");
        if (preview) {
            for (const char* folder : {"logs/2023/01/", "logs/2023/02/", "logs/2023/", "logs/2024/01/", "logs/2024/02/"}) {
                EXPECT_NE(std::find(lines.lines.begin(), lines.lines.end(), "remove " + t.Path(folder)), lines.lines.end())
                    << folder;
            }
            EXPECT_EQ(std::count_if(lines.lines.begin(), lines.lines.end(), [](const std::string& l) { return l.rfind("remove ", 0) == 0; }),
                      5);
            continue;
        }
        EXPECT_EQ(t.List(), (Strings{"empty/", "logs/", "logs/2024/", "logs/2024/03/", "logs/2024/03/keep.log"}));
        EXPECT_EQ(run.tally.removed, 5u);
    }
}

// Without /rmdirs, as always: folders stay, emptied or not.
TEST(Safeguards, FoldersStayUnlessAsked) {
    TempTree t;
    t.Build({File("a/b/f", 60)});
    RunJob(JobFor(t.Root(), "", 30));
    EXPECT_EQ(t.List(), (Strings{"a/", "a/b/"}));
}
