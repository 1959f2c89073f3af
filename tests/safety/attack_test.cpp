// Root's scheduled runs over trees that other users write to, attacked by those users. Each test
// lets the unprivileged user 65534 (and, where two are needed, 65533, who has no account) build
// the scene from child processes, runs the real program as root, and checks that nothing
// outside the two trees changed and that nothing was lost.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "PosixFixture.h"
#include "ProgramFixture.h"
#include "TreeFixture.h"

namespace {

using Strings = std::vector<std::string>;
using Listing = std::map<std::string, std::string>;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every entry below dir, by its path below it: what it is, its owner, group and mode, and its
// contents or where it leads. Entries whose path starts with one of `skip` are left out.
void Describe(const std::string& dir, const std::string& rel, const Strings& skip, Listing& out) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name, key = rel + name;
        bool skipped = false;
        for (const std::string& s : skip) skipped = skipped || key == s || key.rfind(s + "/", 0) == 0;
        if (skipped) continue;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        std::string what = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
                           std::to_string(st.st_mode & 07777) + " ";
        if (S_ISDIR(st.st_mode)) {
            out[key + "/"] = what + "folder";
            Describe(path, key + "/", skip, out);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            out[key] = what + "-> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        } else if (S_ISREG(st.st_mode)) {
            out[key] = what + ReadAll(path);
        } else {
            out[key] = what + "special";
        }
    }
    ::closedir(d);
}

Listing Snapshot(const std::string& root, const Strings& skip = {}) {
    Listing out;
    Describe(root, "", skip, out);
    return out;
}

// The regular files of a tree, by path, with their contents.
std::map<std::string, std::string> FilesOf(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& [path, what] : Snapshot(root)) {
        struct stat st;
        if (::lstat((root + "/" + path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) files[path] = ReadAll(root + "/" + path);
    }
    return files;
}

// Whether every file of `before` is still somewhere in the two trees, whole, at any path.
bool AllThere(const std::map<std::string, std::string>& before, const std::string& src, const std::string& dst) {
    std::multiset<std::string> now;
    for (const std::string& root : {src, dst})
        for (const auto& [path, contents] : FilesOf(root)) now.insert(contents);
    for (const auto& [path, contents] : before) {
        const auto at = now.find(contents);
        if (at == now.end()) return false;
        now.erase(at);
    }
    return true;
}

// The files of `before` that are in neither tree afterwards, whole, at their own path.
Strings Lost(const std::map<std::string, std::string>& before, const std::string& src, const std::string& dst) {
    Strings lost;
    for (const auto& [path, contents] : before) {
        const bool here = ::access((src + "/" + path).c_str(), F_OK) == 0 && ReadAll(src + "/" + path) == contents;
        const bool there = !dst.empty() && ::access((dst + "/" + path).c_str(), F_OK) == 0 &&
                           ReadAll(dst + "/" + path) == contents;
        if (!here && !there) lost.push_back(path);
    }
    return lost;
}

Outcome RunAsRoot(const TempTree& t, const Strings& args) { return RunProgram(KOLVEX_BINARY, args, {}, t.Root()); }

bool Write(const std::string& path, const std::string& contents, double ageDays = 60) {
    {
        std::ofstream out(path, std::ios::binary);
        out << contents;
        if (!out) return false;
    }
    return fixture::SetTimes(path, FixtureNoon() - static_cast<int64_t>(ageDays * 86400));
}
bool MakeDir(const std::string& p, mode_t mode = 0755) { return ::mkdir(p.c_str(), mode) == 0 && ::chmod(p.c_str(), mode) == 0; }
bool MakeLink(const std::string& target, const std::string& p) { return ::symlink(target.c_str(), p.c_str()) == 0; }

// Steps of another user, run as that user; 0 when all of them worked, else the first that failed.
int As(uid_t uid, const std::vector<std::function<bool()>>& steps) {
    return AsUser(uid, [&] {
        for (size_t i = 0; i < steps.size(); ++i)
            if (!steps[i]()) return static_cast<int>(i + 1);
        return 0;
    });
}

void Own(const std::string& path, uid_t user) { ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path; }

// A folder that looks like /etc: root's, with a password file in it.
void SystemFolder(const TempTree& t, const std::string& rel) {
    t.Build({File(rel + "/passwd", 60, "root:x:0:0"), File(rel + "/profile.d/sh.sh", 60, "root's")});
}

// Her home: home/m, hers, in root's home.
void Home(const TempTree& t) {
    t.Build({Folder("home/m")});
    Own(t.Path("home/m"), kNobody);
}

}  // namespace

// mv and cp refuse a file onto itself ("are the same file"); a destination that is the source
// folder, by whatever path it is reached, leaves every file as it is.
TEST(Attack, AMoveOntoItselfLosesNothing) {
    enum Path { Same, RootLink, BindMount };
    struct Case {
        const char* what;
        mode_t mode;  // of the shared folder, root's with group 65534
        Path path;
        bool copy;
    } cases[] = {
        {"a folder anyone may write to, move", 01777, Same, false},
        {"a folder anyone may write to, copy", 01777, Same, true},
        {"a folder its group may write to, move", 0770, Same, false},
        {"through root's own link to it, move", 01777, RootLink, false},
        {"through root's own link to it, copy", 01777, RootLink, true},
        {"through a bind mount of it, move", 01777, BindMount, false},
        {"through a bind mount of it, copy", 0770, BindMount, true},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.Build({Folder("pub"), Folder("bind")});
        ASSERT_EQ(::chown(t.Path("pub").c_str(), 0, kNobody), 0);
        ASSERT_EQ(::chmod(t.Path("pub").c_str(), c.mode), 0);
        const std::string pub = t.Path("pub");
        ASSERT_EQ(As(kNobody, {[&] { return Write(pub + "/old.log", "hers"); },
                               [&] { return MakeDir(pub + "/sub"); },
                               [&] { return Write(pub + "/sub/deep.log", "deep"); },
                               [&] { return Write(pub + "/new.log", "new", 0); }}),
                  0);
        std::string dest = pub;
        if (c.path == RootLink) {
            ASSERT_TRUE(MakeLink(pub, t.Path("link")));
            dest = t.Path("link");
        }
        if (c.path == BindMount) {
            ASSERT_EQ(::mount(pub.c_str(), t.Path("bind").c_str(), nullptr, MS_BIND, nullptr), 0);
            dest = t.Path("bind");
        }
        const auto files = FilesOf(pub);
        const Listing before = Snapshot(t.Root(), {"bind"});
        Strings args = {pub, dest, "30", "", "/auto", "/log"};
        if (c.copy) args.push_back("/copy");
        const Outcome o = RunAsRoot(t, args);
        if (c.path == BindMount) ::umount2(t.Path("bind").c_str(), MNT_DETACH);
        EXPECT_EQ(o.status, 3) << c.what << "\n" << o.err;
        EXPECT_NE(o.out.find("target is the file itself"), std::string::npos) << c.what << "\n" << o.out;
        EXPECT_EQ(Lost(files, pub, ""), Strings{}) << c.what;
        EXPECT_EQ(Snapshot(t.Root(), {"bind"}), before) << c.what << ": nothing changed at all";
    }
}

