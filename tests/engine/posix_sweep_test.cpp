// The sweep where only POSIX can set the scene: links made at will, other users, special
// files, modes, mounts and the open-file limit.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "FaultFixture.h"
#include "PosixFixture.h"
#include "QvFileManip.h"
#include "TreeFixture.h"
#include "Walk.h"
#include "os.h"

namespace {

using Strings = std::vector<std::string>;

struct stat StatOf(const std::string& path) {
    struct stat st = {};
    ::lstat(path.c_str(), &st);
    return st;
}

}  // namespace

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
        // A folder that cannot be made as its source is leaves the files meant for it, and the
        // run goes on.
        EXPECT_EQ(run.result, "OK") << c.what;
        EXPECT_EQ(run.tally.left, c.done ? 0u : 1u) << c.what;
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
struct RecordingPreview : EventSink {
    Strings created, acted;
    bool Take(const Event& e) override {
        if (e.kind == EventKind::Created) created.emplace_back(e.folder);
        const std::string target = e.Target();
        if (e.kind == EventKind::Acted)
            acted.push_back(std::string(ActionWord(e.action)) + " " + e.Path() + (target.empty() ? "" : " " + target));
        return true;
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
                    &planned, &preview, true);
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
            // Copied, and left: it may not be deleted.
            if (mode == Move && !gone && copied) acted.push_back("copy " + src + name + " " + dst + name);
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

// Folders the user running the preview may not change: nothing is listed there but the copy a
// move makes of a file it may not delete, and the files count as left, as the real run would
// leave them.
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
        Strings listed;
    } cases[] = {
        {"delete from a folder of someone else", t.Path("locked/"), "", {}},
        {"move from a folder of someone else", t.Path("locked/"), t.Path("free/out/"),
         {"copy " + t.Path("locked/f") + " " + t.Path("free/out/f")}},
        {"move into a folder of someone else", t.Path("mine/"), t.Path("closed-dst/"), {}},
    };
    for (const Case& c : cases) {
        const int status = AsNobody([&] {
            RecordingPreview preview;
            RecordingWindow w;
            SweepTally planned, real;
            std::string result;
            const DateValue cutoff = CutoffFromDays(FixtureToday(), 30);
            SweepFolder(c.src, c.dst, c.src, cutoff, "", true, false, result, w, &planned, &preview, true);
            SweepFolder(c.src, c.dst, c.src, cutoff, "", true, false, result, w, &real);
            return (preview.acted == c.listed ? 0 : 1) + (planned.left == 1 ? 0 : 2) + (real.left == 1 ? 0 : 4);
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
            SweepFolder(src, "", src, cutoff, "", true, false, planResult, w, &planned, &preview, true);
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


// Each folder is told from all the folders above it at one cost, whatever its depth: a chain of
// forty thousand nested folders once cost forty thousand comparisons at its bottom.
TEST(Sweep, DeepTreesCostTheSameAtEveryLevel) {
    double perLevel[2] = {};
    int i = 0;
    for (int depth : {100, 3000}) {
        TempTree t;
        t.Build({Folder("src")});
        const int top = ::open(t.Path("src").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(top, 0);
        MakeChain(top, DeepTree{depth, 1000}, depth);
        ::close(top);
        std::atomic<uint64_t> comparisons{0};
        CountFolderComparisons(&comparisons);
        const SweepRun run = Sweep(t.Path("src"), "", 30);
        CountFolderComparisons(nullptr);
        EXPECT_EQ(run.result, "OK");
        perLevel[i++] = static_cast<double>(comparisons.load()) / depth;
    }
    EXPECT_LE(perLevel[0], 3.0);
    EXPECT_LE(perLevel[1], 3.0) << "at 3000 levels as at 100: " << perLevel[0];
}

// Archiving reads every source: it must not leave them all looking as if someone had read them.
TEST(Sweep, CopiesLeaveTheSourcesAccessTime) {
    for (bool copyOnly : {true, false}) {
        TempTree t, other("/dev/shm");
        t.Build({File("src/f", 60, "data")});
        struct stat before, after;
        ASSERT_EQ(::stat(t.Path("src/f").c_str(), &before), 0);
        const SweepRun run = Sweep(t.Path("src"), other.Path("dst"), 30, "", true, copyOnly);
        EXPECT_EQ(run.result, "OK");
        EXPECT_EQ(other.Read("dst/f"), "data");
        if (!copyOnly) continue;  // the source is gone
        ASSERT_EQ(::stat(t.Path("src/f").c_str(), &after), 0);
        EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    }
}

// The age read from the time the run names: a file's access time (which relatime keeps only
// coarsely), its change time (which no one can set back), its birth time where there is one.
TEST(Sweep, TheAgeIsReadFromTheTimeAsked) {
    struct Case {
        TimeField time;
        bool olderThan;
        bool deleted;
    } cases[] = {
        {TimeField::Modified, true, true},   // modified 60 days ago
        {TimeField::Accessed, true, false},  // read an hour ago
        {TimeField::Changed, true, false},   // its facts changed now, by the test
        {TimeField::Created, true, false},   // made now
        {TimeField::Created, false, true},
    };
    for (const Case& c : cases) {
        TempTree t("/dev/shm");  // tmpfs keeps birth times
        t.Build({File("f", 60)});
        const struct timespec times[2] = {{std::time(nullptr) - 3600, 0}, {FixtureNoon() - 60 * 86400, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, t.Path("f").c_str(), times, 0), 0);
        SweepJob job = JobFor(t.Path(""), "", 1);
        job.filters.time = c.time;
        job.olderThan = c.olderThan;
        const SweepRun run = RunJob(job);
        EXPECT_EQ(!t.Exists("f"), c.deleted) << static_cast<int>(c.time) << (c.olderThan ? " older" : " newer");
        EXPECT_EQ(run.tally.untimed, 0u);
    }
}

// Folders on another file system (a mount point inside the tree) are not entered with /xdev.
TEST(Sweep, OneFileSystemLeavesMountPoints) {
    for (bool xdev : {false, true}) {
        TempTree t;
        t.Build({File("f", 60), Folder("mnt")});
        ASSERT_EQ(::mount("tmpfs", t.Path("mnt").c_str(), "tmpfs", 0, "size=1m"), 0);
        t.Build({File("mnt/g", 60)});
        SweepJob job = JobFor(t.Root(), "", 30);
        job.filters.oneFileSystem = xdev;
        const SweepRun run = RunJob(job);
        const bool kept = t.Exists("mnt/g");
        ::umount2(t.Path("mnt").c_str(), MNT_DETACH);
        EXPECT_EQ(run.result, "OK");
        EXPECT_FALSE(t.Exists("f"));
        EXPECT_EQ(kept, xdev);
    }
}
