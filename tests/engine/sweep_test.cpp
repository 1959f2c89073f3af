#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "QvFileManip.h"
#include "TreeFixture.h"
#include "os.h"

namespace {

using Strings = std::vector<std::string>;

// The names of a folder in the order the file system delivers them, which is the order the
// sweep meets them in.
Strings ListingOrder(const std::string& dir) {
    Strings names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

struct stat StatOf(const std::string& path) {
    struct stat st = {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Faults for the seam: which call fails, with what, and on its how-many-th use.
using F = os::testing::Fault;
struct Fault {
    os::testing::Call call;
    F error;
    int after = 0;  // calls of that kind let through first
    int times = 1 << 30;  // calls that fail then; the rest are let through again
};
std::vector<Fault> g_faults;

// A writer still at work on a file, at the first call of one kind: it appends to the file, or
// rewrites it in place with the same size and puts its times back (rsync -t --inplace, tar -x).
struct Writer {
    os::testing::Call at = os::testing::Call::CopyData;
    std::string path;
    bool inPlace = false;
} g_writer;

void Rewrite(const std::string& path) {
    struct stat st = {};
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0 || ::fstat(fd, &st) != 0) return;
    const std::string data(static_cast<size_t>(st.st_size), 'N');
    if (::pwrite(fd, data.data(), data.size(), 0) == st.st_size) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(fd, times);
    }
    ::close(fd);
}

F Hook(os::testing::Call call) {
    if (call == g_writer.at && !g_writer.path.empty()) {
        if (g_writer.inPlace)
            Rewrite(g_writer.path);
        else
            std::ofstream(g_writer.path, std::ios::app) << " and more";
        g_writer.path.clear();
    }
    for (Fault& f : g_faults)
        if (f.call == call && f.after-- <= 0 && f.times-- > 0) return f.error;
    return F::None;
}

class FaultScope {
public:
    explicit FaultScope(std::vector<Fault> faults) {
        g_faults = std::move(faults);
        os::testing::SetFaultHook(Hook);
    }
    ~FaultScope() {
        os::testing::SetFaultHook(nullptr);
        g_faults.clear();
        g_writer = {};
    }
};

}  // namespace

TEST(Sweep, DeletesExactlyTheOldFilesAndKeepsEveryFolder) {
    TempTree t;
    t.Build({File("src/old.log", 60), File("src/new.log", 1), File("src/a/old.txt", 31),
             File("src/a/b/old", 400), File("src/a/b/new", 0), Folder("src/empty"),
             File("src/.hidden", 90), File("src/a/edge-new", 29.4), File("src/a/edge-old", 29.6)});
    // The cutoff for 30 days lies 29.5 days before the fixture's noon: these two are just inside
    // and just outside it.
    const SweepRun run = Sweep(t.Path("src"), "", 30);
    EXPECT_EQ(run.result, "OK");
    EXPECT_EQ(t.List("src"), (Strings{"a/", "a/b/", "a/b/new", "a/edge-new", "empty/", "new.log"}));
    EXPECT_EQ(run.tally.selected, 5u);
    EXPECT_EQ(run.tally.left, 0u);
}

TEST(Sweep, SelectsByDirectionAndExtension) {
    struct Case {
        bool olderThan;
        const char* extensions;
        Strings left;
    } cases[] = {
        {true, "", {"fresh.log", "fresh.txt"}},
        {true, "*.log;*.TXT", {"fresh.log", "fresh.txt", "old.dat", "old"}},
        {false, "", {"old", "old.dat", "old.log", "old.txt"}},
        {false, "*.txt", {"fresh.log", "old", "old.dat", "old.log", "old.txt"}},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build({File("old.log", 40), File("old.txt", 40), File("old.dat", 40), File("old", 40),
                 File("fresh.log", -0.5), File("fresh.txt", -0.5)});
        EXPECT_EQ(Sweep(t.Root(), "", 1, c.extensions, c.olderThan).result, "OK");
        Strings want = c.left;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(t.List(), want) << c.olderThan << " " << c.extensions;
    }
}

TEST(Sweep, MovesIntoMirroredFoldersMadeOnDemand) {
    TempTree t;
    t.Build({File("src/a/b/x.log", 60, "deep", 0640), File("src/top", 60, "top"),
             File("src/c/new.log", 1), Folder("src/empty")});
    const struct stat before = StatOf(t.Path("src/a/b/x.log"));
    EXPECT_EQ(Sweep(t.Path("src"), t.Path("dst"), 30).result, "OK");
    EXPECT_EQ(t.List("dst"), (Strings{"a/", "a/b/", "a/b/x.log", "top"}));
    EXPECT_EQ(t.List("src"), (Strings{"a/", "a/b/", "c/", "c/new.log", "empty/"}));
    EXPECT_EQ(t.Read("dst/a/b/x.log"), "deep");
    const struct stat after = StatOf(t.Path("dst/a/b/x.log"));
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// What becomes of one selected file, for every way the source and target can stand.
TEST(Sweep, FileOutcomes) {
    enum Mode { Delete, Move, Copy };
    struct Case {
        const char* what;
        Mode mode;
        int sourceMode;
        const char* target;  // existing target content, or null
        int targetMode;
        bool sourceStays;
        const char* targetAfter;  // null: no target
        bool left;                // counted as a file left as it was
    } cases[] = {
        {"delete", Delete, -1, nullptr, -1, false, nullptr, false},
        {"delete write-protected", Delete, 0444, nullptr, -1, true, nullptr, true},
        {"move", Move, -1, nullptr, -1, false, "data", false},
        {"move over a file", Move, -1, "old", -1, false, "data", false},
        {"move onto write-protected", Move, -1, "old", 0444, true, "old", true},
        {"move write-protected source", Move, 0444, nullptr, -1, true, "data", true},
        {"copy", Copy, -1, nullptr, -1, true, "data", false},
        {"copy over a file", Copy, -1, "old", 0600, true, "data", false},
        {"copy onto write-protected", Copy, -1, "old", 0400, true, "old", true},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build({File("src/f", 60, "data", c.sourceMode)});
        if (c.target) t.Build({File("dst/f", 0, c.target, c.targetMode)});
        const SweepRun run = Sweep(t.Path("src"), c.mode == Delete ? "" : t.Path("dst"), 30, "", true,
                                   c.mode == Copy);
        EXPECT_EQ(run.result, "OK") << c.what;
        EXPECT_EQ(t.Exists("src/f"), c.sourceStays) << c.what;
        if (c.sourceStays) {
            EXPECT_EQ(t.Read("src/f"), "data") << c.what;
        }
        EXPECT_EQ(t.Exists("dst/f"), c.targetAfter != nullptr) << c.what;
        if (c.targetAfter) {
            EXPECT_EQ(t.Read("dst/f"), c.targetAfter) << c.what;
        }
        EXPECT_EQ(run.tally.left, c.left ? 1u : 0u) << c.what;
        EXPECT_EQ(t.List("dst").size(), c.targetAfter ? 1u : 0u) << c.what << ": no temporary files";
    }
}

TEST(Sweep, TargetFolderInTheWayKeepsTheFile) {
    TempTree t;
    t.Build({File("src/f", 60), Folder("dst/f")});
    const SweepRun run = Sweep(t.Path("src"), t.Path("dst"), 30);
    EXPECT_EQ(run.result, "OK");
    EXPECT_TRUE(t.Exists("src/f"));
    EXPECT_EQ(run.tally.left, 1u);
}

TEST(Sweep, WindowMomentsFollowTheWalk) {
    TempTree t;
    t.Build({File("old", 60), File("new", 0), File("sub/old2", 60)});
    RecordingWindow w;
    const SweepRun run = Sweep(t.Root(), "", 30, "", true, false, &w);
    // One repaint per folder, first of all; a busy flip after each selected file, each followed
    // by message processing; messages after each of the 5 + 3 entries, dots included.
    ASSERT_FALSE(run.log.empty());
    EXPECT_EQ(run.log[0], 'R');
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), 'R'), 2);
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), 'B'), 2);
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), 'P'), 8);
    for (size_t i = 0; i < run.log.size(); ++i)
        if (run.log[i] == 'B') {
            EXPECT_EQ(run.log[i + 1], 'P') << run.log;
        }
}

