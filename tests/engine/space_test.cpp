// Cleanup by space: the sizes the switches take, the tiers of files a folder keeps, and the
// threshold that makes a run free so many bytes oldest first, each against an oracle that sorts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ctime>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Retention.h"
#include "Run.h"
#include "Size.h"
#include "Threshold.h"
#include "TreeFixture.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PosixFixture.h"
#endif

// Units are powers of 1024 in every spelling and letter case; anything else, and any size past
// 64 bits, is refused rather than read as something else.
TEST(Space, SizesAreDigitsAndABinaryUnit) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t bytes;
    } cases[] = {
        {"0", true, 0},
        {"512", true, 512},
        {"512B", true, 512},
        {"512b", true, 512},
        {"007", true, 7},
        {"1K", true, 1024},
        {"1k", true, 1024},
        {"1KB", true, 1024},
        {"1kb", true, 1024},
        {"1KiB", true, 1024},
        {"1kIb", true, 1024},
        {"3M", true, 3ull << 20},
        {"20GiB", true, 20ull << 30},
        {"20g", true, 20ull << 30},
        {"2T", true, 2ull << 40},
        {"2tb", true, 2ull << 40},
        {"18446744073709551615", true, UINT64_MAX},
        {"16777215T", true, 16777215ull << 40},
        {"18446744073709551616", false, 0},
        {"16777216T", false, 0},
        {"99999999999999999999999B", false, 0},
        {"", false, 0},
        {"K", false, 0},
        {"B", false, 0},
        {"1BB", false, 0},
        {"1BiB", false, 0},
        {"1iB", false, 0},
        {"1KiBs", false, 0},
        {"1P", false, 0},
        {"1.5G", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"1 K", false, 0},
        {"1K ", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
        {"10%", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t bytes = 12345;
        EXPECT_EQ(ParseSize(c.text, bytes), c.ok) << c.text;
        EXPECT_EQ(bytes, c.ok ? c.bytes : 12345) << c.text << ": a refused size leaves the value alone";
    }
    // How /max: tells a size from a count.
    for (const char* text : {"1B", "2k", "3GiB", "4tb", "0K", "99999999999999999999G"}) EXPECT_TRUE(HasSizeUnit(text)) << text;
    for (const char* text : {"1", "10%", "", "K", "1X", "1.5G"}) EXPECT_FALSE(HasSizeUnit(text)) << text;
}

#ifndef _WIN32
namespace {

// Central Europe: +1, and +2 from the last Sunday of March at 02:00 to the last Sunday of
// October at 03:00.
constexpr char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";

struct TimedName {
    os::Timestamp time;
    std::string name;
};

// What a backup tool keeps of snapshots: newest first, each rule keeps a file when its bucket
// differs from that of the last file it kept and it still has buckets to give. The buckets come
// from the C library's own calendar (strftime), not from the code under test.
std::set<std::string> KeptByOracle(std::vector<TimedName> files, const KeepRules& rules) {
    std::sort(files.begin(), files.end(), [](const TimedName& a, const TimedName& b) {
        if (a.time.sec != b.time.sec) return a.time.sec > b.time.sec;
        if (a.time.nsec != b.time.nsec) return a.time.nsec > b.time.nsec;
        return a.name > b.name;
    });
    const char* const formats[] = {nullptr, "%Y-%m-%d", "%G-W%V", "%Y-%m", "%Y"};
    uint64_t left[] = {rules.last, rules.daily, rules.weekly, rules.monthly, rules.yearly};
    std::string lastBucket[5];
    std::set<std::string> kept;
    for (size_t i = 0; i < files.size(); ++i) {
        const auto t = static_cast<time_t>(files[i].time.sec);
        struct tm tm;
        ::localtime_r(&t, &tm);
        for (int r = 0; r < 5; ++r) {
            if (left[r] == 0) continue;
            char bucket[64];
            if (formats[r])
                std::strftime(bucket, sizeof bucket, formats[r], &tm);
            else
                std::snprintf(bucket, sizeof bucket, "#%zu", i);
            if (bucket == lastBucket[r]) continue;
            lastBucket[r] = bucket;
            --left[r];
            kept.insert(files[i].name);
        }
    }
    return kept;
}

// Local noon of a day, as seconds since 1970.
int64_t LocalMoment(int year, int month, int day, int hour, int minute) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

// Files of one folder spanning years: most at random moments, some in the hours around the
// changes of daylight saving and around midnights, some sharing a time to the nanosecond.
std::vector<TimedName> RandomFolder(std::mt19937_64& rng, size_t count) {
    const int64_t from = LocalMoment(2019, 1, 1, 0, 0), to = LocalMoment(2026, 12, 31, 23, 59);
    const int64_t edges[] = {LocalMoment(2024, 3, 31, 1, 0), LocalMoment(2024, 10, 27, 1, 0),
                             LocalMoment(2025, 3, 30, 1, 0), LocalMoment(2025, 10, 26, 1, 0),
                             LocalMoment(2026, 1, 1, 0, 0),  LocalMoment(2024, 12, 30, 0, 0)};
    std::vector<TimedName> files;
    for (size_t i = 0; i < count; ++i) {
        TimedName f;
        const unsigned kind = rng() % 10;
        if (kind < 5) {
            f.time.sec = from + static_cast<int64_t>(rng() % static_cast<uint64_t>(to - from));
        } else if (kind < 8) {
            f.time.sec = edges[rng() % 6] + static_cast<int64_t>(rng() % (4 * 3600)) - 3600;
        } else if (!files.empty()) {
            f.time = files[rng() % files.size()].time;  // a tie
        } else {
            f.time.sec = from;
        }
        if (kind < 8) f.time.nsec = rng() % 3 == 0 ? 0 : static_cast<int32_t>(rng() % 1000000000);
        f.name = "f" + std::to_string(rng() % 100000) + "-" + std::to_string(i);
        files.push_back(f);
    }
    std::shuffle(files.begin(), files.end(), rng);
    return files;
}

KeepRules RandomRules(std::mt19937_64& rng) {
    KeepRules r;
    uint64_t* counts[] = {&r.last, &r.daily, &r.weekly, &r.monthly, &r.yearly};
    while (!r.Any())
        for (uint64_t* c : counts) *c = rng() % 3 == 0 ? 0 : rng() % 4 == 0 ? rng() % 400 : rng() % 8;
    return r;
}

}  // namespace
#endif

// Each rule keeps the newest file of each of its most recent buckets, whatever order the folder
// lists its files in, across years, daylight saving and ties; the one pass never holds more files
// than the rules keep, and gives every other file back exactly once.
TEST(Space, RetentionKeepsWhatTheTiersKeep) {
#ifdef _WIN32
    GTEST_SKIP() << "the oracle reads the calendar with strftime's %G and %V and sets the zone by TZ, which Windows lacks";
#else
    const ZoneGuard zone(kCentralEurope);
    std::mt19937_64 rng(20260301);
    for (int round = 0; round < 400; ++round) {
        const std::vector<TimedName> files = RandomFolder(rng, rng() % 4 == 0 ? rng() % 8 : rng() % 600);
        const KeepRules rules = RandomRules(rng);
        const uint64_t bound = rules.last + rules.daily + rules.weekly + rules.monthly + rules.yearly;
        Retention keep(rules);
        std::vector<Retained> released;
        std::set<std::string> given;
        for (const TimedName& f : files) {
            std::vector<Retained> out;
            keep.Offer({f.time, f.name, {}, true}, out);
            for (const Retained& r : out) {
                EXPECT_TRUE(given.insert(r.name).second) << r.name << " given back twice";
            }
            ASSERT_LE(keep.Held(), bound) << "round " << round;
        }
        std::set<std::string> kept;
        for (const TimedName& f : files)
            if (!given.count(f.name)) kept.insert(f.name);
        ASSERT_EQ(kept, KeptByOracle(files, rules))
            << "round " << round << ": last " << rules.last << " daily " << rules.daily << " weekly "
            << rules.weekly << " monthly " << rules.monthly << " yearly " << rules.yearly << ", " << files.size()
            << " files";
        EXPECT_EQ(keep.Held(), kept.size());
    }
#endif
}

// The same through a real walk: in each folder the files the tiers keep stay, with /keep: and
// the extensions counted in the same pass, and every other old file goes.
TEST(Space, FoldersKeepTheirTiersInARun) {
#ifdef _WIN32
    GTEST_SKIP() << "the oracle reads the calendar with strftime's %G and %V and sets the zone by TZ, which Windows lacks";
#else
    const ZoneGuard zone(kCentralEurope);
    std::mt19937_64 rng(7);
    const int64_t recent = static_cast<int64_t>(std::time(nullptr)) - 2 * 86400;
    for (int round = 0; round < 6; ++round) {
        TempTree t;
        KeepRules rules = RandomRules(rng);
        rules.last = rng() % 3;
        std::set<std::string> want;  // every file left: what the oracle keeps, and what no rule may see
        for (const char* folder : {"a", "b/c"}) {
            std::vector<TimedName> files = RandomFolder(rng, 40 + rng() % 60);
            std::erase_if(files, [&](const TimedName& f) { return f.time.sec > recent; });
            std::vector<TimedName> seen;  // the .log files; the others are no candidates at all
            for (TimedName& f : files) {
                const bool log = rng() % 5 != 0;
                f.name += log ? ".log" : ".txt";
                const std::string path = std::string(folder) + "/" + f.name;
                t.Build({File(path, 0)});
                const struct timespec times[2] = {{static_cast<time_t>(f.time.sec), f.time.nsec},
                                                  {static_cast<time_t>(f.time.sec), f.time.nsec}};
                ASSERT_EQ(::utimensat(AT_FDCWD, t.Path(path).c_str(), times, 0), 0);
                if (log)
                    seen.push_back(f);
                else
                    want.insert(path);
            }
            for (const std::string& name : KeptByOracle(seen, rules)) want.insert(std::string(folder) + "/" + name);
        }
        SweepJob job = JobFor(t.Root(), "", 1);
        job.extensions = "*.log";
        job.filters.keep = rules.last;
        job.filters.keepDaily = rules.daily;
        job.filters.keepWeekly = rules.weekly;
        job.filters.keepMonthly = rules.monthly;
        job.filters.keepYearly = rules.yearly;
        const SweepRun run = RunJob(job);
        std::set<std::string> left;
        for (const std::string& e : t.List())
            if (e.back() != '/') left.insert(e);
        EXPECT_EQ(left, want) << "round " << round;
        EXPECT_EQ(run.tally.left, 0u);
    }
#endif
}

namespace {

struct Candidate {
    os::Timestamp time;
    std::string path;
    uint64_t bytes;
};

// Runs the search to its end as a run does: every pass over every candidate, in a new order each
// time, as walks at work together would hand them over.
SpaceThreshold Search(std::vector<Candidate> cands, uint64_t need, const SpaceThreshold::Limits& limits,
                      std::mt19937_64& rng) {
    SpaceThreshold search(limits);
    for (;;) {
        std::shuffle(cands.begin(), cands.end(), rng);
        SpacePass pass = search.Pass();
        for (const Candidate& c : cands) pass.Offer(c.time, c.path, c.bytes);
        if (search.End(std::move(pass), need)) return search;
    }
}

bool Before(const Candidate& a, const Candidate& b) {
    if (a.time.sec != b.time.sec) return a.time.sec < b.time.sec;
    if (a.time.nsec != b.time.nsec) return a.time.nsec < b.time.nsec;
    return a.path < b.path;
}

// The oracle: sort, and take the shortest prefix whose bytes reach the need. Checks the search's
// answer against it, candidate by candidate.
void CheckAgainstSort(std::vector<Candidate> cands, uint64_t need, const SpaceThreshold& search, const std::string& what) {
    std::sort(cands.begin(), cands.end(), Before);
    uint64_t sum = 0;
    size_t chosen = 0;  // how many of the sorted candidates the run acts on
    if (need > 0) {
        while (chosen < cands.size() && sum < need) sum += cands[chosen++].bytes;
    }
    const SpaceThreshold::Reach want = need == 0      ? SpaceThreshold::Reach::Nothing
                                       : sum < need ? SpaceThreshold::Reach::Everything
                                                    : SpaceThreshold::Reach::Upto;
    ASSERT_EQ(search.Result(), want) << what;
    EXPECT_EQ(search.Freed(), sum) << what;
    EXPECT_FALSE(search.SettledShort()) << what;
    if (want == SpaceThreshold::Reach::Upto) {
        EXPECT_EQ(search.Time().sec, cands[chosen - 1].time.sec) << what;
        EXPECT_EQ(search.Time().nsec, cands[chosen - 1].time.nsec) << what;
        EXPECT_EQ(search.Path(), cands[chosen - 1].path) << what;
    }
    for (size_t i = 0; i < cands.size(); ++i)
        ASSERT_EQ(search.Chosen(cands[i].time, cands[i].path), i < chosen) << what << ": " << cands[i].path;
}

// Trees of the kinds the search must split: spread times; thousands of files of one moment in
// a bench's layout of folders; a few moments and many empty files; one deep folder whose paths
// share a long beginning; times far out on both sides of 1970.
std::vector<Candidate> RandomCandidates(std::mt19937_64& rng, int kind, size_t count) {
    std::vector<Candidate> out;
    const int64_t moments[] = {1700000000, 1700000000, 1700000001, -86400 * 365};
    for (size_t i = 0; i < count; ++i) {
        Candidate c;
        char path[160];
        switch (kind) {
        case 0:
            c.time = {1500000000 + static_cast<int64_t>(rng() % 300000000), static_cast<int32_t>(rng() % 1000000000)};
            std::snprintf(path, sizeof path, "d%02u/f%06zu", static_cast<unsigned>(rng() % 30), i);
            c.bytes = rng() % 100000;
            break;
        case 1:
            c.time = {1700000000, 0};
            std::snprintf(path, sizeof path, "g%03zu/d%05zu/f%07zu%s", i / 5000, i / 50, i, i % 4 == 1 ? ".txt" : ".log");
            c.bytes = 4096;
            break;
        case 2:
            c.time = {moments[rng() % 4], rng() % 2 ? 0 : 500};
            std::snprintf(path, sizeof path, "%c/%zu", static_cast<char>('a' + rng() % 3), i);
            c.bytes = rng() % 3 == 0 ? 0 : (rng() % 5) * 4096;
            break;
        case 3:
            c.time = {1600000000 + static_cast<int64_t>(rng() % 4), 0};
            std::snprintf(path, sizeof path, "very/deep/folder/of/many/levels/that/all/these/files/share/x%zu", rng() % 1000000000);
            c.bytes = 1 + rng() % 10;
            break;
        default:
            c.time = {static_cast<int64_t>(rng()), static_cast<int32_t>(rng() % 1000000000)};
            std::snprintf(path, sizeof path, "%zu", i);
            c.bytes = rng() % 1000;
        }
        c.path = path;
        out.push_back(c);
    }
    // Paths are unique, as a tree's are.
    std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.path < b.path; });
    out.erase(std::unique(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) { return a.path == b.path; }),
              out.end());
    return out;
}

}  // namespace

