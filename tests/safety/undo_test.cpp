// Runs taken back from their records: the real program as root, a run with /log, then
// /undo: of its record, and the tree compared with what it was, file by file (contents, mode,
// owner, times, extended attributes, which names are one file). Records live in a folder only
// root may write, as the undo of a root's run demands. The trash is a test home's (XDG_DATA_HOME),
// and trash-cli, where it is installed, lists and restores what a run put there.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <random>
#include <sstream>
#include <thread>

#include "PosixFixture.h"
#include "ProgramFixture.h"
#include "TreeFixture.h"

namespace {

using Strings = std::vector<std::string>;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Everything about every entry below dir that a run and its undo must give back, by path; the
// names of one file share a letter, in the order they are met.
void Describe(const std::string& dir, const std::string& rel, std::map<std::string, std::string>& out,
              std::map<std::pair<dev_t, ino_t>, char>& inodes) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name, key = rel + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        std::ostringstream what;
        what << st.st_uid << ":" << st.st_gid << " " << std::oct << (st.st_mode & 07777) << std::dec << " ";
        if (S_ISDIR(st.st_mode)) {
            out[key + "/"] = what.str() + "folder";
            Describe(path, key + "/", out, inodes);
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        char attr[256] = "";
        const ssize_t n = ::lgetxattr(path.c_str(), "user.kept", attr, sizeof attr - 1);
        if (st.st_nlink > 1 && !inodes.count({st.st_dev, st.st_ino}))
            inodes[{st.st_dev, st.st_ino}] = static_cast<char>('A' + inodes.size());
        what << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " xattr=" << (n > 0 ? std::string(attr, n) : "")
             << " links=" << (st.st_nlink > 1 ? std::string(1, inodes[{st.st_dev, st.st_ino}]) : "") << " "
             << ReadAll(path);
        out[key] = what.str();
    }
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    std::map<std::pair<dev_t, ino_t>, char> inodes;
    Describe(root, "", out, inodes);
    return out;
}

// A folder only root may write, on a path of folders only root may write: where a root's
// records must be for an undo to read them.
class RecordFolder {
public:
    RecordFolder() {
        char name[] = "/run/kolvex-undo-XXXXXX";
        if (::mkdtemp(name)) path_ = name;
    }
    ~RecordFolder() {
        if (!path_.empty()) fixture::RemoveTree(path_);
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
};

// The program as root in the test's folder, its trash the test home's.
Outcome Kolvex(const TempTree& t, const Strings& args) {
    return RunProgram(KOLVEX_BINARY, args, {"XDG_DATA_HOME=" + t.Path("home/share"), "HOME=" + t.Path("home")},
                      t.Root());
}

// Runs args with /log, keeps the record in file, and takes the run back.
struct RoundTrip {
    Outcome run, undo;
    std::string record;
};
RoundTrip RunThenUndo(const TempTree& t, const RecordFolder& records, Strings args, const Strings& undoSwitches = {}) {
    RoundTrip r;
    args.push_back("/log");
    r.run = Kolvex(t, args);
    r.record = records.File("run.log");
    WriteAll(r.record, r.run.out);
    Strings undo = {"/undo:" + r.record};
    undo.insert(undo.end(), undoSwitches.begin(), undoSwitches.end());
    r.undo = Kolvex(t, undo);
    return r;
}

// The tree of every test: old files at two depths, a new one, a file with two names, one with an
// extended attribute and a mode of its own, one of another user's.
void Scene(const TempTree& t) {
    t.Build({Folder("home/share"), File("src/a.log", 60, "a", 0640), File("src/new.log", 0, "new"),
             File("src/y/b.log", 60, "b"), File("src/y/z/c.log", 60, "c", 0600), File("src/y/z/d.log", 60, "dd")});
    ASSERT_EQ(::link(t.Path("src/y/b.log").c_str(), t.Path("src/y/z/b2.log").c_str()), 0);
    ASSERT_EQ(::lsetxattr(t.Path("src/a.log").c_str(), "user.kept", "v", 1, 0), 0);
    ASSERT_EQ(::lchown(t.Path("src/y/z/d.log").c_str(), kNobody, kNobody), 0);
    fixture::SetTimes(t.Path("src/y/z/d.log"), FixtureNoon() - 60 * 86400);
}

bool Root() { return ::geteuid() == 0; }

}  // namespace