TEST(Sweep, MissingSourceTouchesNothing) {
    TempTree t;
    for (const std::string& src : {t.Path("nothing"), std::string()}) {
        RecordingWindow w;
        EXPECT_EQ(Sweep(src, "", 0, "", true, false, &w).result, "ERROR - Directory does not exist");
        EXPECT_EQ(w.log, "");
    }
}

TEST(Sweep, DestinationThatCannotBeCreatedStopsAtTheFirstSelectedFile) {
    TempTree t;
    t.Build({File("blocker"), File("src/a/1", 60), File("src/a/2", 60), File("src/b/3", 60)});
    const SweepRun run = Sweep(t.Path("src"), t.Path("blocker/dst"), 30);
    EXPECT_EQ(run.result, "ERROR - Desintation Directory can't be created");
    EXPECT_EQ(t.List("src").size(), 5u);
    EXPECT_EQ(std::count(run.log.begin(), run.log.end(), 'B'), 0);
}

TEST(Sweep, FolderGoneBeforeItIsEnteredEndsTheWholeWalk) {
    TempTree t;
    t.Build({Folder("top/x"), Folder("top/y"), Folder("top/z"), File("top/x/f", 60),
             File("top/y/f", 60), File("top/z/f", 60)});
    // Old files placed after "top" in the root's listing must not be reached.
    for (int i = 0; i < 12; ++i) t.Build({File("late" + std::to_string(i), 60)});
    const Strings order = ListingOrder(t.Root());
    const auto top = std::find(order.begin(), order.end(), "top");
    RecordingWindow w;
    bool removed = false;
    w.onMessages = [&] {
        // At the first entry inside "top", whose listing already holds its sub-folders, take
        // them all away.
        if (!removed && std::count(w.log.begin(), w.log.end(), 'R') == 2) {
            std::system(("rm -rf '" + t.Path("top/x") + "' '" + t.Path("top/y") + "' '" + t.Path("top/z") + "'").c_str());
            removed = true;
        }
    };
    const SweepRun run = Sweep(t.Root(), "", 30, "", true, false, &w);
    EXPECT_TRUE(removed);
    EXPECT_EQ(run.result, "ERROR - Directory does not exist");
    for (auto it = top + 1; it != order.end(); ++it) EXPECT_TRUE(t.Exists(*it)) << *it;
    EXPECT_EQ(w.log.back(), 'P') << "no messages after the failed entry: " << w.log;
}

TEST(Sweep, NeverCopiesAFileOntoItself) {
    TempTree t;
    t.Build({File("src/a", 60, "one"), File("src/sub/b", 60, "two"), File("other/c", 60, "three"),
             Folder("dst")});
    ASSERT_EQ(::link(t.Path("other/c").c_str(), t.Path("dst/c").c_str()), 0);
    ::symlink(t.Path("src").c_str(), t.Path("via-link").c_str());
    // The destination is the source itself, reached directly and through a link; moves by
    // rename and by copy (as between file systems), and copies.
    for (const std::string& dst : {t.Path("src"), t.Path("via-link")}) {
        for (int how = 0; how < 3; ++how) {
            FaultScope faults(how == 1 ? std::vector<Fault>{{os::testing::Call::Rename, F::CrossDevice}} : std::vector<Fault>{});
            const SweepRun run = Sweep(t.Path("src"), dst, 30, "", true, how == 2);
            EXPECT_EQ(run.result, "OK");
            EXPECT_EQ(t.Read("src/a"), "one");
            EXPECT_EQ(t.Read("src/sub/b"), "two");
            EXPECT_EQ(t.List("src"), (Strings{"a", "sub/", "sub/b"}));
        }
    }
    // The target is a hard link to the source.
    FaultScope faults({{os::testing::Call::Rename, F::CrossDevice}});
    const SweepRun run = Sweep(t.Path("other"), t.Path("dst"), 30);
    EXPECT_EQ(run.result, "OK");
    EXPECT_EQ(run.tally.left, 1u);
    EXPECT_EQ(t.Read("other/c"), "three");
    EXPECT_EQ(t.Read("dst/c"), "three");
}

TEST(Sweep, FailedCopyKeepsTheOldTargetAndLeavesNoTemporaryFile) {
    for (F e : {F::NoSpace, F::IO}) {
        TempTree t;
        t.Build({File("src/f", 60, "new data"), File("dst/f", 0, "old target"), File("src/g", 60, "g")});
        {
            // Renames fail as between file systems, so the move copies; the first copy fails.
            FaultScope faults({{os::testing::Call::Rename, F::CrossDevice}, {os::testing::Call::CopyData, e}});
            const SweepRun run = Sweep(t.Path("src"), t.Path("dst"), 30);
            EXPECT_EQ(run.result, "OK");
            EXPECT_EQ(run.tally.left, 2u);
        }
        EXPECT_EQ(t.Read("src/f"), "new data");
        EXPECT_EQ(t.Read("dst/f"), "old target");
        EXPECT_EQ(t.List("dst"), Strings{"f"});
    }
}