// The chosen set is exactly the shortest prefix of the sorted candidates that meets the goal,
// whatever the order of the walk, with ties by the thousand,
// and with budgets small enough to need many passes.
TEST(Space, ThresholdIsTheShortestPrefixThatMeetsTheGoal) {
    std::mt19937_64 rng(30);
    const SpaceThreshold::Limits tiny{4, 3, 1 << 20, 1000}, small{16, 40, 1 << 20, 1000}, standard{};
    for (int round = 0; round < 300; ++round) {
        const int kind = round % 5;
        const std::vector<Candidate> cands = RandomCandidates(rng, kind, rng() % 4 == 0 ? rng() % 10 : 200 + rng() % 3000);
        uint64_t total = 0;
        for (const Candidate& c : cands) total += c.bytes;
        // Needs from none to more than there is, the ends included.
        const uint64_t needs[] = {0, 1, total / 2, total ? total - 1 : 0, total, total + 1, rng() % (total + 1)};
        const uint64_t need = needs[rng() % 7];
        const SpaceThreshold::Limits& limits = round % 3 == 0 ? tiny : round % 3 == 1 ? small : standard;
        const SpaceThreshold search = Search(cands, need, limits, rng);
        CheckAgainstSort(cands, need, search,
                         "round " + std::to_string(round) + " kind " + std::to_string(kind) + ", " +
                             std::to_string(cands.size()) + " candidates, need " + std::to_string(need) + " of " +
                             std::to_string(total));
    }
}

