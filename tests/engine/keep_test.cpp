// What a move or a copy to another file system keeps of a file besides its data, judged against
// mv and cp -p doing the same job on the same files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "TreeFixture.h"

namespace {

using Strings = std::vector<std::string>;

bool OtherFileSystem(const char* a, const char* b) {
    struct stat sa, sb;
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev != sb.st_dev;
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Owner, group, mode, times to the nanosecond (files only: a folder's times move with what goes
// into it) and every extended attribute, ACLs included, as one text that shows what differs.
std::string Facts(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    char line[160];
    std::snprintf(line, sizeof line, "owner %u:%u mode %o", st.st_uid, st.st_gid, st.st_mode & 07777);
    std::string out = line;
    if (!S_ISDIR(st.st_mode)) {
        std::snprintf(line, sizeof line, " mtime %lld.%09ld atime %lld.%09ld", static_cast<long long>(st.st_mtim.tv_sec),
                      st.st_mtim.tv_nsec, static_cast<long long>(st.st_atim.tv_sec), st.st_atim.tv_nsec);
        out += line;
    }
    char names[4096];
    const ssize_t len = ::llistxattr(path.c_str(), names, sizeof names);
    Strings attrs;
    for (const char* n = names; len > 0 && n < names + len; n += std::strlen(n) + 1) {
        char value[1024];
        const ssize_t size = ::lgetxattr(path.c_str(), n, value, sizeof value);
        std::string text = std::string(n) + "=";
        for (ssize_t i = 0; i < size; ++i) {
            std::snprintf(line, sizeof line, "%02x", static_cast<unsigned char>(value[i]));
            text += line;
        }
        attrs.push_back(text);
    }
    std::sort(attrs.begin(), attrs.end());
    for (const std::string& a : attrs) out += " " + a;
    return out;
}

}  // namespace

// Each case builds the same files twice; Kolvex moves (or copies) one set to /dev/shm, mv (or
// cp -p) the other, and every fact of every result must agree.
TEST(Keep, MovesKeepWhatMvKeepsAndCopiesWhatCpPKeeps) {
    if (!OtherFileSystem("/tmp", "/dev/shm")) GTEST_SKIP() << "/tmp and /dev/shm are not two file systems here";
    if (!Shell("command -v setfacl setfattr >/dev/null")) GTEST_SKIP() << "no setfacl/setfattr (packages acl, attr)";
    struct Case {
        const char* what;
        std::vector<Node> nodes;  // below the source
        const char* shape;        // a shell command run in each source, after the nodes are built
        const char* dest;         // a shell command run in each destination before the job
        Strings compare;          // what is compared at the destination
    } cases[] = {
        {"plain file", {File("f", 0, "data", 0640)}, "true", "true", {"f"}},
        {"another user's setuid file", {File("f", 0, "#!/bin/sh\n", 0755)},
         "chown 65534:65534 f && chmod 4755 f", "true", {"f"}},
        {"group only", {File("f", 0, "g", 02750)}, "chgrp 65534 f && chmod 2750 f", "true", {"f"}},
        {"ACL", {File("f", 0, "acl", 0640)}, "setfacl -m u:12345:rw,g:65534:r f", "true", {"f"}},
        {"attributes of every namespace",
         {File("f", 0, "x")},
         "setfattr -n user.note -v hello f && setfattr -n trusted.t -v t f && setfattr -n security.s -v s f "
         "&& setfattr -n user.empty f",
         "true",
         {"f"}},
        {"into a folder whose default ACL the source does not have", {File("f", 0, "d", 0644)}, "true",
         "setfacl -d -m u:12345:rwx,m::rwx .", {"f"}},
        {"folder with a default ACL, an ACL and attributes",
         {File("sub/f", 0, "in sub", 0600)},
         "chown 12345:65534 sub && chmod 2750 sub && setfacl -m u:65534:rx sub && setfacl -d -m g:12345:r sub "
         "&& setfattr -n user.folder -v yes sub && setfacl -m u:65534:r sub/f",
         "true",
         {"sub", "sub/f"}},
    };
    for (bool copyOnly : {false, true}) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + (copyOnly ? " (copy)" : " (move)");
            TempTree t, d("/dev/shm");
            std::vector<Node> nodes;
            for (const char* side : {"ours/", "peer/"})
                for (const Node& n : c.nodes) {
                    Node copy = n;
                    copy.path = side + n.path;
                    nodes.push_back(copy);
                }
            t.Build(nodes);
            t.Build({Folder("out-ours", 0755), Folder("out-peer", 0755)});
            d.Build({Folder("ours", 0755), Folder("peer", 0755)});
            for (const char* side : {"ours", "peer"}) {
                ASSERT_TRUE(Shell("cd '" + t.Path(side) + "' && " + c.shape)) << what;
                ASSERT_TRUE(Shell("cd '" + d.Path(side) + "' && " + c.dest)) << what;
                // Times to the nanosecond, set last: the shaping above moves only change times.
                for (const Node& n : c.nodes) {
                    if (n.path.back() == '/') continue;
                    const struct timespec times[2] = {{1500000000, 987654321}, {1600000000, 123456789}};
                    ASSERT_EQ(::utimensat(AT_FDCWD, (t.Path(side) + "/" + n.path).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
                }
            }
            const SweepRun run = Sweep(t.Path("ours"), d.Path("ours"), 30, "", true, copyOnly);
            ASSERT_EQ(run.result, "OK") << what;
            EXPECT_EQ(run.tally.left, 0u) << what;
            std::string peer = copyOnly ? "cp -rp" : "mv";
            for (const std::string& top : t.List("peer"))
                if (top.find('/') == std::string::npos || top.find('/') == top.size() - 1)
                    peer += " '" + t.Path("peer/" + top) + "'";
            ASSERT_TRUE(Shell(peer + " '" + d.Path("peer") + "'")) << what;
            for (const std::string& rel : c.compare)
                EXPECT_EQ(Facts(d.Path("ours/" + rel)), Facts(d.Path("peer/" + rel))) << what << ": " << rel;
            for (const std::string& rel : c.compare)
                if (!c.nodes.empty() && rel == c.nodes.back().path) {
                    EXPECT_EQ(d.Read("ours/" + rel), c.nodes.back().content) << what;
                    EXPECT_EQ(t.Exists("ours/" + rel), copyOnly) << what;
                }
        }
    }
}

// A file of holes stays one: a sparse file is copied extent by extent, whether the kernel's copy,
// sendfile or reads and writes do the work.
TEST(Keep, SparseFilesStaySparse) {
    constexpr off_t kSize = off_t{1} << 30;
    const std::string block(4096, 'd');
    const off_t extents[] = {0, 1 << 20, kSize / 2 + 12345, kSize - (1 << 21)};  // then a hole to the end
    struct Case {
        const char* dest;
        bool copyOnly;
    } cases[] = {{"/dev/shm", false}, {"/dev/shm", true}, {"/tmp", true}};
    for (const Case& c : cases) {
        TempTree t, d(c.dest);
        t.Build({Folder("src")});
        const std::string path = t.Path("src/sparse");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        for (off_t at : extents) ASSERT_EQ(::pwrite(fd, block.data(), block.size(), at), 4096);
        ASSERT_EQ(::ftruncate(fd, kSize), 0);
        ::close(fd);
        SetAge(path, 60);
        const SweepRun run = Sweep(t.Path("src"), d.Path("out"), 30, "", true, c.copyOnly);
        EXPECT_EQ(run.result, "OK") << c.dest;
        EXPECT_EQ(run.tally.left, 0u) << c.dest;
        struct stat st = {};
        ASSERT_EQ(::stat(d.Path("out/sparse").c_str(), &st), 0) << c.dest;
        EXPECT_EQ(st.st_size, kSize) << c.dest;
        EXPECT_LT(st.st_blocks * 512, 4 << 20) << c.dest << ": the holes were written";
        const int in = ::open(d.Path("out/sparse").c_str(), O_RDONLY);
        char buf[4096];
        for (off_t at : extents) {
            ASSERT_EQ(::pread(in, buf, sizeof buf, at), 4096);
            EXPECT_EQ(std::string(buf, sizeof buf), block) << c.dest << " at " << at;
            ASSERT_EQ(::pread(in, buf, sizeof buf, at + 4096 + 8192), 4096);
            EXPECT_EQ(std::string(buf, sizeof buf), std::string(4096, '\0')) << c.dest << " after " << at;
        }
        ::close(in);
    }
}