TEST(Sweep, FailedFlushDeletesNoSource) {
    TempTree t;
    t.Build({File("src/f", 60, "data")});
    FaultScope faults({{os::testing::Call::Rename, F::CrossDevice}, {os::testing::Call::Sync, F::IO}});
    const SweepRun run = Sweep(t.Path("src"), t.Path("dst"), 30);
    EXPECT_EQ(run.result, "OK");
    EXPECT_EQ(t.Read("src/f"), "data");
    EXPECT_EQ(t.Read("dst/f"), "data");
    EXPECT_EQ(run.tally.left, 1u);
}

TEST(Sweep, FileWrittenDuringItsCopyStays) {
    TempTree t;
    t.Build({File("src/app.log", 60, "line")});
    FaultScope faults({{os::testing::Call::Rename, F::CrossDevice}});
    g_writer = {os::testing::Call::CopyData, t.Path("src/app.log"), false};
    const SweepRun run = Sweep(t.Path("src"), t.Path("dst"), 30);
    EXPECT_EQ(run.result, "OK");
    EXPECT_EQ(t.Read("src/app.log"), "line and more");
    EXPECT_EQ(run.tally.left, 1u);
}

// A source changed during its copy, or after it and before its batch is flushed, keeps its new
// data; a copy of it is never named, so a good target stays as it was.
TEST(Sweep, ChangedSourceIsNeitherLostNorCopiedTorn) {
    using os::testing::Call;
    struct Case {
        const char* what;
        bool copyOnly;
        Call at;       // when the writer strikes
        bool inPlace;  // same size, times put back: only the change time tells
        const char* target;       // an existing good target, or null
        const char* targetAfter;  // null: no target
    } cases[] = {
        {"move, appended to during the copy", false, Call::CopyData, false, nullptr, nullptr},
        {"move over a good target, appended to during the copy", false, Call::CopyData, false, "good", "good"},
        {"move over a good target, rewritten in place during the copy", false, Call::CopyData, true, "good", "good"},
        {"copy, appended to during the copy", true, Call::CopyData, false, nullptr, nullptr},
        {"copy over a good target, appended to during the copy", true, Call::CopyData, false, "good", "good"},
        {"copy over a good target, rewritten in place during the copy", true, Call::CopyData, true, "good", "good"},
        {"move, appended to before its batch is flushed", false, Call::Sync, false, nullptr, "line"},
        {"move, rewritten in place before its batch is flushed", false, Call::Sync, true, nullptr, "line"},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build({File("src/f", 60, "line"), Folder("dst")});
        if (c.target) t.Build({File("dst/f", 0, c.target)});
        FaultScope faults({{Call::Rename, F::CrossDevice, 0, 1}});
        g_writer = {c.at, t.Path("src/f"), c.inPlace};
        const SweepRun run = Sweep(t.Path("src"), t.Path("dst"), 30, "", true, c.copyOnly);
        EXPECT_TRUE(g_writer.path.empty()) << c.what << ": the writer never came";
        EXPECT_EQ(run.result, "OK") << c.what;
        EXPECT_EQ(run.tally.left, 1u) << c.what;
        EXPECT_EQ(t.Read("src/f"), c.inPlace ? "NNNN" : "line and more") << c.what;
        EXPECT_EQ(t.List("dst"), c.targetAfter ? Strings{"f"} : Strings{}) << c.what;
        if (c.targetAfter) {
            EXPECT_EQ(t.Read("dst/f"), c.targetAfter) << c.what;
        }
    }
}

// An attribute or ACL the target file system could hold but the kernel refuses leaves the file
// as it was, not stripped; one it cannot hold at all is dropped, as mv drops it.
TEST(Sweep, RefusedAttributeLeavesTheFile) {
    if (std::system("command -v setfacl setfattr >/dev/null") != 0) GTEST_SKIP() << "no setfacl/setfattr";
    struct Case {
        const char* what;
        F error;
        bool copyOnly;
        const char* file;    // in a folder with attributes of its own, for the folder's case
        const char* target;  // an existing good target, or null
        bool done;           // moved or copied all the same
    } cases[] = {
        {"move, not permitted", F::NotPermitted, false, "f", nullptr, false},
        {"move over a good target, no space", F::NoSpace, false, "f", "good", false},
        {"move over a good target, access refused", F::Denied, false, "f", "good", false},
        {"copy over a good target, its ACL not permitted", F::NotPermitted, true, "f", "good", false},
        {"move to a file system without attributes", F::Unsupported, false, "f", "good", true},
        {"copy to a file system without ACLs", F::Unsupported, true, "f", nullptr, true},
        {"move into a folder made there, not permitted", F::NotPermitted, false, "sub/f", nullptr, false},
    };
    for (const Case& c : cases) {
        TempTree t;
        const std::string file = c.file;
        t.Build({File("src/" + file, 60, "data"), Folder("dst")});
        if (c.target) t.Build({File("dst/" + file, 0, c.target)});
        ASSERT_EQ(std::system(("cd '" + t.Path("src") + "' && setfattr -n user.k -v v " + file + " && setfacl -m u:12345:r " +
                               file + (file == "f" ? "" : " && setfattr -n user.k -v v sub"))
                                  .c_str()),
                  0);
        SetAge(t.Path("src/" + file), 60);
        FaultScope faults({{os::testing::Call::Rename, F::CrossDevice, 0, 1}, {os::testing::Call::SetAttr, c.error}});
        const SweepRun run = Sweep(t.Path("src"), t.Path("dst"), 30, "", true, c.copyOnly);
        // A folder that cannot be made as its source is ends the run, as one that cannot be made at
        // all does, before the file is counted.
        const bool inFolder = file != "f";
        EXPECT_EQ(run.result, inFolder ? "ERROR - Desintation Directory can't be created" : "OK") << c.what;
        EXPECT_EQ(run.tally.left, c.done || inFolder ? 0u : 1u) << c.what;
        EXPECT_EQ(t.Exists("src/" + file), c.copyOnly || !c.done) << c.what;
        const char* after = c.done ? "data" : c.target;
        EXPECT_EQ(t.List("dst"), after ? Strings{file} : Strings{}) << c.what << ": nothing else, no temporary file";
        if (after) {
            EXPECT_EQ(t.Read("dst/" + file), after) << c.what;
        }
    }
}