// Many thousands of files of one moment, as the bench's trees have, are split by path in two
// passes with the standard budget, not one pass per few thousand files; a goal that takes nearly
// all of them is fixed in one.
TEST(Space, ThresholdSplitsTiesInFewPasses) {
    std::mt19937_64 rng(1);
    const std::vector<Candidate> cands = RandomCandidates(rng, 1, 200000);
    uint64_t total = 0;
    for (const Candidate& c : cands) total += c.bytes;
    for (uint64_t need : {total / 3, total - 4096, total}) {
        const SpaceThreshold search = Search(cands, need, {}, rng);
        CheckAgainstSort(cands, need, search, "need " + std::to_string(need));
        EXPECT_LE(search.Passes(), need < total - 4096 ? 2u : 1u) << need;
    }
}

namespace {

class NoLines : public LineOutput {
public:
    bool Line(std::string_view, bool) override { return true; }
    bool Flush() override { return true; }
};

// The files a run acted on, and what it said each freed.
class ActedFiles : public EventSink {
public:
    bool Take(const Event& e) override {
        if (e.kind == EventKind::Acted) {
            paths.insert(e.Path());
            freed += e.freed;
        }
        return true;
    }
    std::set<std::string> paths;
    uint64_t freed = 0;
};

struct TreeFile {
    std::string rel;  // below the root, with "/"
    os::FileInfo info;
};

// Every file of a tree, with its facts, as the OS layer reads them.
void FilesOf(const std::string& root, const std::string& rel, std::vector<TreeFile>& out) {
    os::Dir d = os::Dir::Open(root + rel, nullptr);
    os::Entry e;
    std::vector<std::string> folders;
    while (d.Next(e)) {
        const std::string name = e.name;
        if (name == "." || name == "..") continue;
        os::FileInfo info;
        if (!d.InfoAt(e.name, false, info, nullptr)) continue;
        if (info.kind == os::Kind::Folder)
            folders.push_back(rel + name + os::kSep);
        else
            out.push_back({rel + name, info});
    }
    for (const std::string& f : folders) FilesOf(root, f, out);
}

// The oracle of a quota run over a tree without filters: the tree's usage counts a file of
// several names once; the newest `keep` files of each folder stay; a candidate frees its blocks
// when it is its file's only name, or the last of its names when all are candidates; the run acts
// on the shortest prefix of the candidates, sorted by time and path, that meets the need.
std::set<std::string> ChosenByOracle(const std::string& root, const std::vector<TreeFile>& files, int64_t cutoff,
                                     uint64_t quota, uint64_t keep, uint64_t& freed, uint64_t& need) {
    uint64_t usage = 0;
    std::set<std::pair<uint64_t, uint64_t>> counted;
    std::map<std::string, std::vector<const TreeFile*>> byFolder;
    for (const TreeFile& f : files) {
        if (counted.insert({f.info.dev, f.info.ino}).second) usage += f.info.allocated;
        byFolder[f.rel.substr(0, f.rel.rfind(os::kSep) + 1)].push_back(&f);
    }
    const auto newer = [](const TreeFile* a, const TreeFile* b) {
        if (a->info.mtime.sec != b->info.mtime.sec) return a->info.mtime.sec > b->info.mtime.sec;
        if (a->info.mtime.nsec != b->info.mtime.nsec) return a->info.mtime.nsec > b->info.mtime.nsec;
        const std::string na = a->rel.substr(a->rel.rfind(os::kSep) + 1), nb = b->rel.substr(b->rel.rfind(os::kSep) + 1);
        return na > nb;
    };
    std::vector<const TreeFile*> cands;
    for (auto& [folder, list] : byFolder) {
        std::sort(list.begin(), list.end(), newer);
        for (size_t i = keep; i < list.size(); ++i)
            if (list[i]->info.mtime.sec < cutoff) cands.push_back(list[i]);
    }
    std::map<std::pair<uint64_t, uint64_t>, std::vector<const TreeFile*>> names;
    for (const TreeFile* c : cands) names[{c->info.dev, c->info.ino}].push_back(c);
    std::sort(cands.begin(), cands.end(), [](const TreeFile* a, const TreeFile* b) {
        if (a->info.mtime.sec != b->info.mtime.sec) return a->info.mtime.sec < b->info.mtime.sec;
        if (a->info.mtime.nsec != b->info.mtime.nsec) return a->info.mtime.nsec < b->info.mtime.nsec;
        return a->rel < b->rel;
    });
    need = usage > quota ? usage - quota : 0;
    std::set<std::string> chosen;
    freed = 0;
    for (const TreeFile* c : cands) {
        if (freed >= need) break;
        chosen.insert(root + c->rel);
        const auto& all = names[{c->info.dev, c->info.ino}];
        const uint64_t links = std::max<uint64_t>(c->info.links, 1);
        const bool last = std::all_of(all.begin(), all.end(), [&](const TreeFile* o) { return o->rel <= c->rel; });
        if (all.size() == links && last) freed += c->info.allocated;
    }
    return chosen;
}

}  // namespace

