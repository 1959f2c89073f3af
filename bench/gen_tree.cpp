// Makes a benchmark tree: FILES files of 10 bytes spread evenly over FOLDERS folders, every
// other file OLD_DAYS days old, the rest one hour old. Folders are grouped 100 to a parent
// (ROOT/gNNN/dNNNNN), so the tree has two levels like a dated log share.
//
//   gen_tree ROOT FILES FOLDERS [OLD_DAYS [NOW [JOBS]]]
//   gen_tree ROOT --chain DEPTH [OLD_DAYS [NOW]]
//
// With --chain, DEPTH folders nested one in the other (ROOT/d/d/d...), each holding one old and
// one new file: a tree deeper than any path may be long, made without whole paths.
//
// NOW (seconds since 1970, default the current time) fixes the timestamps, so trees made at
// different moments of one benchmark are identical. Timestamps are whole seconds, so every tool
// that keeps modification times keeps them exactly. JOBS threads make the folders (default: one
// per CPU, at most 8): a million files are made between every two timed runs at that size, and
// the same tree comes out whatever the count.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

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

// Fills the folders f with f % jobs == job. Every folder's files and their numbers follow from
// its index alone, so the tree is the same however many jobs make it.
struct Job {
    int rootFd;
    long files, folders, job, jobs;
    const struct timespec* oldTimes;
    const struct timespec* newTimes;
};

static void* Fill(void* arg) {
    const Job& j = *static_cast<const Job*>(arg);
    static const char* const kExt[] = {".log", ".txt", ".dat", ".log"};
    const char data[10] = {'k', 'o', 'l', 'v', 'e', 'x', '-', '1', '0', '\n'};
    const long per = j.files / j.folders, extra = j.files % j.folders;
    for (long f = j.job; f < j.folders; f += j.jobs) {
        char name[64];
        std::snprintf(name, sizeof name, "g%03ld/d%05ld", f / 100, f);
        if (::mkdirat(j.rootFd, name, 0755) != 0 && errno != EEXIST) die("mkdir", name);
        const int dirFd = ::openat(j.rootFd, name, O_RDONLY | O_DIRECTORY);
        if (dirFd < 0) die("open", name);
        // The first (files % folders) folders take one file more.
        const long count = per + (f < extra ? 1 : 0);
        long made = f * per + (f < extra ? f : extra);
        for (long i = 0; i < count; ++i, ++made) {
            std::snprintf(name, sizeof name, "f%07ld%s", made, kExt[made % 4]);
            const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) die("create", name);
            if (::write(fd, data, sizeof data) != static_cast<ssize_t>(sizeof data)) die("write", name);
            if (::futimens(fd, made % 2 == 0 ? j.oldTimes : j.newTimes) != 0) die("futimens", name);
            ::close(fd);
        }
        ::close(dirFd);
    }
    return nullptr;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: gen_tree ROOT FILES FOLDERS [OLD_DAYS [NOW [JOBS]]]\n"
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
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    long jobs = argc > 6 ? std::atol(argv[6]) : std::min(8L, std::max(1L, cpus));
    jobs = std::max(1L, std::min(jobs, folders));

    if (::mkdir(root, 0755) != 0 && errno != EEXIST) die("mkdir", root);
    const int rootFd = ::open(root, O_RDONLY | O_DIRECTORY);
    if (rootFd < 0) die("open", root);
    for (long g = 0; g * 100 < folders; ++g) {
        char name[32];
        std::snprintf(name, sizeof name, "g%03ld", g);
        if (::mkdirat(rootFd, name, 0755) != 0 && errno != EEXIST) die("mkdir", name);
    }

    const time_t now = argc > 5 ? static_cast<time_t>(std::atoll(argv[5])) : ::time(nullptr);
    const struct timespec oldTimes[2] = {{now - oldDays * 86400, 0}, {now - oldDays * 86400, 0}};
    const struct timespec newTimes[2] = {{now - 3600, 0}, {now - 3600, 0}};
    std::vector<Job> work(jobs);
    std::vector<pthread_t> threads(jobs);
    for (long t = 0; t < jobs; ++t) {
        work[t] = Job{rootFd, files, folders, t, jobs, oldTimes, newTimes};
        if (t > 0 && ::pthread_create(&threads[t], nullptr, Fill, &work[t]) != 0) die("thread", root);
    }
    Fill(&work[0]);
    for (long t = 1; t < jobs; ++t) ::pthread_join(threads[t], nullptr);
    ::close(rootFd);
    std::printf("%ld files in %ld folders\n", files, folders);
    return 0;
}