TEST(Sweep, MovesToAnotherFileSystem) {
    struct stat tmp, shm;
    if (::stat("/tmp", &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev)
        GTEST_SKIP() << "/tmp and /dev/shm are not two file systems here";
    TempTree src, dst("/dev/shm");
    auto name = [](int i) {
        std::string n = "d";  // built up in steps: "d" + std::string trips a false GCC 12 warning
        n += std::to_string(i % 3);
        n += "/f";
        n += std::to_string(i);
        return n;
    };
    auto content = [](int i) { return std::string(static_cast<size_t>(i) * 100, static_cast<char>('a' + i % 26)); };
    std::vector<Node> nodes;
    for (int i = 0; i < 150; ++i) nodes.push_back(File(name(i), 60, content(i)));
    src.Build(nodes);
    const struct stat before = StatOf(src.Path("d1/f1"));
    const SweepRun run = Sweep(src.Root(), dst.Path("out"), 30);
    EXPECT_EQ(run.result, "OK");
    EXPECT_EQ(run.tally.left, 0u);
    EXPECT_EQ(src.List(), (Strings{"d0/", "d1/", "d2/"}));
    EXPECT_EQ(dst.List("out").size(), 153u);
    for (int i = 0; i < 150; i += 7) EXPECT_EQ(dst.Read("out/" + name(i)), content(i));
    const struct stat after = StatOf(dst.Path("out/d1/f1"));
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
}

TEST(Sweep, FolderLinksAreFollowedOnceAndOnlyWhenTrusted) {
    TempTree t;
    t.Build({File("src/a/x", 60, "x"), Link("src/a/up", ".."), Link("src/a/self", "."),
             File("elsewhere/e", 60, "e"), Link("src/linked", "../elsewhere"),
             File("foreign/p", 60, "p"), Link("src/planted", "../foreign")});
    ASSERT_EQ(::lchown(t.Path("src/planted").c_str(), 65534, 65534), 0);
    // Copies, so that every visit of a folder would leave a trace.
    const SweepRun run = Sweep(t.Path("src"), t.Path("dst"), 30, "", true, true);
    EXPECT_EQ(run.result, "OK");
    // The cycles are not entered again; the trusted link's files are copied under its name; the
    // link planted by another user is not followed.
    EXPECT_EQ(t.List("dst"), (Strings{"a/", "a/x", "linked/", "linked/e"}));
}

TEST(Sweep, LinksThatAreNotFoldersAreFilesOfTheirOwn) {
    TempTree t;
    t.Build({File("target", 0, "keep"), Link("src/tofile", "../target", 60), Link("src/dangling", "nowhere", 60)});
    const SweepRun move = Sweep(t.Path("src"), t.Path("dst"), 30);
    EXPECT_EQ(move.result, "OK");
    EXPECT_EQ(move.tally.left, 2u);  // not regular files: not copied
    EXPECT_EQ(Sweep(t.Path("src"), "", 30).result, "OK");
    EXPECT_EQ(t.List("src"), Strings{});  // deleting a link removes the link only
    EXPECT_EQ(t.Read("target"), "keep");
}

TEST(Sweep, DestinationInsideTheSourceIsNotSweptAgain) {
    TempTree t;
    t.Build({File("src/a", 60), File("src/sub/b", 60)});
    for (bool copyOnly : {false, true}) {
        const SweepRun run = Sweep(t.Path("src"), t.Path("src/out"), 30, "", true, copyOnly);
        EXPECT_EQ(run.result, "OK");
        EXPECT_FALSE(t.Exists("src/out/out"));
        EXPECT_TRUE(t.Exists("src/out/a"));
        EXPECT_TRUE(t.Exists("src/out/sub/b"));
    }
}

TEST(Sweep, RelativeDestinationIsCreatedBelowTheCurrentFolder) {
    TempTree t;
    t.Build({File("src/f", 60)});
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(t.Root().c_str()), 0);
    const SweepRun run = Sweep("src", "archive/2026", 30);
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(run.result, "OK");
    EXPECT_TRUE(t.Exists("archive/2026/f"));
}

TEST(Sweep, SpecialFilesAreNeverOpened) {
    TempTree t;
    t.Build({File("src/f", 60)});
    ASSERT_EQ(::mkfifo(t.Path("src/pipe").c_str(), 0644), 0);
    SetAge(t.Path("src/pipe"), 60);
    FaultScope faults({{os::testing::Call::Rename, F::CrossDevice}});  // the copy path, where opening would hang
    const SweepRun run = Sweep(t.Path("src"), t.Path("dst"), 30);
    EXPECT_EQ(run.result, "OK");
    EXPECT_TRUE(t.Exists("src/pipe"));
    EXPECT_FALSE(t.Exists("dst/pipe"));
    EXPECT_TRUE(t.Exists("dst/f"));
}

TEST(Sweep, AnyNameTheFileSystemAllows) {
    TempTree t;
    const Strings names = {"new\nline", "\xff\xfe not utf-8", "back\\slash", "colon:name", " lead",
                           std::string(255, 'n'), "-dash", "*star?"};
    for (const std::string& n : names) t.Build({File("src/" + n, 60, n)});
    EXPECT_EQ(Sweep(t.Path("src"), t.Path("dst"), 30).result, "OK");
    for (const std::string& n : names) EXPECT_EQ(t.Read("dst/" + n), n);
    EXPECT_EQ(t.List("src"), Strings{});
}