// A quota acts on the oldest candidates until the tree fits, counted as du counts it: the kept
// files count and stay, a file of several names frees its blocks only once all its names go, and
// every walk, however many share the tree, acts on exactly the set the oracle chose.
TEST(Space, AQuotaActsOnTheOldestUntilTheTreeFits) {
    std::mt19937_64 rng(42);
    for (int round = 0; round < 8; ++round) {
        std::vector<Node> nodes;
        for (int i = 0; i < 60; ++i) {
            // Ages of whole days make ties: many files share one time.
            const double age = rng() % 5 == 0 ? 1.0 * (rng() % 10) : 31.0 + rng() % 20;
            std::string folder = std::string(1, static_cast<char>('a' + rng() % 4)) + (rng() % 3 ? "" : "/deep");
            if (i < 2) folder = i == 0 ? "a" : "c";  // the files given more names below
            nodes.push_back(File(folder + "/f" + std::to_string(i), age, std::string(1 + rng() % 40000, 'x')));
        }
        const uint64_t keep = round % 2;
        const unsigned share = static_cast<unsigned>(rng() % 100);
        for (unsigned threads : {1u, 4u}) {
            TempTree t, outside;
            t.Build(nodes);
            t.Build({Folder("a"), Folder("b"), Folder("c")});
#ifndef _WIN32
            // Names of one file: two in the tree; and one whose other name lies outside it.
            ASSERT_EQ(::link(t.Path("a/f0").c_str(), t.Path("b/twin-of-f0").c_str()), 0);
            ASSERT_EQ(::link(t.Path("c/f1").c_str(), outside.Path("f1").c_str()), 0);
#endif
            const std::string root = t.Path("");
            std::vector<TreeFile> files;
            FilesOf(root, "", files);
            std::set<std::pair<uint64_t, uint64_t>> seen;
            uint64_t usage = 0;
            for (const TreeFile& f : files)
                if (seen.insert({f.info.dev, f.info.ino}).second) usage += f.info.allocated;
            const uint64_t quota = usage / 100 * share;
            uint64_t freed = 0, need = 0;
            const std::set<std::string> want =
                ChosenByOracle(root, files, FixtureNoon() - 30 * 86400, quota, keep, freed, need);
            const uint64_t shortBy = need > freed ? need - freed : 0;
            for (bool preview : {true, false}) {
                SweepJob job = JobFor(t.Root(), "", 30);
                job.filters.keep = keep;
                job.goal = {SpaceGoal::Kind::Quota, quota, false, "/quota:" + std::to_string(quota)};
                job.threads = threads;
                job.preview = preview;
                RecordingWindow window;
                NoLines out;
                ActedFiles acted;
                const RunReport r = ::Run(job, window, out, {&acted});
                const std::string what = "round " + std::to_string(round) + ", " + std::to_string(threads) +
                                         " walks" + (preview ? ", preview" : "");
                EXPECT_EQ(acted.paths, want) << what;
                EXPECT_EQ(r.freed, freed) << what;
                EXPECT_EQ(acted.freed, freed) << what;
                // Young files and kept ones may be more than the quota: then every candidate goes,
                // and the run says how far short it stayed.
                EXPECT_EQ(r.shortBy, shortBy) << what;
                EXPECT_EQ(r.noMore, shortBy > 0) << what;
                EXPECT_EQ(r.status, shortBy > 0 ? ExitStatus::FilesLeft : ExitStatus::Success) << what;
                for (const std::string& p : want)
                    EXPECT_EQ(std::filesystem::exists(fixture::PathOf(p)), preview) << what << ": " << p;
            }
        }
    }
}