// A move, a copy, a delete to the trash, on one file system and across two, with one walk and
// with several, with and without /rmdirs: the undo gives the source back as it was, and leaves
// nothing of the run at the destination or in the trash.
TEST(Undo, ARunAndItsUndoGiveBackTheTree) {
    if (!Root()) GTEST_SKIP() << "the runs are root's";
    RecordFolder records;
    ASSERT_TRUE(records.ok());
    struct Case {
        const char* what;
        Strings switches;
        bool otherFileSystem;  // the destination on /dev/shm, the test's folder elsewhere
        bool toDest;
    } cases[] = {
        {"a move", {"/threads:1"}, false, true},
        {"a move with four walks", {"/threads:4"}, false, true},
        {"a move to another file system", {"/threads:1"}, true, true},
        {"a move to another file system with four walks", {"/threads:4"}, true, true},
        {"a move that removes the folders it emptied", {"/rmdirs"}, true, true},
        {"a copy", {"/copy"}, false, true},
        {"a copy to another file system", {"/copy", "/threads:4"}, true, true},
        {"a delete to the trash", {"/trash"}, false, false},
        {"a delete to the trash with four walks and /rmdirs", {"/trash", "/threads:4", "/rmdirs"}, false, false},
    };
    for (const Case& c : cases) {
        TempTree t;
        Scene(t);
        char shm[] = "/dev/shm/kolvex-undo-XXXXXX";
        ASSERT_TRUE(::mkdtemp(shm));
        const std::string dest = c.otherFileSystem ? std::string(shm) + "/dst" : t.Path("dst");
        const auto before = Snapshot(t.Path("src"));
        Strings args = {"src", c.toDest ? dest : "/d", "30", "", "/auto"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        const RoundTrip r = RunThenUndo(t, records, args);
        EXPECT_EQ(r.run.status, 0) << c.what << "\n" << r.run.err << r.run.out;
        EXPECT_EQ(r.undo.status, 0) << c.what << "\n" << r.undo.err << r.record;
        EXPECT_EQ(Snapshot(t.Path("src")), before) << c.what << "\n" << r.record;
        EXPECT_TRUE(Snapshot(dest).empty()) << c.what << ": what the run made goes with it";
        if (!c.toDest) {
            EXPECT_TRUE(Snapshot(t.Path("home/share/Trash/files")).empty()) << c.what;
        }
        EXPECT_TRUE(Snapshot(t.Path("home/share/Trash/info")).empty()) << c.what;
        fixture::RemoveTree(shm);
    }
}

// A target that a move or a copy replaces goes to the trash with /trash, and the undo puts the
// moved file back and the replaced one in its place.
TEST(Undo, ReplacedTargetsComeBackFromTheTrash) {
    if (!Root()) GTEST_SKIP() << "the runs are root's";
    RecordFolder records;
    for (bool copy : {false, true}) {
        TempTree t;
        Scene(t);
        t.Build({File("dst/a.log", 90, "the archived a", 0644), File("dst/y/z/c.log", 90, "the archived c")});
        const auto src = Snapshot(t.Path("src")), dst = Snapshot(t.Path("dst"));
        Strings args = {"src", "dst", "30", "", "/auto", "/trash"};
        if (copy) args.push_back("/copy");
        const RoundTrip r = RunThenUndo(t, records, args);
        EXPECT_EQ(r.run.status, 0) << r.run.err;
        EXPECT_NE(r.run.out.find("replaced\tdst/a.log\t"), std::string::npos) << r.run.out;
        EXPECT_NE(r.run.out.find("replaced\tdst/y/z/c.log\t"), std::string::npos) << r.run.out;
        EXPECT_EQ(r.undo.status, 0) << r.undo.err;
        EXPECT_EQ(Snapshot(t.Path("src")), src) << copy;
        EXPECT_EQ(Snapshot(t.Path("dst")), dst) << copy;
    }
}

// Nothing is overwritten and nothing changed since the run is touched: a place taken since, a
// moved file written to, a copy changed, a trashed file whose place someone filled. Each stays,
// with its reason, and the rest is taken back (status 3). A plain delete is said to be beyond undoing.
TEST(Undo, WhatChangedSinceTheRunStays) {
    if (!Root()) GTEST_SKIP() << "the runs are root's";
    RecordFolder records;
    TempTree t;
    Scene(t);
    Outcome run = Kolvex(t, {"src", "dst", "30", "", "/auto", "/log"});
    ASSERT_EQ(run.status, 0) << run.err;
    WriteAll(records.File("run.log"), run.out);
    WriteAll(t.Path("src/a.log"), "a new a");           // the place taken since
    WriteAll(t.Path("dst/y/b.log"), "written since");   // the moved file changed
    const Outcome undo = Kolvex(t, {"/undo:" + records.File("run.log"), "/log"});
    EXPECT_EQ(undo.status, 3) << undo.err;
    EXPECT_NE(undo.out.find("left\t" + std::string("dst/a.log") + "\ttarget exists"), std::string::npos) << undo.out;
    EXPECT_NE(undo.out.find("left\tdst/y/b.log\tchanged since the run"), std::string::npos) << undo.out;
    EXPECT_EQ(t.Read("src/a.log"), "a new a");
    EXPECT_EQ(t.Read("dst/a.log"), "a");
    EXPECT_EQ(t.Read("dst/y/b.log"), "written since");
    EXPECT_EQ(t.Read("src/y/z/c.log"), "c") << "the rest comes back";

    TempTree d;
    Scene(d);
    run = Kolvex(d, {"src", "/d", "30", "", "/auto", "/log"});
    WriteAll(records.File("delete.log"), run.out);
    const Outcome plain = Kolvex(d, {"/undo:" + records.File("delete.log"), "/log"});
    EXPECT_EQ(plain.status, 3);
    EXPECT_NE(plain.out.find("left\tsrc/a.log\tcannot be undone"), std::string::npos) << plain.out;
}

// The record is input. A record another user could have written is not read for root; one whose
// lines lead outside the run's roots, or that lacks what an undo needs (an earlier version's),
// is refused whole, and nothing is done.
TEST(Undo, ForgedAndOldRecordsAreRefused) {
    if (!Root()) GTEST_SKIP() << "the runs are root's";
    RecordFolder records;
    TempTree t;
    Scene(t);
    t.Build({File("etc/passwd", 60, "root:x:0:0")});
    const Outcome run = Kolvex(t, {"src", "dst", "30", "", "/auto", "/log"});
    ASSERT_EQ(run.status, 0);
    const auto after = Snapshot(t.Root());
    auto refused = [&](const std::string& what, const std::string& record, const std::string& file,
                       const std::string& message) {
        WriteAll(file, record);
        const Outcome o = Kolvex(t, {"/undo:" + file});
        EXPECT_EQ(o.status, 2) << what << "\n" << o.err;
        EXPECT_NE(o.err.find(message), std::string::npos) << what << "\n" << o.err;
        EXPECT_EQ(Snapshot(t.Root()), after) << what << ": nothing was done";
    };
    // The move of a.log made to lead out of the roots.
    std::string outside = run.out;
    const std::string line = "move\tsrc/a.log\tdst/a.log";
    ASSERT_NE(outside.find(line), std::string::npos) << run.out;
    outside.replace(outside.find(line), line.size(), "move\tsrc/../etc/passwd\tdst/a.log");
    refused("a path that climbs out", outside, records.File("outside.log"), "outside the run's folders");
    std::string elsewhere = run.out;
    elsewhere.replace(elsewhere.find(line), line.size(), "move\tsrc/a.log\t" + t.Path("etc/passwd"));
    refused("a target in another tree", elsewhere, records.File("elsewhere.log"), "outside the run's folders");
    // An earlier version's record: the same lines without their fields.
    std::string old;
    std::istringstream in(run.out);
    for (std::string l; std::getline(in, l);) old += PreviewPart(l) + "\n";
    refused("an earlier version's record", old, records.File("old.log"), "earlier version");
    // A record in a folder another user may write.
    TempTree open;
    refused("a record others may write", run.out, open.Path("run.log"), "not read as root");
    const std::string hers = records.File("hers.log");
    WriteAll(hers, run.out);
    ASSERT_EQ(::chown(hers.c_str(), kNobody, kNobody), 0);
    refused("a record of another user's", run.out, hers, "not read as root");
}

// An undo killed at any moment and run again finishes the job: every file comes back once, whole.
TEST(Undo, AKilledUndoRunAgainCompletesIt) {
    if (!Root()) GTEST_SKIP() << "the runs are root's";
    RecordFolder records;
    std::mt19937 random(20261217);
    for (bool otherFileSystem : {false, true}) {
        for (int round = 0; round < 4; ++round) {
            TempTree t;
            std::vector<Node> nodes = {Folder("home/share")};
            for (int i = 0; i < 300; ++i)
                nodes.push_back(File("src/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".log", 60,
                                     std::string(static_cast<size_t>(i * 37 % 4000), 'x') + std::to_string(i)));
            t.Build(nodes);
            char shm[] = "/dev/shm/kolvex-undo-XXXXXX";
            ASSERT_TRUE(::mkdtemp(shm));
            const std::string dest = otherFileSystem ? std::string(shm) + "/dst" : t.Path("dst");
            const auto before = Snapshot(t.Path("src"));
            const Outcome run = Kolvex(t, {"src", dest, "30", "", "/auto", "/log", "/rmdirs"});
            ASSERT_EQ(run.status, 0) << run.err;
            WriteAll(records.File("run.log"), run.out);
            // Killed after a random while, then run again to its end.
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::setenv("XDG_DATA_HOME", t.Path("home/share").c_str(), 1);
                ::chdir(t.Root().c_str());
                const int out = ::open("/dev/null", O_WRONLY);
                ::dup2(out, 1);
                ::dup2(out, 2);
                ::execl(KOLVEX_BINARY, KOLVEX_BINARY, ("/undo:" + records.File("run.log")).c_str(), "/log", nullptr);
                ::_exit(127);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            const Outcome again = Kolvex(t, {"/undo:" + records.File("run.log")});
            EXPECT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(Snapshot(t.Path("src")), before) << "round " << round << ", other file system " << otherFileSystem;
            EXPECT_TRUE(Snapshot(dest).empty());
            fixture::RemoveTree(shm);
        }
    }
}

// What a run put in the trash is the freedesktop.org Trash's: trash-list lists it with its place,
// trash-restore puts it back; on a file system of its own (a volume) too, in its .Trash-0.
TEST(Undo, TrashCliListsAndRestoresWhatARunTrashed) {
    if (!Root()) GTEST_SKIP() << "the runs are root's";
    if (std::system("command -v trash-list >/dev/null && command -v trash-restore >/dev/null") != 0)
        GTEST_SKIP() << "trash-cli is not installed (scripts/setup.sh installs it)";
    TempTree t;
    t.Build({Folder("home/share"), File("src/old one.log", 60, "old"), File("src/sub/old2.log", 60, "old2"),
             Folder("vol")});
    Mounted vol(t.Path("vol"));
    ASSERT_TRUE(vol.ok());
    t.Build({File("vol/v/old3.log", 60, "old3")});
    for (const std::string& tree : {std::string("src"), std::string("vol/v")}) {
        const Outcome run = Kolvex(t, {tree, "/d", "30", "", "/auto", "/trash"});
        EXPECT_EQ(run.status, 0) << run.err;
    }
    EXPECT_TRUE(t.Exists("vol/.Trash-0/files/old3.log")) << "a volume's trash at its top";
    const std::string env = "XDG_DATA_HOME='" + t.Path("home/share") + "' HOME='" + t.Path("home") + "' ";
    const Outcome list = RunProgram("/bin/sh", {"-c", env + "trash-list"}, {}, t.Root());
    for (const std::string& path : {t.Path("src/old one.log"), t.Path("src/sub/old2.log"), t.Path("vol/v/old3.log")})
        EXPECT_NE(list.out.find(path), std::string::npos) << path << "\n" << list.out;
    // trash-restore offers what was trashed below the current folder; 0 is the first.
    for (const std::string& folder : {t.Path("src/sub"), t.Path("src"), t.Path("vol/v")}) {
        const Outcome restore = RunProgram("/bin/sh", {"-c", "echo 0 | " + env + "trash-restore"}, {}, folder);
        EXPECT_EQ(restore.status, 0) << restore.err;
    }
    EXPECT_EQ(t.Read("src/old one.log"), "old");
    EXPECT_EQ(t.Read("src/sub/old2.log"), "old2");
    EXPECT_EQ(t.Read("vol/v/old3.log"), "old3");
}

namespace {

// Every file's contents below root, wherever it is, and whose.
std::multiset<std::string> Contents(const std::string& root) {
    std::multiset<std::string> out;
    for (const auto& [path, what] : Snapshot(root))
        if (path.back() != '/') out.insert(what.substr(what.find(' ', what.find(" links=") + 1) + 1));
    return out;
}

}  // namespace

// Another user of a volume prepares its trash for root's run: a .Trash-0 that is a link to a
// folder of hers, a .Trash-0 of her own, a volume whose top folder is hers. Root's files then go
// to no trash at all: they stay, "no trash", and nothing of root's lands in her reach.
TEST(Undo, PlantedTrashesGetNothing) {
    if (!Root()) GTEST_SKIP() << "the runs are root's";
    struct Case {
        const char* what;
        std::function<bool(const std::string& top)> asHer;
        bool herTop;
    } cases[] = {
        {"a link to her folder", [](const std::string& top) {
             return ::mkdir((top + "/hers").c_str(), 0777) == 0 && ::symlink("hers", (top + "/.Trash-0").c_str()) == 0;
         }, false},
        {"her own folder", [](const std::string& top) {
             return ::mkdir((top + "/.Trash-0").c_str(), 0777) == 0 && ::mkdir((top + "/.Trash-0/files").c_str(), 0777) == 0 &&
                    ::mkdir((top + "/.Trash-0/info").c_str(), 0777) == 0;
         }, false},
        {"a volume top of hers", [](const std::string&) { return true; }, true},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build({Folder("home/share"), Folder("vol")});
        Mounted vol(t.Path("vol"));
        ASSERT_TRUE(vol.ok());
        const std::string top = t.Path("vol");
        ASSERT_EQ(::chmod(top.c_str(), 01777), 0);
        if (c.herTop) {
            ASSERT_EQ(::chown(top.c_str(), kNobody, kNobody), 0);
        }
        t.Build({File("vol/secret.log", 60, "root's secret", 0600)});
        ASSERT_EQ(AsNobody([&] { return c.asHer(top) ? 0 : 1; }), 0) << c.what;
        const Outcome o = Kolvex(t, {"vol", "/d", "30", "", "/auto", "/trash", "/log"});
        EXPECT_EQ(o.status, 3) << c.what << "\n" << o.out << o.err;
        EXPECT_NE(o.out.find("left\tvol/secret.log\tno trash: "), std::string::npos) << c.what << "\n" << o.out;
        EXPECT_EQ(t.Read("vol/secret.log"), "root's secret") << c.what;
        EXPECT_EQ(Contents(top).count("root's secret"), 1u) << c.what << ": nowhere else on the volume";
    }
}

// Another user swaps the names of her file and root's in a folder she may change while root's
// run trashes them: whatever she does, each file is whole in the folder or in root's own trash,
// and the trash and what is in it stay root's alone.
TEST(Undo, SwappedNamesSendNothingElsewhere) {
    if (!Root()) GTEST_SKIP() << "the runs are root's";
    for (int round = 0; round < 3; ++round) {
        TempTree t;
        t.Build({Folder("home/share"), Folder("vol")});
        Mounted vol(t.Path("vol"));
        ASSERT_TRUE(vol.ok());
        const std::string pub = t.Path("vol/pub");
        ASSERT_EQ(::mkdir(pub.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(pub.c_str(), 0777), 0);
        std::vector<Node> nodes;
        for (int i = 0; i < 40; ++i) nodes.push_back(File("vol/pub/r" + std::to_string(i) + ".log", 60, "root " + std::to_string(i), 0600));
        t.Build(nodes);
        ASSERT_EQ(AsNobody([&] {
                      for (int i = 0; i < 40; ++i) {
                          const std::string p = pub + "/h" + std::to_string(i) + ".log";
                          std::ofstream(p) << "hers " << i;
                          fixture::SetTimes(p, FixtureNoon() - 60 * 86400);
                      }
                      return 0;
                  }),
                  0);
        const auto before = Contents(pub);
        NobodyInBackground swapper([&] {
            for (int i = 0; i < 40; ++i)
                ::renameat2(AT_FDCWD, (pub + "/h" + std::to_string(i) + ".log").c_str(), AT_FDCWD,
                            (pub + "/r" + std::to_string(i) + ".log").c_str(), RENAME_EXCHANGE);
        });
        const Outcome o = Kolvex(t, {"vol/pub", "/d", "30", "", "/auto", "/trash"});
        swapper.Stop();
        EXPECT_TRUE(o.status == 0 || o.status == 3) << o.err;
        std::multiset<std::string> now = Contents(pub);
        const std::multiset<std::string> trashed = Contents(t.Path("vol/.Trash-0/files"));
        now.insert(trashed.begin(), trashed.end());
        EXPECT_EQ(now, before) << "nothing lost, nothing made up";
        struct stat st;
        ASSERT_EQ(::lstat(t.Path("vol/.Trash-0").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 077) == 0);
    }
}

// An undo is what its record says: switches that would change it are parameter errors, and so
// is a run's own /run:, which only an undo has a use for. Nothing runs (status 2).
TEST(Undo, SwitchesThatDoNotGoWithAnUndoAreRefused) {
    TempTree t;
    t.Build({Folder("home/share"), File("src/a.log", 60)});
    const struct {
        Strings args;
        std::string err;
    } cases[] = {
        {{"/undo:none.log", "/copy"}, "\"/copy\" switch can't be used with \"/undo\""},
        {{"/undo:none.log", "/exclude:*.log"}, "\"/exclude\" switch can't be used with \"/undo\""},
        {{"/undo:none.log", "/list", "/log"}, "\"/log\" switch can't be used with \"/list\" switch"},
        {{"/UNDO:"}, "Bad value \"/UNDO:\""},
        {{"/undo:none.log"}, "none.log: "},
        {{"src", "/d", "30", "", "/auto", "/run:2026-03-01T03:15:00+01:00"}, "\"/run\" switch can be used only with \"/undo\""},
    };
    for (const auto& c : cases) {
        const Outcome o = Kolvex(t, c.args);
        EXPECT_EQ(o.status, 2) << c.args[0] << "\n" << o.err;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
    EXPECT_TRUE(t.Exists("src/a.log"));
}
