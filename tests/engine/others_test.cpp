// Root runs over trees that other users write to. Each test lets the unprivileged user 65534
// prepare or attack the tree from a child process, the way another user of /tmp or a shared drop
// folder could, and checks that the run stays inside its trees and hands out nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "PosixFixture.h"
#include "TreeFixture.h"

namespace {

using Strings = std::vector<std::string>;
constexpr uid_t kAlice = 12345;  // a third user, who owns a private folder

struct stat StatOf(const std::string& path) {
    struct stat st = {};
    ::lstat(path.c_str(), &st);
    return st;
}

void Own(const std::string& path, uid_t user) { ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path; }

// Commands of the other user, run as that user; 0 when all of them worked.
int AsNobodyDo(const std::vector<std::function<bool()>>& steps) {
    return AsNobody([&] {
        for (size_t i = 0; i < steps.size(); ++i)
            if (!steps[i]()) return static_cast<int>(i + 1);
        return 0;
    });
}

bool MakeDir(const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; }
bool MakeLink(const std::string& target, const std::string& p) { return ::symlink(target.c_str(), p.c_str()) == 0; }

}  // namespace

TEST(OtherUsers, LinksTheyPlantAreNotFollowed) {
    struct Case {
        const char* what;
        bool intoDest;  // the link stands on the destination side
        bool move;
    } cases[] = {
        {"a link in their own folder of the source, deleting", false, false},
        {"a link in their own folder of the source, moving", false, true},
        {"a link in the destination's place of a folder", true, true},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build({Folder("src", 01777), Folder("dst", 01777), File("src/sub/f", 60, "mine"),
                 File("outside/victim", 60, "keep"), Folder("outside/empty")});
        if (c.intoDest) {
            ASSERT_EQ(AsNobodyDo({[&] { return MakeLink(t.Path("outside/empty"), t.Path("dst/sub")); }}), 0);
        } else {
            ASSERT_EQ(AsNobodyDo({[&] { return MakeDir(t.Path("src/mine")); },
                                  [&] { return MakeLink(t.Path("outside"), t.Path("src/mine/link")); }}),
                      0);
        }
        const SweepRun run = Sweep(t.Path("src"), c.move ? t.Path("dst") : "", 30);
        EXPECT_EQ(run.result, "OK") << c.what;
        EXPECT_EQ(t.List("outside"), (Strings{"empty/", "victim"})) << c.what;
        EXPECT_EQ(t.Read("outside/victim"), "keep") << c.what;
        if (c.intoDest) {
            // The files meant for that folder stay, and say so.
            EXPECT_EQ(t.Read("src/sub/f"), "mine");
            EXPECT_EQ(run.tally.left, 1u);
        } else {
            EXPECT_FALSE(t.Exists("src/sub/f")) << c.what;
            EXPECT_EQ(run.tally.left, 0u) << c.what;
        }
    }
}

// A folder someone else made at the destination before the run is not theirs to receive
// another user's files; one that belongs to the owner of the files' own folder is.
TEST(OtherUsers, DestinationFoldersOfOtherUsersAreNotUsed) {
    TempTree t;
    t.Build({Folder("dst", 01777), File("src/alice/secret", 60, "alice's"), File("src/nobody/note", 60, "n")});
    Own(t.Path("src/alice/secret"), kAlice);
    Own(t.Path("src/alice"), kAlice);
    ASSERT_EQ(::chmod(t.Path("src/alice").c_str(), 0700), 0);
    Own(t.Path("src/nobody"), kNobody);
    ASSERT_EQ(AsNobodyDo({[&] { return MakeDir(t.Path("dst/alice")); },
                          [&] { return ::chmod(t.Path("dst/alice").c_str(), 0777) == 0; },
                          [&] { return MakeDir(t.Path("dst/nobody")); }}),
              0);
    const SweepRun run = Sweep(t.Path("src"), t.Path("dst"), 30);
    EXPECT_EQ(run.result, "OK");
    EXPECT_EQ(t.Read("src/alice/secret"), "alice's");
    EXPECT_FALSE(t.Exists("dst/alice/secret"));
    EXPECT_EQ(run.tally.left, 1u);
    EXPECT_EQ(t.Read("dst/nobody/note"), "n");
}