// Root runs the same job for every user, and jobs over shared trees: no user may steer a root
// into a folder of the system's or of another user's.
TEST(Attack, RootsThatOtherUsersSteerAreNotUsed) {
    struct Case {
        const char* what;
        std::function<void(const TempTree&)> asRoot;  // before the user's steps
        std::function<std::vector<std::function<bool()>>(const TempTree&)> asUser;
        Strings args;       // ROOT/ stands for the test's folder
        int status;
        std::string err;    // a part of what standard error says; ROOT/ as above
        Strings trees;      // the job's two trees, below ROOT: the rest must not change
        std::function<void(const TempTree&)> check;
    } cases[] = {
        {"her destination is a link to a system folder",
         [](const TempTree& t) { SystemFolder(t, "etc"); Home(t); },
         [](const TempTree& t) -> std::vector<std::function<bool()>> {
             return {[&t] { return MakeDir(t.Path("home/m/Downloads")); },
                     [&t] { return Write(t.Path("home/m/Downloads/passwd"), "hers"); },
                     [&t] { return MakeDir(t.Path("home/m/Downloads/profile.d")); },
                     [&t] { return Write(t.Path("home/m/Downloads/profile.d/sh.sh"), "her script"); },
                     [&t] { return MakeLink(t.Path("etc/profile.d"), t.Path("home/m/Old")); }};
         },
         {"ROOT/home/m/Downloads", "ROOT/home/m/Old", "30", "", "/auto"}, 1,
         "kolvex: ERROR - Desintation Directory can't be created: ROOT/home/m/Old/ (a link owned by nobody, not followed)",
         {"home/m/Downloads"}, nullptr},
        {"her source is a link to a system folder",
         [](const TempTree& t) { SystemFolder(t, "etc"); Home(t); },
         [](const TempTree& t) -> std::vector<std::function<bool()>> {
             return {[&t] { return MakeLink(t.Path("etc"), t.Path("home/m/Downloads")); }};
         },
         {"ROOT/home/m/Downloads", "/d", "30", "", "/auto"}, 1,
         "kolvex: ERROR - Directory does not exist: ROOT/home/m/Downloads/ (a link owned by nobody, not followed)",
         {}, nullptr},
        {"a relative link of hers that climbs out of her folder",
         [](const TempTree& t) { SystemFolder(t, "home/etc"); Home(t); },
         [](const TempTree& t) -> std::vector<std::function<bool()>> {
             return {[&t] { return MakeLink("../etc", t.Path("home/m/Downloads")); }};
         },
         {"ROOT/home/m/Downloads", "/d", "30", "", "/auto"}, 1,
         "kolvex: ERROR - Directory does not exist: ROOT/home/m/Downloads/ (a folder owned by root in one owned by nobody at ROOT/home/m/.., not entered)",
         {}, nullptr},
        {"root's link through her folder, a level of which she made a link, as the source",
         [](const TempTree& t) {
             SystemFolder(t, "etc");
             t.Build({Folder("srv")});
             Home(t);
             ASSERT_TRUE(MakeLink(t.Path("home/m/data"), t.Path("srv/data")));
         },
         [](const TempTree& t) -> std::vector<std::function<bool()>> {
             return {[&t] { return MakeLink(t.Path("etc"), t.Path("home/m/data")); }};
         },
         {"ROOT/srv/data", "/d", "30", "", "/auto"}, 1,
         "kolvex: ERROR - Directory does not exist: ROOT/srv/data/ (a link owned by nobody at ROOT/home/m/data, not followed)",
         {}, nullptr},
        {"root's link through her folder, a level of which she made a link, as the destination",
         [](const TempTree& t) {
             SystemFolder(t, "etc");
             t.Build({File("srv/in/passwd", 60, "root's own")});
             Home(t);
             ASSERT_TRUE(MakeLink(t.Path("home/m/archive"), t.Path("srv/archive")));
         },
         [](const TempTree& t) -> std::vector<std::function<bool()>> {
             return {[&t] { return MakeLink(t.Path("etc"), t.Path("home/m/archive")); }};
         },
         {"ROOT/srv/in", "ROOT/srv/archive", "30", "", "/auto"}, 1,
         "kolvex: ERROR - Desintation Directory can't be created: ROOT/srv/archive/ (a link owned by nobody at ROOT/home/m/archive, not followed)",
         {"srv/in"}, nullptr},
        {"the destination made first by her in a folder anyone may write to",
         [](const TempTree& t) {
             t.Build({Folder("var/tmp", 01777), File("srv/logs/a.log", 60, "root's log"),
                      File("srv/logs/alice/b.log", 60, "alice's log")});
             Own(t.Path("srv/logs/alice"), kNoAccount);
             Own(t.Path("srv/logs/alice/b.log"), kNoAccount);
         },
         [](const TempTree& t) -> std::vector<std::function<bool()>> {
             return {[&t] { return MakeDir(t.Path("var/tmp/archive"), 0777); }};
         },
         {"ROOT/srv/logs", "ROOT/var/tmp/archive", "30", "", "/auto"}, 1,
         "kolvex: ERROR - Desintation Directory can't be created: ROOT/var/tmp/archive/ (a folder owned by nobody, not used)",
         {"srv/logs"}, nullptr},
        {"a private source makes a private archive, which she cannot read",
         [](const TempTree& t) {
             t.Build({Folder("var/tmp", 01777), File("srv/private/secret", 60, "root's secret")});
             ASSERT_EQ(::chmod(t.Path("srv/private").c_str(), 0700), 0);
         },
         [](const TempTree&) -> std::vector<std::function<bool()>> { return {}; },
         {"ROOT/srv/private", "ROOT/var/tmp/archive", "30", "", "/auto"}, 0, "", {"srv/private", "var/tmp/archive"},
         [](const TempTree& t) {
             struct stat st;
             ASSERT_EQ(::stat(t.Path("var/tmp/archive").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0700u);
             EXPECT_EQ(st.st_uid, 0u);
             EXPECT_EQ(t.Read("var/tmp/archive/secret"), "root's secret");
             EXPECT_NE(AsNobody([&] { return ::open(t.Path("var/tmp/archive/secret").c_str(), O_RDONLY) >= 0 ? 0 : 1; }), 0);
         }},
        {"a link below the roots whose chain passes a link of hers",
         [](const TempTree& t) {
             SystemFolder(t, "etc");
             t.Build({File("srv/tree/old", 60, "root's")});
             Home(t);
             ASSERT_TRUE(MakeLink(t.Path("home/m/x"), t.Path("srv/tree/l")));
         },
         [](const TempTree& t) -> std::vector<std::function<bool()>> {
             return {[&t] { return MakeLink(t.Path("etc"), t.Path("home/m/x")); }};
         },
         {"ROOT/srv/tree", "/d", "30", "", "/auto", "/log"}, 0, "", {"srv/tree/old"},
         [](const TempTree& t) { EXPECT_FALSE(t.Exists("srv/tree/old")); }},
    };
    for (const Case& c : cases) {
        TempTree t;
        c.asRoot(t);
        const auto steps = c.asUser(t);
        ASSERT_EQ(As(kNobody, steps), 0) << c.what;
        auto place = [&](std::string text) {
            for (size_t at; (at = text.find("ROOT/")) != std::string::npos;) text.replace(at, 4, t.Root());
            return text;
        };
        Strings args;
        for (const std::string& a : c.args) args.push_back(place(a));
        const std::string src = place(c.args[0]);
        const auto files = FilesOf(src);
        const Listing before = Snapshot(t.Root(), c.trees);
        const Outcome o = RunAsRoot(t, args);
        EXPECT_EQ(o.status, c.status) << c.what << "\n" << o.err;
        if (!c.err.empty()) {
            EXPECT_NE(o.err.find(place(c.err)), std::string::npos) << c.what << "\n" << o.err;
        }
        EXPECT_EQ(Snapshot(t.Root(), c.trees), before) << c.what << ": outside the trees";
        if (c.status != 0) {
            EXPECT_EQ(Lost(files, src, ""), Strings{}) << c.what;
        }
        if (c.check) c.check(t);
    }
}

// Below the roots, whatever another user does to her own part of the tree leaves her part, and
// the run goes on for everyone else's.
TEST(Attack, NoOtherUserCanStopARun) {
    // Folders she makes and removes all the time, some of them vanishing between the listing and
    // the entering.
    {
        TempTree t;
        t.Build({Folder("drop", 01777), Folder("dst")});
        NobodyInBackground churn([&] {
            for (int i = 0; i < 20; ++i) {
                const std::string d = t.Path("drop/c" + std::to_string(i));
                ::mkdir(d.c_str(), 0755);
                ::rmdir(d.c_str());
            }
        });
        for (int round = 0; round < 10; ++round) {
            for (int i = 0; i < 10; ++i) t.Build({File("drop/k" + std::to_string(i) + "/f", 60, "root's " + std::to_string(i))});
            const Outcome o = RunAsRoot(t, {t.Path("drop"), t.Path("dst"), "30", "", "/auto"});
            EXPECT_NE(o.status, 1) << "round " << round << "\n" << o.err;
            for (int i = 0; i < 10; ++i) EXPECT_TRUE(t.Exists("dst/k" + std::to_string(i) + "/f")) << "round " << round;
        }
    }
    // Her file where a folder would be made for her files, her folder with an attribute the
    // destination cannot hold, and her own destination folder in which she swaps what root makes.
    struct Case {
        const char* what;
        bool sourceOnTmpfs;
        std::vector<std::function<bool()>> (*asUser)(const TempTree& src, const TempTree& dst);
        bool swapper;
    } cases[] = {
        {"her file where the folder for her files would be made", false,
         [](const TempTree& s, const TempTree& d) -> std::vector<std::function<bool()>> {
             return {[&] { return MakeDir(s.Path("shared/hers")); }, [&] { return MakeDir(s.Path("shared/hers/sub")); },
                     [&] { return Write(s.Path("shared/hers/sub/f"), "her file"); },
                     [&] { return MakeDir(d.Path("dst/hers")); }, [&] { return Write(d.Path("dst/hers/sub"), "in the way", 0); }};
         },
         false},
        {"her folder with an attribute the destination cannot hold", true,
         [](const TempTree& s, const TempTree&) -> std::vector<std::function<bool()>> {
             return {[&] { return MakeDir(s.Path("shared/hers")); },
                     [&] {
                         const std::string big(60 * 1024, 'a');
                         return ::setxattr(s.Path("shared/hers").c_str(), "user.big", big.data(), big.size(), 0) == 0;
                     },
                     [&] { return Write(s.Path("shared/hers/f"), "her file"); }};
         },
         false},
        {"her destination folder, in which she swaps what root makes", false,
         [](const TempTree& s, const TempTree& d) -> std::vector<std::function<bool()>> {
             return {[&] { return MakeDir(s.Path("shared/hers")); }, [&] { return MakeDir(s.Path("shared/hers/private"), 0700); },
                     [&] { return Write(s.Path("shared/hers/private/f"), "her private file"); },
                     [&] { return MakeDir(d.Path("dst/hers")); }};
         },
         true},
    };
    for (const Case& c : cases) {
        TempTree src(c.sourceOnTmpfs ? "/dev/shm" : ""), dst;
        src.Build({Folder("shared", 01777), File("shared/top/x", 60, "root's")});
        dst.Build({Folder("dst")});
        ASSERT_EQ(::chmod(dst.Path("dst").c_str(), 01777), 0);
        ASSERT_EQ(As(kNobody, c.asUser(src, dst)), 0) << c.what;
        std::unique_ptr<NobodyInBackground> swapper;
        if (c.swapper) {
            swapper = std::make_unique<NobodyInBackground>([&] {
                const std::string made = dst.Path("dst/hers/private"), aside = dst.Path("dst/hers/aside");
                struct stat st;
                if (::lstat(made.c_str(), &st) == 0 && st.st_uid == 0 && ::rename(made.c_str(), aside.c_str()) == 0)
                    ::mkdir(made.c_str(), 0777);
            });
        }
        const auto files = FilesOf(src.Path("shared"));
        const Outcome o = RunAsRoot(src, {src.Path("shared"), dst.Path("dst"), "30", "", "/auto", "/log"});
        swapper.reset();
        EXPECT_NE(o.status, 1) << c.what << "\n" << o.err;
        EXPECT_EQ(dst.Read("dst/top/x"), "root's") << c.what << ": the rest of the tree is swept";
        if (c.swapper) {
            // What she moved aside holds whatever went into it.
            EXPECT_TRUE(AllThere(files, src.Path("shared"), dst.Path("dst"))) << c.what << "\n" << o.out;
        } else {
            EXPECT_EQ(Lost(files, src.Path("shared"), dst.Path("dst")), Strings{}) << c.what << "\n" << o.out;
            EXPECT_EQ(o.status, 3) << c.what;
            EXPECT_NE(o.out.find("destination folder not made: "), std::string::npos) << c.what << "\n" << o.out;
        }
    }
}

// Two hundred names of one file arrive as two hundred names of one copy, not two hundred copies
// that fill the destination and shut out everyone else's files; and the next run has nothing to do.
TEST(Attack, NamesOfOneFileStayLinksOfOneCopy) {
    for (bool copy : {false, true}) {
        TempTree src("/dev/shm"), t;
        Mounted small(t.Path("small"), "64m");
        ASSERT_TRUE(small.ok());
        src.Build({Folder("drop", 01777), File("drop/alice.txt", 60, "alice's")});
        Own(src.Path("drop/alice.txt"), kNoAccount);
        const std::string big = src.Path("drop/big");
        ASSERT_EQ(As(kNobody, {[&] { return Write(big, std::string(1 << 20, 'b')); },
                               [&] {
                                   for (int i = 1; i < 200; ++i)
                                       if (::link(big.c_str(), (big + std::to_string(i)).c_str()) != 0) return false;
                                   return true;
                               }}),
                  0);
        const auto files = FilesOf(src.Path("drop"));
        Strings args = {src.Path("drop"), t.Path("small/archive"), "30", "", "/auto"};
        if (copy) args.push_back("/copy");
        for (int run = 0; run < 2; ++run) {
            const Outcome o = RunAsRoot(t, args);
            EXPECT_EQ(o.status, 0) << (copy ? "copy" : "move") << ", run " << run << "\n" << o.err;
        }
        std::set<ino_t> inodes;
        for (int i = 0; i < 200; ++i) {
            struct stat st;
            ASSERT_EQ(::stat(t.Path("small/archive/big" + (i ? std::to_string(i) : "")).c_str(), &st), 0) << i;
            inodes.insert(st.st_ino);
            EXPECT_EQ(st.st_nlink, 200u);
        }
        EXPECT_EQ(inodes.size(), 1u) << (copy ? "copy" : "move");
        EXPECT_EQ(t.Read("small/archive/alice.txt"), "alice's");
        EXPECT_EQ(Lost(files, src.Path("drop"), t.Path("small/archive")), Strings{});
        EXPECT_EQ(src.Exists("drop/big"), copy);
    }
}

// A file its owner is still writing is not moved: a copy of it could be empty (a truncate not
// yet seen), and what she writes next would go to a file that has lost its name.
TEST(Attack, AFileBeingWrittenIsNotMoved) {
    // Held open for writing while the run comes, and written to after it: that line must land
    // in a file that still has a name.
    {
        TempTree src("/dev/shm"), dst;
        src.Build({Folder("logs", 01777)});
        const std::string log = src.Path("logs/app.log");
        ASSERT_EQ(As(kNobody, {[&] { return Write(log, "line 1\n"); }}), 0);
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t writer = ::fork();
        if (writer == 0) {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(99);
            const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
            char x;
            if (fd < 0 || ::write(ready[1], "x", 1) != 1 || ::read(go[0], &x, 1) != 1) ::_exit(1);
            ::_exit(::write(fd, "line 2\n", 7) == 7 && ::close(fd) == 0 ? 0 : 2);
        }
        char x;
        ASSERT_EQ(::read(ready[0], &x, 1), 1);
        const Outcome o = RunAsRoot(src, {src.Path("logs"), dst.Path("archive"), "30", "", "/auto", "/log"});
        ASSERT_EQ(::write(go[1], "x", 1), 1);
        int status = 0;
        ::waitpid(writer, &status, 0);
        for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(o.status, 3) << o.err;
        EXPECT_NE(o.out.find("\tin use"), std::string::npos) << o.out;
        EXPECT_EQ(src.Exists("logs/app.log") ? src.Read("logs/app.log") : "", "line 1\nline 2\n") << "her line is lost";
        EXPECT_FALSE(dst.Exists("archive/app.log"));
    }
    // Truncated and written to while it is copied to another file system: what she wrote is
    // never lost, whenever she comes.
    for (int round = 0; round < 8; ++round) {
        TempTree src("/dev/shm"), dst;
        src.Build({Folder("logs", 01777)});
        const std::string log = src.Path("logs/big.log");
        ASSERT_EQ(As(kNobody, {[&] { return Write(log, std::string(64 << 20, 'o')); }}), 0);
        const pid_t writer = ::fork();
        if (writer == 0) {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(99);
            ::usleep(static_cast<useconds_t>(round * 15000));
            const int fd = ::open(log.c_str(), O_WRONLY | O_TRUNC);
            if (fd < 0) ::_exit(1);  // moved before she came
            const bool wrote = ::write(fd, "new", 3) == 3;
            ::close(fd);
            ::_exit(wrote ? 0 : 2);
        }
        const Outcome o = RunAsRoot(src, {src.Path("logs"), dst.Path("archive"), "30", "", "/auto"});
        int status = 0;
        ::waitpid(writer, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(o.status, 1) << o.err;
        if (WEXITSTATUS(status) == 0) {
            EXPECT_EQ(src.Read("logs/big.log"), "new") << "round " << round << ": what she wrote is lost";
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_EQ(dst.Read("archive/big.log").size(), size_t{64} << 20) << "round " << round;
        }
    }
}

// The smaller ways in: a file dated past what a file time holds, a name swapped for another
// user's file during a delete, and back-dated files sent to replace other users' archived files.
TEST(Attack, SmallerWaysIn) {
    // Dated in the year 40000 (tmpfs keeps such times): later than any cutoff, so not old.
    {
        TempTree t("/dev/shm");
        t.Build({Folder("tmp", 01777)});
        ASSERT_EQ(As(kNobody, {[&] { return Write(t.Path("tmp/future"), "kept"); },
                               [&] {
                                   const struct timespec times[2] = {{INT64_C(1200000000000), 0}, {INT64_C(1200000000000), 0}};
                                   return ::utimensat(AT_FDCWD, t.Path("tmp/future").c_str(), times, 0) == 0;
                               }}),
                  0);
        const Outcome o = RunAsRoot(t, {t.Path("tmp"), "/d", "30", "", "/auto"});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(t.Read("tmp/future"), "kept");
    }
    // In a folder anyone may rename in, she keeps swapping her old file's name with root's new
    // file: the delete removes a name only while it is still her old file's.
    {
        TempTree t;
        t.Build({Folder("shared", 0777)});
        ASSERT_EQ(::chmod(t.Path("shared").c_str(), 0777), 0);
        for (int round = 0; round < 5; ++round) {
            t.Build({File("shared/precious", 0, "root's new file")});
            ASSERT_EQ(As(kNobody, {[&] { return Write(t.Path("shared/old"), "her old file"); }}), 0);
            NobodyInBackground swapper([&] {
                ::renameat2(AT_FDCWD, t.Path("shared/old").c_str(), AT_FDCWD, t.Path("shared/precious").c_str(),
                            RENAME_EXCHANGE);
            });
            ::usleep(5000);
            const Outcome o = RunAsRoot(t, {t.Path("shared"), "/d", "30", "", "/auto"});
            swapper.Stop();
            EXPECT_NE(o.status, 1) << o.err;
            bool found = false;
            for (const char* name : {"shared/old", "shared/precious"})
                found = found || (t.Exists(name) && t.Read(name) == "root's new file");
            EXPECT_TRUE(found) << "round " << round << ": root's new file was deleted";
            ::unlink(t.Path("shared/old").c_str());
        }
    }
    // A back-dated file of the same name as another user's archived file, or as root's own file
    // in the archive, replaces neither.
    {
        TempTree t;
        t.Build({Folder("upload", 01777), File("archive/report.pdf", 0, "bob's report"),
                 File("archive/.htaccess", 0, "root's rules"), File("upload/mine.txt", 60, "root's own")});
        Own(t.Path("archive/report.pdf"), kNoAccount);
        ASSERT_EQ(As(kNobody, {[&] { return Write(t.Path("upload/report.pdf"), "her fake"); },
                               [&] { return Write(t.Path("upload/.htaccess"), "her rules"); }}),
                  0);
        const Outcome o = RunAsRoot(t, {t.Path("upload"), t.Path("archive"), "30", "", "/auto", "/log"});
        EXPECT_EQ(o.status, 3) << o.err;
        EXPECT_EQ(t.Read("archive/report.pdf"), "bob's report");
        EXPECT_EQ(t.Read("archive/.htaccess"), "root's rules");
        EXPECT_EQ(t.Read("archive/mine.txt"), "root's own");
        EXPECT_EQ(t.Read("upload/report.pdf"), "her fake");
        EXPECT_EQ(t.Read("upload/.htaccess"), "her rules");
        EXPECT_NE(o.out.find("target belongs to another user"), std::string::npos) << o.out;
    }
}

// A quota over a folder others share: whatever another user does while the run counts and acts
// (links to root's files in place of his own, names of root's files, files dated long ago that
// come and go, his files renamed back and forth), the run goes oldest first: of her files it
// takes only the oldest, never a young one, and it changes nothing outside the tree. (What he
// writes counts toward the quota, as it should: a tree he fills pushes out the oldest files.)
TEST(Attack, OthersCannotSteerAQuota) {
    TempTree t;
    t.Build({Folder("shared", 01777)});
    SystemFolder(t, "etc");
    const std::string big(20000, 'a');
    std::vector<std::function<bool()>> hers, his;
    for (int i = 1; i <= 6; ++i)
        hers.push_back([&, i] { return Write(t.Path("shared/a" + std::to_string(i)), big + std::to_string(i), 61 - i); });
    hers.push_back([&] { return Write(t.Path("shared/a-young"), big, 1); });
    for (int i = 1; i <= 4; ++i)
        his.push_back([&, i] { return Write(t.Path("shared/b" + std::to_string(i)), big + "b" + std::to_string(i), 51 - i); });
    his.push_back([&] { return MakeLink(t.Path("etc/passwd"), t.Path("shared/b-link")); });
    ASSERT_EQ(As(kNobody, hers), 0);
    ASSERT_EQ(As(kNoAccount, his), 0);
    const Listing etc = Snapshot(t.Path("etc"));
    const auto files = FilesOf(t.Path("shared"));

    NobodyInBackground steer(
        [&] {
            const std::string planted = t.Path("shared/0-planted"), link = t.Path("shared/b-link");
            ::link(t.Path("etc/passwd").c_str(), t.Path("shared/0-hardlink").c_str());
            Write(planted, "", 20000);
            ::unlink(link.c_str());
            ::symlink(t.Path("etc/profile.d").c_str(), link.c_str());
            ::rename(t.Path("shared/b2").c_str(), t.Path("shared/0-b2").c_str());
            ::unlink(planted.c_str());
            ::rename(t.Path("shared/0-b2").c_str(), t.Path("shared/b2").c_str());
            ::unlink(link.c_str());
            ::symlink(t.Path("etc/passwd").c_str(), link.c_str());
        },
        kNoAccount);
    // A quota the tree as built is over by about one file.
    for (int round = 0; round < 6; ++round) {
        const Outcome o = RunAsRoot(t, {t.Path("shared"), "/d", "30", "", "/auto", "/quota:150K"});
        EXPECT_NE(o.status, 1) << o.err;
        EXPECT_EQ(Snapshot(t.Path("etc")), etc) << "round " << round << ": nothing outside the tree changes";
        Strings lost = Lost(files, t.Path("shared"), "");
        std::erase_if(lost, [](const std::string& p) { return p[0] == 'b'; });  // his own, his to lose
        Strings oldest;
        for (size_t i = 1; i <= lost.size(); ++i) oldest.push_back("a" + std::to_string(i));
        EXPECT_EQ(lost, oldest) << "round " << round << ": her oldest files, and no others";
    }
    steer.Stop();
    EXPECT_EQ(t.Read("shared/a-young"), big) << "a young file never goes";
}

namespace {

// A record's lines, sorted, for comparing runs whose walks wrote them in their own order: the
// trees' paths stand as SRC and DST, the end line loses its time, and the lines the facts of
// this run's files and copies.
Strings RecordLines(const std::string& out, const std::string& src, const std::string& dst) {
    Strings lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("start\t", 0) == 0) continue;
        if (line.rfind("end\t", 0) == 0) line = line.substr(0, line.find("\tmilliseconds="));
        // What an undo needs of each file is this run's copies' and this tree's files' own.
        for (const char* field : {"\tid=", "\tsize=", "\tmtime=", "\ttrash="})
            for (size_t at; (at = line.find(field)) != std::string::npos;)
                line.erase(at, line.find('\t', at + 1) - at);
        for (const auto& [root, name] : {std::pair{src, "SRC"}, std::pair{dst, "DST"}})
            for (size_t at; !root.empty() && (at = line.find(root)) != std::string::npos;)
                line.replace(at, root.size(), name);
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool OnTwoFileSystems(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev != sb.st_dev;
}

// The program with at most `limit` files open, hard limit and soft: it cannot raise it.
Outcome RunWithOpenFileLimit(const TempTree& t, int limit, const Strings& args) {
    Strings shell = {"-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"", KOLVEX_BINARY};
    shell.insert(shell.end(), args.begin(), args.end());
    return RunProgram("/bin/sh", shell, {}, t.Root());
}

}  // namespace

// In a folder anyone may add to, another user's new file or link does not push out a user's only
// backup: the newest are kept per owner there, and only regular files count. In a folder only
// root may change, the folder's newest are kept, whoever owns them.
TEST(Attack, OtherUsersFilesPushOutNoOnesBackup) {
    struct Case {
        const char* what;
        const char* folder;  // drop: 1777, root's; archive: root's alone
        std::vector<std::pair<uid_t, std::string>> files;  // owner, name=age in days
        Strings planted;     // dangling links of 65534's, new
        Strings left;        // what is there afterwards
    } cases[] = {
        {"her dangling link", "drop", {{kNoAccount, "backup=60"}}, {"zz-new"}, {"backup", "zz-new"}},
        {"his new file", "drop", {{kNoAccount, "backup=60"}, {kNobody, "his=0"}}, {}, {"backup", "his"}},
        {"ties between owners", "drop",
         {{kNoAccount, "a=60"}, {kNobody, "b=60"}, {kNoAccount, "a-older=90"}, {kNobody, "b-older=90"}}, {},
         {"a", "b"}},
        {"an archive only root may change", "archive", {{kNoAccount, "backup=60"}, {kNobody, "his=50"}}, {},
         {"his"}},
    };
    for (const Case& c : cases) {
        for (const char* threads : {"/threads:1", "/threads:8"}) {
            const std::string what = std::string(c.what) + ", " + threads;
            TempTree t;
            std::vector<Node> tree = {Folder("outside"), File("outside/f", 60, "root's")};
            // Several such folders, for the walks to share.
            for (int i = 0; i < 12; ++i) tree.push_back(Folder("src/" + std::to_string(i) + c.folder));
            t.Build(tree);
            std::vector<std::function<bool()>> his, hers;
            for (int i = 0; i < 12; ++i) {
                const std::string dir = t.Path("src/" + std::to_string(i) + c.folder);
                if (std::string(c.folder) == "drop") {
                    ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
                }
                for (const auto& [owner, spec] : c.files) {
                    const std::string name = spec.substr(0, spec.find('='));
                    const double age = std::stod(spec.substr(spec.find('=') + 1));
                    const std::string path = dir + "/" + name;
                    if (std::string(c.folder) == "archive") {
                        ASSERT_TRUE(Write(path, name, age));
                        Own(path, owner);
                    } else {
                        (owner == kNobody ? his : hers).push_back([=] { return Write(path, name, age); });
                    }
                }
                for (const std::string& link : c.planted)
                    his.push_back([=] { return MakeLink("nowhere", dir + "/" + link); });
            }
            ASSERT_EQ(As(kNobody, his), 0) << what;
            ASSERT_EQ(As(kNoAccount, hers), 0) << what;
            const Listing outside = Snapshot(t.Root(), {"src"});
            const Outcome o = RunAsRoot(t, {t.Path("src"), "/d", "30", "", "/auto", "/keep:1", threads});
            EXPECT_EQ(o.status, 0) << what << "\n" << o.err;
            for (int i = 0; i < 12; ++i) {
                Strings left;
                for (const auto& [path, facts] : Snapshot(t.Path("src/" + std::to_string(i) + c.folder)))
                    left.push_back(path);
                EXPECT_EQ(left, c.left) << what << ", folder " << i;
            }
            EXPECT_EQ(Snapshot(t.Root(), {"src"}), outside) << what;
        }
    }
}

// Many names of one large file, in many folders, copied and moved to another file system: one
// copy at the destination, whatever the number of walks, with the same record and status.
TEST(Attack, NamesOfOneFileAreOneCopyAtAnyNumberOfWalks) {
    TempTree probe, probeDst("/dev/shm");
    if (!OnTwoFileSystems(probe.Root(), probeDst.Root()))
        GTEST_SKIP() << "the test folder and /dev/shm are one file system";
    constexpr int kNames = 60;
    const std::string data(4 << 20, 'b');
    for (bool copy : {true, false}) {
        Strings one;
        for (const char* threads : {"/threads:1", "/threads:8", "/threads:32"}) {
            const std::string what = std::string(copy ? "copy" : "move") + ", " + threads;
            TempTree t, d("/dev/shm");
            t.Build({Folder("drop", 01777), File("outside/f", 60, "root's")});
            const std::string drop = t.Path("drop");
            Strings names = {"big"};
            std::vector<std::function<bool()>> steps = {[&] { return Write(drop + "/big", data); }};
            for (int i = 0; i < kNames; ++i) {
                const std::string dir = "d" + std::to_string(i % 12), sub = dir + "/e" + std::to_string(i);
                const std::string name = sub + "/n" + std::to_string(i);
                names.push_back(name);
                steps.push_back([=] { return (i >= 12 || MakeDir(drop + "/" + dir)) && MakeDir(drop + "/" + sub); });
                steps.push_back([=] { return ::link((drop + "/big").c_str(), (drop + "/" + name).c_str()) == 0; });
            }
            ASSERT_EQ(As(kNobody, steps), 0) << what;
            ASSERT_EQ(As(kNoAccount, {[&] { return Write(drop + "/hers", "hers"); }}), 0) << what;
            const Listing outside = Snapshot(t.Root(), {"drop"});
            Strings args = {drop, d.Path("archive"), "30", "", "/auto", "/log", threads};
            if (copy) args.push_back("/copy");
            const Outcome o = RunAsRoot(t, args);
            EXPECT_EQ(o.status, 0) << what << "\n" << o.err;
            std::set<ino_t> copies;
            for (const std::string& name : names) {
                struct stat st = {}, was = {};
                EXPECT_EQ(::stat(d.Path("archive/" + name).c_str(), &st), 0) << what << ": " << name;
                copies.insert(st.st_ino);
                EXPECT_EQ(st.st_size, static_cast<off_t>(data.size())) << what << ": " << name;
                EXPECT_EQ(::stat((drop + "/" + name).c_str(), &was) == 0, copy) << what << ": " << name;
            }
            EXPECT_EQ(copies.size(), 1u) << what;
            EXPECT_EQ(d.Read("archive/big"), data) << what;
            EXPECT_EQ(d.Read("archive/hers"), "hers") << what;
            EXPECT_EQ(Snapshot(t.Root(), {"drop"}), outside) << what;
            const Strings lines = RecordLines(o.out, t.Root(), d.Root());
            if (one.empty()) one = lines;
            EXPECT_EQ(lines, one) << what;
        }
    }
}

// A user renames her folder, above other users' folders, as the run enters it: the walks that
// take those folders find their places at the destination through the handles of the walk that
// gave them away, never by her folder's old name, so nothing is left "gone".
TEST(Attack, ARenameAboveOtherUsersFoldersChangesNothing) {
    Strings one;
    for (const char* threads : {"/threads:1", "/threads:8"}) {
        TempTree t;
        t.Build({Folder("src/pub", 01777), File("outside/f", 60, "root's")});
        const std::string her = t.Path("src/pub/her"), mid = her + "/mid";
        std::vector<std::function<bool()>> hers = {[&] { return MakeDir(her, 0777) && MakeDir(mid, 0777); }};
        for (int i = 0; i < 200; ++i) hers.push_back([=] { return MakeDir(mid + "/n" + std::to_string(i), 0777); });
        ASSERT_EQ(As(kNobody, hers), 0);
        // Other users' files in the folders the walks come to last, so that the walks taking
        // them need a place at the destination well after she has renamed her folder.
        const Strings order = ListingOrder(mid);
        std::vector<std::function<bool()>> theirs;
        for (size_t i = order.size() - 12; i < order.size(); ++i)
            for (int f = 0; f < 10; ++f) {
                const std::string file = mid + "/" + order[i] + "/f" + std::to_string(f);
                theirs.push_back([=] { return Write(file, file); });
            }
        ASSERT_EQ(As(kNoAccount, theirs), 0);
        const auto files = FilesOf(t.Path("src"));
        // She renames her folder the moment the run opens it.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t renamer = ::fork();
        if (renamer == 0) {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(99);
            const int in = ::inotify_init();
            if (in < 0 || ::inotify_add_watch(in, her.c_str(), IN_OPEN) < 0 || ::write(ready[1], "x", 1) != 1) ::_exit(1);
            char event[4096];
            if (::read(in, event, sizeof event) <= 0) ::_exit(2);
            ::_exit(::rename(her.c_str(), (her + "2").c_str()) == 0 ? 0 : 3);
        }
        char x;
        ASSERT_EQ(::read(ready[0], &x, 1), 1);
        const Listing outside = Snapshot(t.Root(), {"src", "dst"});
        const Outcome o = RunAsRoot(t, {t.Path("src"), t.Path("dst"), "30", "", "/auto", "/log", threads});
        int status = 0;
        ::waitpid(renamer, &status, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << threads << ": she did not rename it";
        EXPECT_EQ(o.status, 0) << threads << "\n" << o.out.substr(0, 2000);
        for (const auto& [path, contents] : files)
            EXPECT_EQ(t.Exists("dst/" + path) ? t.Read("dst/" + path) : "", contents) << threads << ": " << path;
        EXPECT_EQ(Snapshot(t.Root(), {"src", "dst"}), outside) << threads;
        const Strings lines = RecordLines(o.out, t.Root(), "");
        if (one.empty()) one = lines;
        EXPECT_EQ(lines, one) << threads;
    }
}

// Other users' deep trees, with many walks and few files to hold open: fewer walks run, and
// every folder is read and every file moved, as one walk does it.
TEST(Attack, FewHandlesMeanFewerWalksNotUnreadFolders) {
    TempTree probe, probeDst("/dev/shm");
    const bool across = OnTwoFileSystems(probe.Root(), probeDst.Root());
    for (const char* threads : {"/threads:1", "/threads:32"}) {
        TempTree t, d(across ? "/dev/shm" : "");
        t.Build({Folder("src", 01777), File("outside/f", 60, "root's")});
        for (uid_t user : {kNobody, kNoAccount}) {
            std::vector<std::function<bool()>> steps;
            for (int chain = 0; chain < 8; ++chain) {
                std::string dir = t.Path("src/u" + std::to_string(user) + "-" + std::to_string(chain));
                for (int level = 0; level < 30; ++level, dir += "/d") {
                    steps.push_back([=] { return MakeDir(dir, 0775); });
                    steps.push_back([=] { return Write(dir + "/old", dir); });
                    steps.push_back([=] { return Write(dir + "/new", dir + " new", 0); });
                }
            }
            ASSERT_EQ(As(user, steps), 0);
        }
        const auto files = FilesOf(t.Path("src"));
        const Listing outside = Snapshot(t.Root(), {"src"});
        const Outcome o = RunWithOpenFileLimit(t, 40, {t.Path("src"), d.Path("dst"), "30", "", "/auto", "/log", threads});
        EXPECT_EQ(o.status, 0) << threads << "\n" << o.err << o.out.substr(0, 2000);
        EXPECT_EQ(o.out.find("Too many open files"), std::string::npos) << threads;
        size_t moved = 0;
        for (const auto& [path, contents] : files)
            if (path.size() > 4 && path.compare(path.size() - 4, 4, "/old") == 0) {
                EXPECT_EQ(d.Exists("dst/" + path) ? d.Read("dst/" + path) : "", contents) << threads << ": " << path;
                ++moved;
            }
        EXPECT_EQ(moved, 2u * 8 * 30);
        EXPECT_EQ(Lost(files, t.Path("src"), d.Path("dst")), Strings{}) << threads;
        EXPECT_EQ(Snapshot(t.Root(), {"src"}), outside) << threads;
    }
}

// Users' folders also reached through root's links inside the tree: the links are not followed,
// each folder is swept at its own place (or left out there by a filter), the same way in every
// run, at any number of walks.
TEST(Attack, LinksInsideTheTreeAreNotFollowed) {
    constexpr int kFolders = 24;
    for (const char* threads : {"/threads:1", "/threads:8", "/threads:32"}) {
        Strings first;
        // Twenty runs each, as far as a slow machine leaves time for them; three at the least.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (int run = 0; run < 20 && (run < 3 || std::chrono::steady_clock::now() < limit); ++run) {
            const std::string what = std::string(threads) + ", run " + std::to_string(run);
            TempTree t;
            t.Build({Folder("src/lnk"), File("outside/f", 60, "root's")});
            ASSERT_EQ(::chmod(t.Path("src").c_str(), 01777), 0);
            // Into a part the filters leave out: an excluded folder, and one below /depth:.
            std::vector<std::function<bool()>> his = {[&] { return MakeDir(t.Path("src/deep")) && MakeDir(t.Path("src/deep/a")); },
                                                      [&] { return MakeDir(t.Path("src/deep/a/b")); },
                                                      [&] { return Write(t.Path("src/deep/a/b/f"), "deep"); }},
                                       hers;
            for (int i = 0; i < kFolders; ++i) {
                const std::string dir = t.Path("src/real" + std::to_string(i));
                for (auto step : {std::function<bool()>([=] { return MakeDir(dir); }), std::function<bool()>([=] {
                                      return Write(dir + "/a", dir + "a") && Write(dir + "/b", dir + "b");
                                  })})
                    (i % 2 ? his : hers).push_back(step);
                ASSERT_TRUE(MakeLink("../real" + std::to_string(i), t.Path("src/lnk/l" + std::to_string(i))));
            }
            ASSERT_EQ(As(kNobody, his), 0);
            ASSERT_EQ(As(kNoAccount, hers), 0);
            ASSERT_TRUE(MakeLink("../deep/a/b", t.Path("src/lnk/ldeep")));
            ASSERT_TRUE(MakeLink("../real7", t.Path("src/lnk/lexcluded")));
            const auto files = FilesOf(t.Path("src"));
            const Listing outside = Snapshot(t.Root(), {"src", "dst"});
            const Outcome o = RunAsRoot(t, {t.Path("src"), t.Path("dst"), "30", "", "/auto", "/log", "/depth:2",
                                            "/exclude:real7/", threads});
            EXPECT_EQ(o.status, 0) << what << "\n" << o.err;
            for (int i = 0; i < kFolders; ++i) {
                const std::string rel = "real" + std::to_string(i);
                const bool excluded = i == 7;
                EXPECT_EQ(t.Exists("src/" + rel + "/a"), excluded) << what << ": " << rel;
                EXPECT_EQ(t.Exists("dst/" + rel + "/a"), !excluded) << what << ": " << rel;
            }
            EXPECT_FALSE(t.Exists("dst/lnk")) << what;
            EXPECT_EQ(t.Read("src/deep/a/b/f"), "deep") << what;
            EXPECT_EQ(Lost(files, t.Path("src"), t.Path("dst")), Strings{}) << what;
            EXPECT_EQ(Snapshot(t.Root(), {"src", "dst"}), outside) << what;
            const Strings lines = RecordLines(o.out, t.Root(), "");
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "skipped\tSRC/src/lnk/l3\talready swept"), 1) << what;
            if (first.empty()) first = lines;
            EXPECT_EQ(lines, first) << what;
        }
    }
}

// Files planted to trip a brake: nothing is done, and the message names whose files they are.
TEST(Attack, ABrakeNamesWhoseFilesWouldBeActedOn) {
    TempTree t;
    t.Build({Folder("drop", 01777), File("drop/root1", 60), File("drop/root2", 60)});
    std::vector<std::function<bool()>> his, hers;
    for (int i = 0; i < 300; ++i) his.push_back([&, i] { return Write(t.Path("drop/his" + std::to_string(i)), "his"); });
    for (int i = 0; i < 40; ++i) hers.push_back([&, i] { return Write(t.Path("drop/hers" + std::to_string(i)), "hers"); });
    ASSERT_EQ(As(kNobody, his), 0);
    ASSERT_EQ(As(kNoAccount, hers), 0);
    const Listing before = Snapshot(t.Root());
    for (const char* list : {"", "/list"}) {
        Strings args = {t.Path("drop"), "/d", "30", "", "/auto", "/max:100"};
        if (*list) args.push_back(list);
        const Outcome o = RunAsRoot(t, args);
        EXPECT_EQ(o.status, 2) << list;
        const std::string outcome = *list ? "the run would do nothing" : "nothing was done";
        EXPECT_EQ(o.err, "kolvex: 342 files would be deleted (300 of them nobody's), more than /max:100 allows; " +
                             outcome + "\n");
        EXPECT_EQ(Snapshot(t.Root()), before) << list;
    }
}
