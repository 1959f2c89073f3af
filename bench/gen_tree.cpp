// Makes a benchmark tree: FILES files of 10 bytes spread evenly over FOLDERS folders, every
// other file OLD_DAYS days old, the rest one hour old. Folders are grouped 100 to a parent
// (ROOT/gNNN/dNNNNN), so the tree has two levels like a dated log share.
//
//   gen_tree ROOT FILES FOLDERS [OLD_DAYS [NOW]]
//   gen_tree ROOT --chain DEPTH [OLD_DAYS [NOW]]
//
// With --chain, DEPTH folders nested one in the other (ROOT/d/d/d...), each holding one old and
// one new file: a tree deeper than any path may be long, made without whole paths.
//
// NOW (seconds since 1970, default the current time) fixes the timestamps, so trees made at
// different moments of one benchmark are identical. Timestamps are whole seconds, so every tool
// that keeps modification times keeps them exactly.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

static void die(const char* what, const char* name) {
    std::fprintf(stderr, "gen_tree: %s %s: %s\n", what, name, std::strerror(errno));
    std::exit(1);
}

static void Chain(const char* root, long depth, const struct timespec* oldTimes, const struct timespec* newTimes) {
    if (::mkdir(root, 0755) != 0 && errno != EEXIST) die("mkdir", root);
    int fd = ::open(root, O_RDONLY | O_DIRECTORY);
    if (fd < 0) die("open", root);
    for (long level = 0; level < depth; ++level) {
        for (const char* name : {"old.log", "new.log"}) {
            const int f = ::openat(fd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (f < 0) die("create", name);
            if (::futimens(f, name[0] == 'o' ? oldTimes : newTimes) != 0) die("futimens", name);
            ::close(f);
        }
        if (level + 1 == depth) break;
        if (::mkdirat(fd, "d", 0755) != 0) die("mkdir", "d");
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        if (next < 0) die("open", "d");
        ::close(fd);
        fd = next;
    }
    ::close(fd);
    std::printf("%ld files in a chain of %ld folders\n", 2 * depth, depth);
}

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: gen_tree ROOT FILES FOLDERS [OLD_DAYS [NOW]]\n"
                             "       gen_tree ROOT --chain DEPTH [OLD_DAYS [NOW]]\n");
        return 2;
    }
    const char* root = argv[1];
    if (std::strcmp(argv[2], "--chain") == 0) {
        const long oldDays = argc > 4 ? std::atol(argv[4]) : 60;
        const time_t now = argc > 5 ? static_cast<time_t>(std::atoll(argv[5])) : ::time(nullptr);
        const struct timespec oldTimes[2] = {{now - oldDays * 86400, 0}, {now - oldDays * 86400, 0}};
        const struct timespec newTimes[2] = {{now - 3600, 0}, {now - 3600, 0}};
        Chain(root, std::atol(argv[3]), oldTimes, newTimes);
        return 0;
    }
    const long files = std::atol(argv[2]);
    const long folders = std::atol(argv[3]);
    const long oldDays = argc > 4 ? std::atol(argv[4]) : 60;
    if (files < 0 || folders < 1) return 2;

    if (::mkdir(root, 0755) != 0 && errno != EEXIST) die("mkdir", root);
    const int rootFd = ::open(root, O_RDONLY | O_DIRECTORY);
    if (rootFd < 0) die("open", root);

    const time_t now = argc > 5 ? static_cast<time_t>(std::atoll(argv[5])) : ::time(nullptr);
    const struct timespec oldTimes[2] = {{now - oldDays * 86400, 0}, {now - oldDays * 86400, 0}};
    const struct timespec newTimes[2] = {{now - 3600, 0}, {now - 3600, 0}};
    static const char* const kExt[] = {".log", ".txt", ".dat", ".log"};
    const char data[10] = {'k', 'o', 'l', 'v', 'e', 'x', '-', '1', '0', '\n'};

    long made = 0;
    int groupFd = -1;
    for (long f = 0; f < folders; ++f) {
        char name[64];
        if (f % 100 == 0) {
            if (groupFd >= 0) ::close(groupFd);
            std::snprintf(name, sizeof name, "g%03ld", f / 100);
            if (::mkdirat(rootFd, name, 0755) != 0 && errno != EEXIST) die("mkdir", name);
            groupFd = ::openat(rootFd, name, O_RDONLY | O_DIRECTORY);
            if (groupFd < 0) die("open", name);
        }
        std::snprintf(name, sizeof name, "d%05ld", f);
        if (::mkdirat(groupFd, name, 0755) != 0 && errno != EEXIST) die("mkdir", name);
        const int dirFd = ::openat(groupFd, name, O_RDONLY | O_DIRECTORY);
        if (dirFd < 0) die("open", name);
        // The first (files % folders) folders take one file more.
        const long count = files / folders + (f < files % folders ? 1 : 0);
        for (long i = 0; i < count; ++i, ++made) {
            std::snprintf(name, sizeof name, "f%07ld%s", made, kExt[made % 4]);
            const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) die("create", name);
            if (::write(fd, data, sizeof data) != static_cast<ssize_t>(sizeof data)) die("write", name);
            if (::futimens(fd, made % 2 == 0 ? oldTimes : newTimes) != 0) die("futimens", name);
            ::close(fd);
        }
        ::close(dirFd);
    }
    if (groupFd >= 0) ::close(groupFd);
    ::close(rootFd);
    std::printf("%ld files in %ld folders\n", made, folders);
    return 0;
}