// The other user keeps swapping each of their files with a link of theirs while root moves the
// files within one file system: whatever lands in the destination is one of the files.
TEST(OtherUsers, SwappingNamesDuringAMoveLandsNoLink) {
    constexpr int kFiles = 300;
    for (int round = 0; round < 3; ++round) {
        TempTree t;
        std::vector<Node> nodes = {Folder("src"), Folder("dst"), Folder("theirs")};
        for (int i = 0; i < kFiles; ++i) {
            nodes.push_back(File("src/f" + std::to_string(i), 60, "file " + std::to_string(i)));
            nodes.push_back(Link("src/l" + std::to_string(i), "../theirs", 60));
        }
        t.Build(nodes);
        for (const Node& n : nodes) Own(t.Path(n.path), kNobody);
        const std::string src = t.Path("src");
        NobodyInBackground swapper([&] {
            for (int i = 0; i < kFiles; ++i) {
                const std::string f = src + "/f" + std::to_string(i), l = src + "/l" + std::to_string(i);
                ::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, l.c_str(), RENAME_EXCHANGE);
            }
        });
        ::usleep(20000);
        const SweepRun run = Sweep(src, t.Path("dst"), 30);
        swapper.Stop();
        EXPECT_EQ(run.result, "OK");
        std::set<std::string> contents;
        for (const std::string& name : t.List("dst")) {
            const struct stat st = StatOf(t.Path("dst/" + name));
            ASSERT_TRUE(S_ISREG(st.st_mode)) << "round " << round << ": " << name << " landed";
            contents.insert(t.Read("dst/" + name));
        }
        for (const std::string& name : t.List("src")) {
            if (S_ISREG(StatOf(t.Path("src/" + name)).st_mode)) contents.insert(t.Read("src/" + name));
        }
        EXPECT_EQ(contents.size(), static_cast<size_t>(kFiles)) << "round " << round << ": files lost";
        EXPECT_EQ(t.List("theirs"), Strings{});
    }
}

// A move in a folder others may write to links the file into the destination before it removes
// the old name; a run stopped between the two leaves the file in both places, and the next run
// finishes the move.
TEST(OtherUsers, AMoveStoppedHalfWayIsFinished) {
    TempTree t;
    t.Build({Folder("src", 01777), File("src/f", 60, "data"), Folder("dst")});
    ASSERT_EQ(::link(t.Path("src/f").c_str(), t.Path("dst/f").c_str()), 0);
    const SweepRun run = Sweep(t.Path("src"), t.Path("dst"), 30);
    EXPECT_EQ(run.result, "OK");
    EXPECT_EQ(run.tally.left, 0u);
    EXPECT_FALSE(t.Exists("src/f"));
    EXPECT_EQ(t.Read("dst/f"), "data");
}

// A setuid program of another user, copied by root, must not come out as root's setuid program.
TEST(OtherUsers, CopiesGiveNoOneElsesRights) {
    for (const char* base : {"/tmp", "/dev/shm"}) {
        for (bool copyOnly : {true, false}) {
            TempTree t, d(base);
            t.Build({File("src/evil", 60, "#!/bin/sh\n")});
            Own(t.Path("src/evil"), kNobody);
            ASSERT_EQ(::chmod(t.Path("src/evil").c_str(), 06755), 0);
            SetAge(t.Path("src/evil"), 60);
            const SweepRun run = Sweep(t.Path("src"), d.Path("out"), 30, "", true, copyOnly);
            EXPECT_EQ(run.result, "OK");
            const struct stat st = StatOf(d.Path("out/evil"));
            ASSERT_TRUE(S_ISREG(st.st_mode)) << base;
            if (st.st_uid != kNobody) {
                EXPECT_EQ(st.st_mode & 06000, 0u) << base << (copyOnly ? " copy" : " move");
                EXPECT_EQ(st.st_mode & 0777, 0755u) << base;
            } else {
                EXPECT_EQ(st.st_mode & 07777, 06755u) << base << " kept by its own owner";
            }
        }
    }
}