#ifndef _WIN32
namespace {

// A file system of its own for the test, so that its space changes only with what the test does.
struct SmallFileSystem {
    std::string path;
    bool mounted = false;
    SmallFileSystem(const std::string& at, const char* size) : path(at) {
        const std::string mount = "mount -t tmpfs -o size=" + std::string(size) + " kolvex-test '" + at + "' 2>/dev/null";
        mounted = ::geteuid() == 0 && std::system(mount.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted) std::system(("umount '" + path + "'").c_str());
    }
};

os::FsSpace SpaceAt(const std::string& path) {
    os::FsSpace space;
    os::Dir d = os::Dir::Open(path, nullptr);
    d.SpaceOf(space, nullptr);
    return space;
}

}  // namespace
#endif

// /free: reads what the source root's file system lacks once, before anything is done, and
// acts on the oldest until its actions free that much; files on a file system mounted inside the
// tree free nothing there and are never acted on. A move within the file system frees nothing
// and is refused before anything is done; a move to another one frees what a delete would.
TEST(Space, FreeSpaceIsReachedOnTheSourceFileSystem) {
#ifdef _WIN32
    GTEST_SKIP() << "the test mounts file systems of its own, which needs Linux and root";
#else
    std::mt19937_64 rng(9);
    for (int round = 0; round < 6; ++round) {
        TempTree t, elsewhere("/dev/shm");
        t.Build({Folder("fs")});
        SmallFileSystem fs(t.Path("fs"), "8m");
        if (!fs.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
        std::vector<Node> nodes;
        for (int i = 0; i < 40; ++i)
            nodes.push_back(File("fs/src/" + std::string(rng() % 2 ? "x/" : "") + "f" + std::to_string(i),
                                 rng() % 4 == 0 ? 1 : 31 + rng() % 5, std::string(1 + rng() % 30000, 'x')));
        t.Build(nodes);
        t.Build({Folder("fs/src/inner")});
        SmallFileSystem inner(t.Path("fs/src/inner"), "1m");
        ASSERT_TRUE(inner.mounted);
        t.Build({File("fs/src/inner/oldest", 90, std::string(50000, 'i'))});

        const std::string root = t.Path("fs/src/");
        std::vector<TreeFile> files;
        FilesOf(root, "", files);
        uint64_t rootDevice = 0;
        for (const TreeFile& f : files)
            if (f.rel.find("inner") == std::string::npos) rootDevice = f.info.dev;
        std::vector<TreeFile> onRoot;
        uint64_t candidates = 0;
        for (const TreeFile& f : files)
            if (f.info.dev == rootDevice) {
                onRoot.push_back(f);
                if (f.info.mtime.sec < FixtureNoon() - 30 * 86400) candidates += f.info.allocated;
            }
        // A want of more than the candidates hold now and then: every one goes, and it says so.
        const uint64_t wantMore = round == 5 ? candidates + 4096 : candidates * (rng() % 100) / 100;
        const os::FsSpace before = SpaceAt(root);
        const bool percent = round == 3;
        uint64_t value = before.available + wantMore;
        if (percent) value = (before.available + wantMore) * 100 / before.total + 1;
        const uint64_t need = (percent ? before.total / 100 * value + before.total % 100 * value / 100 : value) -
                              before.available;
        // The oracle as for a quota of "usage less need": the shortest prefix that frees need.
        uint64_t usage = 0;
        for (const TreeFile& f : onRoot) usage += f.info.allocated;
        uint64_t freed = 0, oracleNeed = 0;
        const std::set<std::string> want =
            ChosenByOracle(root, onRoot, FixtureNoon() - 30 * 86400, usage > need ? usage - need : 0, 0, freed, oracleNeed);

        for (SweepAction action : {SweepAction::Move, SweepAction::Delete}) {
            const std::string text = "/free:" + std::to_string(value) + (percent ? "%" : "");
            SweepJob job = JobFor(root, action == SweepAction::Move ? t.Path("fs/moved") : "", 30);
            job.goal = {SpaceGoal::Kind::Free, value, percent, text};
            job.threads = 1 + round % 3;
            RecordingWindow window;
            NoLines out;
            ActedFiles acted;
            const RunReport r = ::Run(job, window, out, {&acted});
            const std::string what = "round " + std::to_string(round) + (action == SweepAction::Move ? " move" : " delete");
            if (action == SweepAction::Move) {
                // Within one file system: refused, before anything is done.
                EXPECT_EQ(r.held, Held::Goal) << what;
                EXPECT_EQ(r.status, ExitStatus::NeedsPerson) << what;
                EXPECT_TRUE(acted.paths.empty()) << what;
                EXPECT_FALSE(t.Exists("fs/moved")) << what;
                continue;
            }
            EXPECT_EQ(acted.paths, want) << what;
            EXPECT_EQ(r.freed, freed) << what;
            EXPECT_EQ(r.shortBy, need > freed ? need - freed : 0) << what;
            EXPECT_EQ(r.noMore, round == 5) << what;
            EXPECT_EQ(t.Read("fs/src/inner/oldest"), std::string(50000, 'i')) << what << ": another file system's file";
            // What the file system has now is at least what was asked for, where it could be had.
            if (round != 5) {
                EXPECT_GE(SpaceAt(root).available, need + before.available) << what;
            }
        }
        // To another file system, a move frees what a delete would.
        if (round == 0) {
            t.Build(nodes);
            SweepJob job = JobFor(root, elsewhere.Path("moved"), 30);
            job.goal = {SpaceGoal::Kind::Free, SpaceAt(root).available + 1, false, "/free:"};
            RecordingWindow window;
            NoLines out;
            ActedFiles acted;
            const RunReport r = ::Run(job, window, out, {&acted});
            EXPECT_EQ(r.held, Held::No);
            EXPECT_EQ(acted.paths.size(), 1u) << "the oldest file alone frees a byte";
            EXPECT_GT(r.freed, 0u);
            EXPECT_EQ(r.shortBy, 0u);
        }
    }
#endif
}
