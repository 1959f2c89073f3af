// A run's walks at work at once: whatever the number of threads, the same files are acted on,
// the same counts come out, and the same status.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "TreeFixture.h"

namespace {

using Strings = std::vector<std::string>;

std::vector<Node> Wide() {
    std::vector<Node> nodes;
    for (int f = 0; f < 40; ++f)
        for (int i = 0; i < 12; ++i)
            nodes.push_back(File("g" + std::to_string(f % 4) + "/d" + std::to_string(f) + "/f" + std::to_string(i) +
                                     (i % 3 ? ".log" : ".tmp"),
                                 i % 2 ? 60 : 0, "f" + std::to_string(f * 100 + i)));
    return nodes;
}

// Many folders of few files: walks in many folders at once make the same destination
// folders above theirs at the same moment.
std::vector<Node> Bushy() {
    std::vector<Node> nodes;
    for (int g = 0; g < 16; ++g)
        for (int f = 0; f < 24; ++f)
            for (int i = 0; i < 2; ++i)
                nodes.push_back(File("g" + std::to_string(g) + "/d" + std::to_string(f) + "/f" + std::to_string(i), 60));
    return nodes;
}

std::vector<Node> Deep() {
    std::vector<Node> nodes;
    std::string path;
    for (int level = 0; level < 120; ++level) {
        path += "d/";
        nodes.push_back(File(path + "old" + std::to_string(level), 60));
        nodes.push_back(File(path + "new" + std::to_string(level), 0));
    }
    return nodes;
}

struct Outcome {
    std::string result;
    uint64_t selected, acted, left, unreadable, eligible;
    Strings source, dest;
    bool operator==(const Outcome& o) const {
        return result == o.result && selected == o.selected && acted == o.acted && left == o.left &&
               unreadable == o.unreadable && eligible == o.eligible && source == o.source && dest == o.dest;
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << o.result << " selected " << o.selected << " acted " << o.acted << " left " << o.left << " unreadable "
               << o.unreadable << " eligible " << o.eligible << ", " << o.source.size() << " in the source, "
               << o.dest.size() << " at the destination";
}

}  // namespace

TEST(Threads, AnyNumberOfWalksDoesWhatOneDoes) {
    struct Case {
        const char* what;
        std::vector<Node> tree;
        bool move;
        std::function<void(SweepJob&)> set;
        bool compareTrees = true;  // at a brake, which files were taken first is the walks' order
    } cases[] = {
        {"a wide tree, deleted", Wide(), false, nullptr},
        {"a wide tree, moved into mirrored folders", Wide(), true, nullptr},
        {"a deep tree, moved", Deep(), true, nullptr},
        {"many small folders, moved into folders made as they are needed", Bushy(), true, nullptr},
        {"with excludes and includes", Wide(), false,
         [](SweepJob& job) {
             std::string why;
             job.filters.exclude.Add("g1/", why);
             job.filters.exclude.Add("*.tmp", why);
             job.filters.include.Add("g*/d?/*", why);
         }},
        {"keeping the newest of each folder", Wide(), true, [](SweepJob& job) { job.filters.keep = 2; }},
        {"at a brake", Wide(), false, [](SweepJob& job) { job.maxActs = 50; }, false},
        {"copied, with the extensions asked", Wide(), false, [](SweepJob& job) {
             job.extensions = "*.log";
             job.action = SweepAction::Copy;
         }},
    };
    for (const Case& c : cases) {
        Outcome one;
        for (unsigned threads : {1u, 2u, 8u}) {
            TempTree t, d;
            t.Build(c.tree);
            SweepJob job = JobFor(t.Root(), c.move ? d.Path("dst") : "", 30);
            if (c.set) c.set(job);
            if (job.action == SweepAction::Copy) job.dest = d.Path("dst") + os::kSep;
            job.threads = threads;
            const SweepRun run = RunJob(job);
            // At a brake, how far the other walks had looked when it came is theirs to say.
            Outcome o{run.result, run.tally.selected, run.tally.acted, run.tally.left, run.tally.unreadable,
                      c.compareTrees ? run.tally.eligible : 0, c.compareTrees ? t.List() : Strings{},
                      c.compareTrees ? d.List() : Strings{}};
            if (threads == 1) {
                one = o;
                EXPECT_GT(o.acted, 0u) << c.what;
            } else {
                EXPECT_EQ(o, one) << c.what << ", " << threads << " threads";
            }
        }
    }
}

// A destination root that cannot be made ends every walk: no file is touched, in any thread.
TEST(Threads, ARootThatFailsEndsEveryWalk) {
    for (unsigned threads : {1u, 4u}) {
        TempTree t;
        t.Build(Wide());
        t.Build({File("blocker")});
        SweepJob job = JobFor(t.Root(), t.Path("blocker/dst"), 30);
        job.threads = threads;
        const SweepRun run = RunJob(job);
        EXPECT_EQ(run.result, "ERROR - Desintation Directory can't be created") << threads;
        EXPECT_EQ(run.tally.acted, 0u) << threads;
    }
}