// Folders made to mirror the source are as private as the ones they mirror, and belong to the
// same user; the destination root has no folder to mirror and gets the default mode.
TEST(OtherUsers, MirroredFoldersKeepTheirOwnerAndMode) {
    TempTree t;
    t.Build({Folder("src", 01777), File("src/alice/deep/secret", 60, "s"), File("src/top", 60)});
    for (const char* p : {"src/alice/deep/secret", "src/alice/deep", "src/alice"}) Own(t.Path(p), kAlice);
    ASSERT_EQ(::chmod(t.Path("src/alice").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(t.Path("src/alice/deep").c_str(), 02750), 0);
    const mode_t mask = ::umask(022);
    const SweepRun run = Sweep(t.Path("src"), t.Path("archive/dst"), 30);
    ::umask(mask);
    EXPECT_EQ(run.result, "OK");
    EXPECT_EQ(StatOf(t.Path("archive")).st_mode & 07777, 0755u);
    EXPECT_EQ(StatOf(t.Path("archive/dst")).st_mode & 07777, 0755u) << "not the source root's 1777";
    const struct stat alice = StatOf(t.Path("archive/dst/alice"));
    EXPECT_EQ(alice.st_mode & 07777, 0700u);
    EXPECT_EQ(alice.st_uid, kAlice);
    EXPECT_EQ(alice.st_gid, kAlice);
    const struct stat deep = StatOf(t.Path("archive/dst/alice/deep"));
    EXPECT_EQ(deep.st_mode & 07777, 02750u);
    EXPECT_EQ(deep.st_uid, kAlice);
    EXPECT_EQ(t.Read("archive/dst/alice/deep/secret"), "s");
    EXPECT_EQ(AsNobody([&] { return ::access(t.Path("archive/dst/alice/deep/secret").c_str(), R_OK) == 0; }), 0);
}

// An old socket in /tmp may still have its server; FIFOs and devices are no files to age either.
TEST(OtherUsers, SpecialFilesAreLeftInEveryMode) {
    for (const char* dest : {"", "dst"}) {
        TempTree t;
        t.Build({File("src/old", 60), Folder("src/run")});
        Own(t.Path("src/run"), kNobody);
        const std::string sock = t.Path("src/run/server.sock");
        ASSERT_EQ(AsNobody([&] {
                      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                      sockaddr_un addr = {};
                      addr.sun_family = AF_UNIX;
                      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
                      return ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                                     ::mkfifo((sock + ".fifo").c_str(), 0600) == 0
                                 ? 0
                                 : 1;
                  }),
                  0);
        SetAge(sock, 60);
        SetAge(sock + ".fifo", 60);
        const SweepRun run = Sweep(t.Path("src"), *dest ? t.Path(dest) : "", 30);
        EXPECT_EQ(run.result, "OK");
        EXPECT_TRUE(t.Exists("src/run/server.sock")) << dest;
        EXPECT_TRUE(t.Exists("src/run/server.sock.fifo")) << dest;
        EXPECT_EQ(run.tally.selected, 1u) << dest;
        EXPECT_EQ(run.tally.left, 0u) << dest;
    }
}

// Forty folders out of the tree, each linking twice to the next, make 2^40 paths; each folder is
// swept once.
TEST(OtherUsers, LinksReachingAFolderManyWaysSweepItOnce) {
    TempTree t;
    std::vector<Node> nodes = {Link("src/in", "../out/f0")};
    for (int i = 0; i < 40; ++i) {
        const std::string dir = "out/f" + std::to_string(i) + "/";
        nodes.push_back(File(dir + "old", 60));
        if (i + 1 < 40) {
            nodes.push_back(Link(dir + "a", "../f" + std::to_string(i + 1)));
            nodes.push_back(Link(dir + "b", "../f" + std::to_string(i + 1)));
        }
    }
    t.Build(nodes);
    const SweepRun run = Sweep(t.Path("src"), t.Path("dst"), 30, "", true, true);
    EXPECT_EQ(run.result, "OK");
    EXPECT_EQ(run.tally.selected, 40u);
    EXPECT_TRUE(t.Exists("dst/in/old"));
    EXPECT_TRUE(t.Exists("dst/in/a/old") || t.Exists("dst/in/b/old"));
}

// Among many owners, the brake's count still finds the one who holds most of what would be acted
// on, with one walk or many.
TEST(OtherUsers, TheCountFindsWhoHoldsMostAmongManyOwners) {
    TempTree t;
    // A hundred owners of two files each, and one who planted a hundred and fifty.
    std::vector<std::pair<std::string, uid_t>> files;
    for (int u = 0; u < 100; ++u)
        for (int i = 0; i < 2; ++i)
            files.emplace_back("d" + std::to_string(u % 10) + "/u" + std::to_string(u) + "-" + std::to_string(i), 20000 + u);
    for (int i = 0; i < 150; ++i) files.emplace_back("d" + std::to_string(i % 10) + "/planted" + std::to_string(i), 4242);
    for (const auto& [path, owner] : files) t.Build({File(path, 60)});
    for (const auto& [path, owner] : files) Own(t.Path(path), owner);
    for (unsigned threads : {1u, 8u}) {
        SweepJob job = JobFor(t.Root(), "", 30);
        job.preview = true;
        job.threads = threads;
        const SweepRun run = RunJob(job);
        os::Owner top;
        uint64_t count = 0;
        ASSERT_TRUE(run.tally.owners.Top(top, count)) << threads;
        EXPECT_EQ(top.id, 4242u) << threads;
        EXPECT_GT(count, 140u) << threads;
        EXPECT_LE(count, 150u) << threads;
    }
}