TEST(Sweep, TreeDeeperThanThePathLimit) {
    TempTree t;
    t.Build({Folder("src"), Folder("dst")});
    // 40 levels of 120 bytes: about 4,900 bytes, beyond what one path may hold.
    const std::string level(120, 'd');
    int fd = ::open(t.Path("src").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
        const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    const int file = ::openat(fd, "deep.log", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "deep", 4), 4);
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::futimens(file, old);
    ::close(file);
    ::close(fd);

    EXPECT_EQ(Sweep(t.Path("src"), t.Path("dst"), 30).result, "OK");
    fd = ::open(t.Path("dst").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 40 && fd >= 0; ++i) {
        const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    const int moved = ::openat(fd, "deep.log", O_RDONLY);
    EXPECT_EQ(::read(moved, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "deep");
    ::close(moved);
    ::close(fd);
}

namespace {
struct RecordingPreview : SweepPreview {
    Strings created, acted;
    void WouldCreate(const std::string& folder) override { created.push_back(folder); }
    void WouldAct(const char* action, const std::string& source, const std::string& target) override {
        acted.push_back(std::string(action) + " " + source + (target.empty() ? "" : " " + target));
    }
};
}  // namespace

// A preview lists exactly what the real run then does, and changes nothing itself.
TEST(Sweep, PreviewListsExactlyWhatTheRunDoes) {
    enum Mode { Delete, Move, Copy };
    for (Mode mode : {Delete, Move, Copy}) {
        TempTree t;
        t.Build({File("src/old", 60), File("src/new", 0), File("src/ro", 60, "x", 0444),
                 File("src/a/b/deep", 60), File("src/kept/blocked", 60), File("src/c/ok", 60),
                 File("dst/kept/blocked", 0, "target", 0444), File("dst/c/other", 0),
                 Link("src/link", "old", 60), Folder("src/empty")});
        ASSERT_EQ(::mkfifo(t.Path("src/fifo").c_str(), 0644), 0);
        SetAge(t.Path("src/fifo"), 60);
        const std::string src = t.Path("src") + "/", dst = mode == Delete ? "" : t.Path("dst") + "/";

        const Strings before = t.List();
        RecordingPreview preview;
        RecordingWindow w;
        SweepTally planned;
        std::string result;
        SweepFolder(src, dst, src, CutoffFromDays(FixtureToday(), 30), "", true, mode == Copy, result, w,
                    &planned, &preview);
        EXPECT_EQ(result, "OK");
        EXPECT_EQ(t.List(), before) << "a preview changes nothing";

        const SweepRun run = Sweep(t.Path("src"), dst, 30, "", true, mode == Copy);
        EXPECT_EQ(run.result, "OK");
        EXPECT_EQ(run.tally.selected, planned.selected);
        EXPECT_EQ(run.tally.left, planned.left);
        // What was acted on, read off the tree after the real run.
        Strings acted, created;
        for (const std::string name : {"old", "ro", "a/b/deep", "kept/blocked", "c/ok", "link", "fifo"}) {
            const bool gone = !t.Exists("src/" + name);
            const bool copied = t.Exists("dst/" + name) && t.Read("dst/" + name) == t.Read("src/" + name);
            if (mode == Delete && gone) acted.push_back("delete " + src + name);
            if (mode == Move && gone) acted.push_back("move " + src + name + " " + dst + name);
            if (mode == Copy && copied) acted.push_back("copy " + src + name + " " + dst + name);
        }
        for (const std::string folder : {"a/", "a/b/"})
            if (mode != Delete) created.push_back(dst + folder);
        std::sort(preview.acted.begin(), preview.acted.end());
        std::sort(acted.begin(), acted.end());
        EXPECT_EQ(preview.acted, acted) << mode;
        EXPECT_EQ(preview.created, created) << mode;
    }
}

// Another user swaps a listed folder for a link to somewhere else before the sweep enters it.
TEST(Sweep, FolderSwappedForAPlantedLinkIsNotFollowed) {
    TempTree t;
    t.Build({File("src/sub/mine", 60), File("outside/victim", 60, "keep")});
    RecordingWindow w;
    bool swapped = false;
    w.onMessages = [&] {
        if (swapped) return;
        swapped = true;
        ::rename(t.Path("src/sub").c_str(), t.Path("src-sub-away").c_str());
        ::symlink(t.Path("outside").c_str(), t.Path("src/sub").c_str());
        ::lchown(t.Path("src/sub").c_str(), 65534, 65534);
    };
    const SweepRun run = Sweep(t.Path("src"), "", 30, "", true, false, &w);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(run.result, "OK");
    EXPECT_EQ(t.Read("outside/victim"), "keep");
}

TEST(Sweep, FilesVanishingDuringTheWalkAreSkipped) {
    TempTree t;
    std::vector<Node> nodes;
    for (int i = 0; i < 50; ++i) nodes.push_back(File("f" + std::to_string(i), 60));
    t.Build(nodes);
    RecordingWindow w;
    w.onMessages = [&] {
        if (w.log.size() == 2) std::system(("rm -f '" + t.Root() + "'/f*").c_str());
    };
    const SweepRun run = Sweep(t.Root(), "", 30, "", true, false, &w);
    EXPECT_EQ(run.result, "OK");
    EXPECT_EQ(t.List(), Strings{});
}

// A destination too small for what is moved there: what fits is moved, the rest stays whole.
TEST(Sweep, FullDestinationLosesNothing) {
    TempTree t;
    t.Build({Folder("small")});
    const std::string mount = "mount -t tmpfs -o size=256k kolvex-test '" + t.Path("small") + "' 2>/dev/null";
    if (::geteuid() != 0 || std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        std::string path;
        ~Unmount() { std::system(("umount '" + path + "'").c_str()); }
    } unmount{t.Path("small")};

    std::vector<Node> nodes;
    auto content = [](int i) { return std::string(20000 + i, static_cast<char>('a' + i % 26)); };
    for (int i = 0; i < 40; ++i) nodes.push_back(File("src/d" + std::to_string(i % 2) + "/f" + std::to_string(i), 60, content(i)));
    t.Build(nodes);
    const SweepRun run = Sweep(t.Path("src"), t.Path("small/dst"), 30);
    EXPECT_EQ(run.result, "OK");
    EXPECT_GT(run.tally.left, 0u);
    EXPECT_LT(run.tally.left, 40u);
    int moved = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string rel = "d" + std::to_string(i % 2) + "/f" + std::to_string(i);
        const bool inSource = t.Exists("src/" + rel), inDest = t.Exists("small/dst/" + rel);
        EXPECT_TRUE(inSource || inDest) << rel;
        if (inSource) {
            EXPECT_EQ(t.Read("src/" + rel), content(i)) << rel;
        }
        if (inDest) {
            EXPECT_EQ(t.Read("small/dst/" + rel), content(i)) << rel;
        }
        moved += !inSource;
    }
    EXPECT_EQ(moved, 40 - static_cast<int>(run.tally.left));
    // Nothing but whole files under their own names.
    const Strings there = t.List("small/dst");
    EXPECT_EQ(std::count_if(there.begin(), there.end(), [](const std::string& n) { return n.back() != '/'; }), moved);
}

// Folders the user running the preview may not change: nothing is listed there, and the files
// count as left, as the real run would leave them.
TEST(Sweep, PreviewKnowsWhatTheUserMayNotChange) {
    TempTree t;
    t.Build({File("locked/f", 60), Folder("mine"), Folder("free"), Folder("closed-dst", 0555)});
    t.Build({File("mine/g", 60)});
    ASSERT_EQ(::chown(t.Path("mine").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(t.Path("free").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(t.Path("mine/g").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(t.Path("locked/f").c_str(), 65534, 65534), 0);
    struct Case {
        const char* what;
        std::string src, dst;
    } cases[] = {
        {"delete from a folder of someone else", t.Path("locked/"), ""},
        {"move from a folder of someone else", t.Path("locked/"), t.Path("free/out/")},
        {"move into a folder of someone else", t.Path("mine/"), t.Path("closed-dst/")},
    };
    for (const Case& c : cases) {
        const int status = AsNobody([&] {
            RecordingPreview preview;
            RecordingWindow w;
            SweepTally planned, real;
            std::string result;
            const DateValue cutoff = CutoffFromDays(FixtureToday(), 30);
            SweepFolder(c.src, c.dst, c.src, cutoff, "", true, false, result, w, &planned, &preview);
            SweepFolder(c.src, c.dst, c.src, cutoff, "", true, false, result, w, &real);
            return (preview.acted.empty() ? 0 : 1) + (planned.left == 1 ? 0 : 2) + (real.left == 1 ? 0 : 4);
        });
        EXPECT_EQ(status, 0) << c.what << " (1: listed, 2: not counted as left, 4: the real run differs)";
    }
}

// Folders the user running the sweep may not read: the run still answers "OK" and sweeps the
// rest, and each such folder is counted once, the same by a preview and by the real run.
TEST(Sweep, FoldersThatCannotBeReadAreCounted) {
    const std::string tooLong(300, 'n');
    struct Case {
        const char* what;
        std::vector<Node> tree;  // built in order: a folder's mode after its files
        std::string src;         // below the tree; "src" when empty
        uint64_t selected, unreadable;
        Strings after;           // the whole tree afterwards
    } cases[] = {
        {"a sub-folder with no permissions",
         {Folder("src", 0777), File("src/old", 60), File("src/shut/f", 60), Folder("src/shut", 0),
          File("src/open/g", 60), Folder("src/open", 0777)},
         "", 2, 1, {"src/", "src/open/", "src/shut/", "src/shut/f"}},
        {"a sub-folder that may be listed but not entered",
         {Folder("src", 0777), File("src/old", 60), File("src/blind/f", 60),
          File("src/blind/sub/h", 60), Folder("src/blind", 0666)},
         "", 1, 1, {"src/", "src/blind/", "src/blind/f", "src/blind/sub/", "src/blind/sub/h"}},
        {"two shut sub-folders",
         {Folder("src", 0777), File("src/a/f", 60), Folder("src/a", 0), File("src/b/f", 60),
          Folder("src/b", 0)},
         "", 0, 2, {"src/", "src/a/", "src/a/f", "src/b/", "src/b/f"}},
        {"a shut source", {File("src/f", 60), Folder("src", 0)}, "", 0, 1, {"src/", "src/f"}},
        {"a source name longer than the system allows", {Folder("src", 0777)}, tooLong, 0, 1,
         {"src/"}},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build(c.tree);
        const std::string src = t.Path(c.src.empty() ? "src/" : c.src + "/");
        const int status = AsNobody([&] {
            RecordingPreview preview;
            RecordingWindow w;
            SweepTally planned, real;
            std::string planResult, result;
            const DateValue cutoff = CutoffFromDays(FixtureToday(), 30);
            SweepFolder(src, "", src, cutoff, "", true, false, planResult, w, &planned, &preview);
            SweepFolder(src, "", src, cutoff, "", true, false, result, w, &real);
            return (planResult == "OK" && result == "OK" ? 0 : 1) +
                   (real.unreadable == c.unreadable ? 0 : 2) +
                   (planned.unreadable == c.unreadable ? 0 : 4) +
                   (real.selected == c.selected && real.left == 0 ? 0 : 8) +
                   (planned.selected == real.selected && planned.left == 0 ? 0 : 16);
        });
        EXPECT_EQ(status, 0) << c.what
                             << " (1: not OK, 2: run's count, 4: preview's count, 8: files, 16: preview's files)";
        EXPECT_EQ(t.List(), c.after) << c.what;
    }
}

namespace {

// A tree of `depth` nested folders "d", made without whole paths, each holding old files and a
// new one; so in some folders the old files come before the sub-folder in the listing, in
// others after it. With `link`, the last level holds "jump", a link to a second such tree.
struct DeepTree {
    int depth = 0;
    int oldEvery = 1;    // old files in every n-th level only
    int linkedDepth = 0;
    int oldAbove = 0;    // when set, old files only in the first n levels
    int oldPerLevel = 2;
    int OldFiles(int levels) const {
        const int with = oldAbove > 0 ? std::min(oldAbove, levels) : levels;
        return oldPerLevel * ((with + oldEvery - 1) / oldEvery);
    }
};

void MakeChain(int fd, const DeepTree& shape, int depth) {
    const struct timespec old[2] = {{FixtureNoon() - 60 * 86400, 0}, {FixtureNoon() - 60 * 86400, 0}};
    auto file = [&](int dir, const std::string& name, bool aged) {
        const int f = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (f < 0) throw std::runtime_error("create " + name);
        if (aged) ::futimens(f, old);
        ::close(f);
    };
    fd = ::dup(fd);
    for (int i = 0; i < depth; ++i) {
        if (i % shape.oldEvery == 0 && (shape.oldAbove == 0 || i < shape.oldAbove))
            for (int k = 0; k < shape.oldPerLevel; ++k) file(fd, "old-" + std::to_string(k), true);
        file(fd, "new", false);
        if (::mkdirat(fd, "d", 0755) != 0) throw std::runtime_error("mkdir");
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    ::close(fd);
}

struct ChainCount {
    int old = 0, fresh = 0, levels = 0;
};

// Counts the files down a chain made by MakeChain, links to folders followed.
ChainCount CountChain(const std::string& path) {
    ChainCount n;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd >= 0) {
        ++n.levels;
        std::string down;
        DIR* d = ::fdopendir(::dup(fd));
        while (const dirent* e = d ? ::readdir(d) : nullptr) {
            const std::string name = e->d_name;
            struct stat st;
            if (name == "." || name == ".." || ::fstatat(fd, name.c_str(), &st, 0) != 0) continue;
            if (S_ISDIR(st.st_mode)) down = name;
            if (S_ISREG(st.st_mode)) ++(name.rfind("old", 0) == 0 ? n.old : n.fresh);
        }
        if (d) ::closedir(d);
        const int next = down.empty() ? -1 : ::openat(fd, down.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return n;
}

// Runs fn in a child process that may hold at most `limit` files open (0: as it is) and
// returns its exit status.
int WithOpenFileLimit(rlim_t limit, const std::function<int()>& fn) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct rlimit rl;
        if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) ::_exit(99);
        if (limit > 0) rl.rlim_cur = limit;
        if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) ::_exit(99);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace

// Trees deeper than the process may hold folders open: every level is swept all the same, the
// tally counts every file, and nothing counts as unread.
TEST(Sweep, TreeDeeperThanTheOpenFileLimit) {
    enum Mode { Delete, Move, Copy, MoveAcross };
    struct Case {
        const char* what;
        DeepTree shape;
        rlim_t limit;
        Mode mode;
    } cases[] = {
        {"delete", {100}, 64, Delete},
        {"move", {100}, 64, Move},
        {"copy", {100}, 64, Copy},
        {"move to another file system, in flushed batches", {100}, 64, MoveAcross},
        {"move through a link into a second deep tree", {40, 1, 60}, 64, Move},
        {"a few old files far apart, at the limit as it is", {12000, 1000}, 0, Move},
        // Their destination folders are closed while the walk is far below, and needed again
        // for the files listed after the sub-folder.
        {"many old files near the top only", {100, 1, 0, 10, 16}, 64, Move},
        // The levels between them have no destination folder yet, and are parked when the
        // bottom one needs them made.
        {"old files at the top and the bottom only", {100, 99}, 64, Move},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build({Folder("src"), Folder("other")});
        const int top = ::open(t.Path("src").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(top, 0);
        MakeChain(top, c.shape, c.shape.depth);
        int oldFiles = c.shape.OldFiles(c.shape.depth);
        if (c.shape.linkedDepth > 0) {
            const int other = ::open(t.Path("other").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            MakeChain(other, c.shape, c.shape.linkedDepth);
            ::close(other);
            oldFiles += c.shape.OldFiles(c.shape.linkedDepth);
            // At the bottom of src, beside nothing else: the walk's only way on.
            int fd = ::dup(top);
            for (int i = 0; i < c.shape.depth; ++i) {
                const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ::close(fd);
                fd = next;
            }
            ASSERT_EQ(::symlinkat(t.Path("other").c_str(), fd, "jump"), 0);
            ::close(fd);
        }
        ::close(top);

        const std::string dst = c.mode == Delete ? "" : t.Path("dst");
        const int status = WithOpenFileLimit(c.limit, [&] {
            FaultScope faults(c.mode == MoveAcross ? std::vector<Fault>{{os::testing::Call::Rename, F::CrossDevice}}
                                                   : std::vector<Fault>{});
            const SweepRun run = Sweep(t.Path("src"), dst, 30, "", true, c.mode == Copy);
            return (run.result == "OK" ? 0 : 1) + (run.tally.selected == static_cast<uint64_t>(oldFiles) ? 0 : 2) +
                   (run.tally.left == 0 ? 0 : 4) + (run.tally.unreadable == 0 ? 0 : 8);
        });
        EXPECT_EQ(status, 0) << c.what << " (1: not OK, 2: selected, 4: left, 8: unread)";
        const ChainCount src = CountChain(t.Path("src"));
        EXPECT_EQ(src.levels, c.shape.depth + 1 + (c.shape.linkedDepth > 0 ? c.shape.linkedDepth + 1 : 0)) << c.what;
        EXPECT_EQ(src.fresh, c.shape.depth + c.shape.linkedDepth) << c.what;
        EXPECT_EQ(src.old, c.mode == Copy ? oldFiles : 0) << c.what;
        if (c.mode != Delete) {
            const ChainCount out = CountChain(t.Path("dst"));
            EXPECT_EQ(out.old, oldFiles) << c.what;
            EXPECT_EQ(out.fresh, 0) << c.what;
        }
    }
}

namespace {
// A record kept as "kind path [target] [reason]", the paths below the tree's root.
struct RecordingRecord : SweepRecord {
    std::string root;  // with its separator
    Strings lines;
    std::string Rel(const std::string& path) const {
        return path.rfind(root, 0) == 0 ? path.substr(root.size()) : "outside:" + path;
    }
    bool Keep(std::string line) {
        lines.push_back(std::move(line));
        return true;
    }
    bool Created(const std::string& folder) override { return Keep("created " + Rel(folder)); }
    bool Acted(const char* action, const std::string& source, const std::string& target) override {
        return Keep(std::string(action) + " " + Rel(source) + (target.empty() ? "" : " " + Rel(target)));
    }
    bool Left(const std::string& source, const std::string& reason) override {
        return Keep("left " + Rel(source) + " " + reason);
    }
    bool Unread(const std::string& folder, const std::string& reason) override {
        return Keep("unread " + Rel(folder) + " " + reason);
    }
    bool Skipped(const std::string& link, const std::string& reason) override {
        return Keep("skipped " + Rel(link) + " " + reason);
    }
};
}  // namespace

// Each kind of event gives its line, written where it happens: a folder's creation before the
// first file that goes into it, what a move did before why its source stayed.
TEST(Sweep, RecordTellsWhatBecameOfEachFile) {
    enum Mode { Delete, Move, Copy };
    const Fault crossDevice = {os::testing::Call::Rename, F::CrossDevice, 0, 1};
    struct Case {
        const char* what;
        Mode mode;
        std::vector<Node> tree;
        std::string dest;  // below the root
        std::vector<Fault> faults;
        const char* written;  // a file written to during a copy, or before a move's deletion
        std::string setup;  // a shell command run in the root; the case is skipped when it fails
        Strings lines;
    } cases[] = {
        {"a move",
         Move,
         {File("src/old", 60), File("src/new", 0), File("src/ro", 60, "x", 0444), File("src/a/b/deep", 60),
          File("src/kept/blocked", 60), File("dst/kept/blocked", 0, "t", 0444), File("src/dir/isdir", 60),
          Folder("dst/dir/isdir"), Link("src/link", "nowhere", 60), Link("src/up", "."), Link("src/theirs", "a")},
         "dst/",
         {},
         nullptr,
         "chown -h 65534 src/theirs",
         {"move src/old dst/old", "copy src/ro dst/ro", "left src/ro write-protected", "created dst/a/",
          "created dst/a/b/", "move src/a/b/deep dst/a/b/deep", "left src/kept/blocked target write-protected",
          "left src/dir/isdir target is a folder", "left src/link not a regular file",
          "skipped src/up already swept", "skipped src/theirs link not followed"}},
        {"a delete",
         Delete,
         {File("src/ro", 60, "x", 0444), File("src/f", 60), File("src/shut/g", 60)},
         "",
         {{os::testing::Call::Unlink, F::IO}, {os::testing::Call::Open, F::Denied, 1}},
         nullptr,
         "",
         {"left src/ro write-protected", "left src/f delete failed: Input/output error",
          "unread src/shut/ cannot read: Permission denied"}},
        {"a copy into folders it makes, of a file still being written",
         Copy, {File("src/f", 60)}, "dst/new/", {}, "src/f", "",
         {"created dst/", "created dst/new/", "left src/f written to while copied"}},
        {"a copy that fails", Copy, {File("src/f", 60), Folder("dst")}, "dst/", {{os::testing::Call::CopyData, F::IO}}, nullptr, "",
         {"left src/f copy failed: Input/output error"}},
        {"a copy onto itself", Copy, {File("src/f", 60), Link("dst", "src")}, "dst/", {}, nullptr, "",
         {"left src/f target is the file itself"}},
        {"a move to another file system, its source written to before its deletion",
         Move, {File("src/f", 60), Folder("dst")}, "dst/", {crossDevice}, "src/f", "",
         {"copy src/f dst/f", "left src/f changed before it was deleted"}},
        {"a move to another file system, its source not deleted",
         Move, {File("src/f", 60), Folder("dst")}, "dst/", {crossDevice, {os::testing::Call::Unlink, F::IO}}, nullptr, "",
         {"copy src/f dst/f", "left src/f delete failed: Input/output error"}},
        {"a move to a file system without extended attributes",
         Move, {File("src/f", 60), Folder("dst")}, "dst/", {crossDevice, {os::testing::Call::SetAttr, F::Unsupported}},
         nullptr, "setfattr -n user.k -v v src/f && touch -d '60 days ago' src/f",
         {"move src/f dst/f", "left src/f attributes not kept: extended attributes"}},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build(c.tree);
        if (!c.setup.empty() && std::system(("cd '" + t.Root() + "' && " + c.setup + " 2>/dev/null").c_str()) != 0) {
            std::printf("skipped \"%s\": %s failed here\n", c.what, c.setup.c_str());
            continue;
        }
        RecordingRecord record;
        record.root = t.Root() + "/";
        RecordingWindow w;
        SweepTally tally;
        std::string result;
        const std::string src = t.Path("src/"), dst = c.dest.empty() ? "" : t.Path(c.dest);
        {
            FaultScope faults(c.faults);
            if (c.written) {
                g_writer.at = c.mode == Copy ? os::testing::Call::CopyData : os::testing::Call::Sync;
                g_writer.path = t.Path(c.written);
            }
            SweepFolder(src, dst, src, CutoffFromDays(FixtureToday(), 30), "", true, c.mode == Copy, result, w,
                        &tally, nullptr, &record);
        }
        EXPECT_EQ(result, "OK") << c.what;
        // In the order of the events, which follows the file system's listing order.
        auto starts = [](const std::string& line, const std::string& with) { return line.rfind(with, 0) == 0; };
        for (size_t i = 0; i < record.lines.size(); ++i) {
            const std::string& line = record.lines[i];
            if (starts(line, "created ")) {
                for (size_t k = 0; k < i; ++k) {
                    EXPECT_EQ(record.lines[k].find(" " + line.substr(8)), std::string::npos)
                        << c.what << ": " << record.lines[k] << " before " << line;
                }
            }
            if (!starts(line, "left ")) continue;
            const std::string source = line.substr(5, line.find(' ', 5) - 5);
            for (size_t k = 0; k < record.lines.size(); ++k) {
                if (starts(record.lines[k], "copy " + source + " ") || starts(record.lines[k], "move " + source + " ")) {
                    EXPECT_EQ(k + 1, i) << c.what << ": " << line << " right after what was done";
                }
            }
        }
        uint64_t left = 0;
        for (const std::string& line : record.lines)
            left += line.rfind("left ", 0) == 0 && line.find("attributes not kept") == std::string::npos;
        EXPECT_EQ(tally.left, left) << c.what << ": every file left has its line";
        Strings sorted = record.lines, expected = c.lines;
        std::sort(sorted.begin(), sorted.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected) << c.what;
    }
}

// A record that cannot keep a line stops the walk there: what it could not record is the last
// thing done, and each level's queued deletions are dropped, their sources kept.
TEST(Sweep, RecordThatCannotBeWrittenStopsTheWalk) {
    // Fails the n-th created or acted line, in whichever order the files come.
    struct FailingRecord : RecordingRecord {
        bool created = false;  // the kind of line that fails: created, or acted
        size_t failAt = 0;
        size_t seen = 0;
        bool failed = false, calledAfter = false;
        bool Answer(bool ofKind) {
            calledAfter |= failed;
            failed |= ofKind && ++seen == failAt;
            return !failed;
        }
        bool Created(const std::string& f) override { return RecordingRecord::Created(f) && Answer(created); }
        bool Acted(const char* a, const std::string& s, const std::string& t) override {
            return RecordingRecord::Acted(a, s, t) && Answer(!created);
        }
        bool Left(const std::string& s, const std::string& r) override { return RecordingRecord::Left(s, r) && Answer(false); }
    };
    enum Mode { Delete, Move, MoveAcross };
    struct Case {
        const char* what;
        Mode mode;
        bool created;
        size_t failAt;
        size_t sourcesLeft;  // of the six
    } cases[] = {
        {"a delete, at its first line", Delete, false, 1, 5},
        {"a delete, at its third line", Delete, false, 3, 3},
        {"a move, at the line of the first folder it made", Move, true, 1, 6},
        {"a move, at its second file", Move, false, 2, 4},
        {"a move to another file system, at its first deletion", MoveAcross, false, 1, 5},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build({File("src/a", 60), File("src/b", 60), File("src/c", 60), File("src/d/e", 60), File("src/d/f", 60),
                 File("src/g", 60)});
        FailingRecord record;
        record.root = t.Path("");
        record.failAt = c.failAt;
        record.created = c.created;
        RecordingWindow w;
        SweepTally tally;
        std::string result;
        const std::string src = t.Path("src/"), dst = c.mode == Delete ? "" : t.Path("dst/");
        {
            FaultScope faults({{os::testing::Call::Rename, c.mode == MoveAcross ? F::CrossDevice : F::None}});
            SweepFolder(src, dst, src, CutoffFromDays(FixtureToday(), 30), "", true, false, result, w, &tally,
                        nullptr, &record);
        }
        EXPECT_EQ(result, "OK") << c.what;
        EXPECT_TRUE(record.failed) << c.what;
        EXPECT_FALSE(record.calledAfter) << c.what << ": nothing written after the line that failed";
        size_t sources = 0;
        for (const std::string& e : t.List("src")) sources += e.back() != '/';
        EXPECT_EQ(sources, c.sourcesLeft) << c.what;
    }
}
