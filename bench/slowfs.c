// A file system where every call waits: a FUSE pass-through of a backing folder that sleeps a
// set time in each request the kernel sends it, so that a sweep over it spends its time waiting,
// as it does on a share across a network (NFS, SMB), where each lookup, attribute read, listing,
// unlink and rename is a round trip to the server. For the benchmark only.
//
//   slowfs BACKING MOUNTPOINT [-f] [-o delay_us=200] [-o max_threads=64] [-o OPTION...]
//
// delay_us: the wait of every request, in microseconds (default 200; 0 passes straight
// through). The kernel's caches of names and attributes are off by default
// (entry_timeout=0,attr_timeout=0,negative_timeout=0): with them on, most stats are answered
// from the kernel and never wait. Requests are served by up to max_threads threads at once
// (default 64, all kept alive between bursts), so that waits of concurrent callers overlap as
// they do on a server; a single-threaded daemon would queue every caller behind the others.
//
// Files and folders are reached by their paths under BACKING, relative to a handle of it, and
// inode numbers are the backing ones (use_ino), so a file keeps its identity through stat,
// fstat and readdir. Renames take their flags (RENAME_NOREPLACE, RENAME_EXCHANGE) to
// renameat2. Removing a file that is still open removes it at once (hard_remove), as on a local
// file system, rather than hiding it under another name. Unmount with `umount MOUNTPOINT` (or
// `fusermount3 -u`); the daemon then exits.
#define FUSE_USE_VERSION 312
#define _GNU_SOURCE

#include <fuse.h>
#include <fuse_lowlevel.h>  // fuse_parse_cmdline

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

struct options {
    unsigned delay_us;
    const char* backing;
    int show_help;
};

static struct options g_opt = {200, NULL, 0};
static int g_base = -1;           // the backing folder, every path is relative to it
static char g_base_path[PATH_MAX];  // the same, for the calls that take only whole paths

#define OPT(t, p) {t, offsetof(struct options, p), 1}
static const struct fuse_opt kOptions[] = {
    OPT("delay_us=%u", delay_us),
    OPT("-h", show_help),
    OPT("--help", show_help),
    FUSE_OPT_END,
};

static int OptionProc(void* data, const char* arg, int key, struct fuse_args* out) {
    (void)data;
    (void)out;
    if (key == FUSE_OPT_KEY_NONOPT && g_opt.backing == NULL) {
        g_opt.backing = strdup(arg);
        return 0;  // consumed: the next one is the mount point
    }
    return 1;
}

// The round trip. Each worker thread sleeps on its own, so concurrent requests overlap.
static void Wait(void) {
    if (g_opt.delay_us == 0) return;
    struct timespec t = {g_opt.delay_us / 1000000, (long)(g_opt.delay_us % 1000000) * 1000};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == EINTR) {
    }
}

// FUSE hands absolute paths ("/a/b"); the backing calls take them relative to g_base.
static const char* Rel(const char* path) {
    while (*path == '/') ++path;
    return *path ? path : ".";
}

static int Full(char* out, size_t size, const char* path) {
    const int n = snprintf(out, size, "%s/%s", g_base_path, Rel(path));
    return n < 0 || (size_t)n >= size ? -ENAMETOOLONG : 0;
}

static int Status(int r) { return r < 0 ? -errno : 0; }

static void* Init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    cfg->use_ino = 1;
    cfg->hard_remove = 1;
    cfg->nullpath_ok = 0;
    // Plain listings: READDIRPLUS would answer stats from the listing with attributes that
    // time out at once anyway, and it would make a listing's cost hang on the kernel version.
    conn->want &= ~FUSE_CAP_READDIRPLUS;
    return NULL;
}

static int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    Wait();
    if (fi) return Status(fstat((int)fi->fh, st));
    return Status(fstatat(g_base, Rel(path), st, AT_SYMLINK_NOFOLLOW));
}

static int Access(const char* path, int mask) {
    Wait();
    return Status(faccessat(g_base, Rel(path), mask, AT_SYMLINK_NOFOLLOW));
}

static int ReadLink(const char* path, char* buf, size_t size) {
    Wait();
    if (size == 0) return -EINVAL;
    const ssize_t n = readlinkat(g_base, Rel(path), buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = '\0';
    return 0;
}

static int OpenDir(const char* path, struct fuse_file_info* fi) {
    Wait();
    const int fd = openat(g_base, Rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR* d = fdopendir(fd);
    if (!d) {
        const int e = errno;
        close(fd);
        return -e;
    }
    fi->fh = (uint64_t)(uintptr_t)d;
    return 0;
}

static int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                   struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)path;
    (void)flags;
    Wait();
    DIR* d = (DIR*)(uintptr_t)fi->fh;
    // Offsets are the backing folder's own positions, so a listing read in several pieces goes
    // on where it stopped.
    if (offset != telldir(d)) seekdir(d, offset);
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(d);
        if (!e) return errno ? -errno : 0;
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = e->d_ino;
        st.st_mode = (mode_t)DTTOIF(e->d_type);
        if (fill(buf, e->d_name, &st, telldir(d), 0)) return 0;
    }
}

static int ReleaseDir(const char* path, struct fuse_file_info* fi) {
    (void)path;
    Wait();
    closedir((DIR*)(uintptr_t)fi->fh);
    return 0;
}

static int FsyncDir(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    Wait();
    const int fd = dirfd((DIR*)(uintptr_t)fi->fh);
    return Status(datasync ? fdatasync(fd) : fsync(fd));
}

static int MkNod(const char* path, mode_t mode, dev_t rdev) {
    Wait();
    if (S_ISFIFO(mode)) return Status(mkfifoat(g_base, Rel(path), mode));
    return Status(mknodat(g_base, Rel(path), mode, rdev));
}

static int MkDir(const char* path, mode_t mode) {
    Wait();
    return Status(mkdirat(g_base, Rel(path), mode));
}

static int Unlink(const char* path) {
    Wait();
    return Status(unlinkat(g_base, Rel(path), 0));
}

static int RmDir(const char* path) {
    Wait();
    return Status(unlinkat(g_base, Rel(path), AT_REMOVEDIR));
}

static int SymLink(const char* target, const char* path) {
    Wait();
    return Status(symlinkat(target, g_base, Rel(path)));
}

static int Rename(const char* from, const char* to, unsigned int flags) {
    Wait();
    return Status(renameat2(g_base, Rel(from), g_base, Rel(to), flags));
}

static int Link(const char* from, const char* to) {
    Wait();
    return Status(linkat(g_base, Rel(from), g_base, Rel(to), 0));
}

static int ChMod(const char* path, mode_t mode, struct fuse_file_info* fi) {
    Wait();
    if (fi) return Status(fchmod((int)fi->fh, mode));
    return Status(fchmodat(g_base, Rel(path), mode, 0));
}

static int ChOwn(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
    Wait();
    if (fi) return Status(fchown((int)fi->fh, uid, gid));
    return Status(fchownat(g_base, Rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

static int Truncate(const char* path, off_t size, struct fuse_file_info* fi) {
    Wait();
    if (fi) return Status(ftruncate((int)fi->fh, size));
    const int fd = openat(g_base, Rel(path), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -errno;
    const int r = Status(ftruncate(fd, size));
    close(fd);
    return r;
}

static int UTimens(const char* path, const struct timespec ts[2], struct fuse_file_info* fi) {
    Wait();
    if (fi) return Status(futimens((int)fi->fh, ts));
    return Status(utimensat(g_base, Rel(path), ts, AT_SYMLINK_NOFOLLOW));
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    Wait();
    const int fd = openat(g_base, Rel(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int Open(const char* path, struct fuse_file_info* fi) {
    Wait();
    const int fd = openat(g_base, Rel(path), fi->flags | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int Read(const char* path, char* buf, size_t size, off_t offset,
                struct fuse_file_info* fi) {
    (void)path;
    Wait();
    const ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int Write(const char* path, const char* buf, size_t size, off_t offset,
                 struct fuse_file_info* fi) {
    (void)path;
    Wait();
    const ssize_t n = pwrite((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int StatFs(const char* path, struct statvfs* st) {
    (void)path;
    Wait();
    return Status(fstatvfs(g_base, st));
}

static int Flush(const char* path, struct fuse_file_info* fi) {
    (void)path;
    Wait();
    // Errors of delayed writes show at close; a duplicate's close reports them and keeps the
    // handle for release.
    const int fd = dup((int)fi->fh);
    if (fd < 0) return -errno;
    return Status(close(fd));
}

static int Release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    Wait();
    close((int)fi->fh);
    return 0;
}

static int Fsync(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    Wait();
    return Status(datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static int Fallocate(const char* path, int mode, off_t offset, off_t length,
                     struct fuse_file_info* fi) {
    (void)path;
    Wait();
    return Status(fallocate((int)fi->fh, mode, offset, length));
}

static ssize_t CopyFileRange(const char* in_path, struct fuse_file_info* in_fi, off_t in_off,
                             const char* out_path, struct fuse_file_info* out_fi, off_t out_off,
                             size_t len, int flags) {
    (void)in_path;
    (void)out_path;
    Wait();
    const ssize_t n = copy_file_range((int)in_fi->fh, &in_off, (int)out_fi->fh, &out_off, len,
                                      (unsigned)flags);
    return n < 0 ? -errno : n;
}

static off_t LSeek(const char* path, off_t off, int whence, struct fuse_file_info* fi) {
    (void)path;
    Wait();
    const off_t r = lseek((int)fi->fh, off, whence);
    return r < 0 ? -errno : r;
}

static int Flock(const char* path, struct fuse_file_info* fi, int op) {
    (void)path;
    Wait();
    return Status(flock((int)fi->fh, op));
}

// Extended attributes take whole paths: the l* calls, which do not follow a last link.
static int SetXattr(const char* path, const char* name, const char* value, size_t size,
                    int flags) {
    Wait();
    char full[PATH_MAX];
    const int r = Full(full, sizeof full, path);
    return r ? r : Status(lsetxattr(full, name, value, size, flags));
}

static int GetXattr(const char* path, const char* name, char* value, size_t size) {
    Wait();
    char full[PATH_MAX];
    const int r = Full(full, sizeof full, path);
    if (r) return r;
    const ssize_t n = lgetxattr(full, name, value, size);
    return n < 0 ? -errno : (int)n;
}

static int ListXattr(const char* path, char* list, size_t size) {
    Wait();
    char full[PATH_MAX];
    const int r = Full(full, sizeof full, path);
    if (r) return r;
    const ssize_t n = llistxattr(full, list, size);
    return n < 0 ? -errno : (int)n;
}

static int RemoveXattr(const char* path, const char* name) {
    Wait();
    char full[PATH_MAX];
    const int r = Full(full, sizeof full, path);
    return r ? r : Status(lremovexattr(full, name));
}

static const struct fuse_operations kOps = {
    .init = Init,
    .getattr = GetAttr,
    .access = Access,
    .readlink = ReadLink,
    .opendir = OpenDir,
    .readdir = ReadDir,
    .releasedir = ReleaseDir,
    .fsyncdir = FsyncDir,
    .mknod = MkNod,
    .mkdir = MkDir,
    .unlink = Unlink,
    .rmdir = RmDir,
    .symlink = SymLink,
    .rename = Rename,
    .link = Link,
    .chmod = ChMod,
    .chown = ChOwn,
    .truncate = Truncate,
    .utimens = UTimens,
    .create = Create,
    .open = Open,
    .read = Read,
    .write = Write,
    .statfs = StatFs,
    .flush = Flush,
    .release = Release,
    .fsync = Fsync,
    .fallocate = Fallocate,
    .copy_file_range = CopyFileRange,
    .lseek = LSeek,
    .flock = Flock,
    .setxattr = SetXattr,
    .getxattr = GetXattr,
    .listxattr = ListXattr,
    .removexattr = RemoveXattr,
};

static void Usage(const char* prog) {
    printf("usage: %s BACKING MOUNTPOINT [-f] [-o delay_us=N] [-o max_threads=N] [-o OPTION...]\n"
           "\n"
           "A pass-through of BACKING at MOUNTPOINT where every request waits N microseconds\n"
           "(delay_us, default 200). Name and attribute caches are off unless\n"
           "-o entry_timeout=,attr_timeout=,negative_timeout= say otherwise; up to max_threads\n"
           "requests (default 64) are served at once.\n\n",
           prog);
}

int main(int argc, char** argv) {
    struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
    if (fuse_opt_parse(&args, &g_opt, kOptions, OptionProc) != 0) return 2;
    if (g_opt.show_help) {
        Usage(argv[0]);
        fuse_opt_add_arg(&args, "--help");
        fuse_lib_help(&args);
        return 0;
    }
    if (!g_opt.backing) {
        Usage(argv[0]);
        return 2;
    }
    if (!realpath(g_opt.backing, g_base_path)) {
        fprintf(stderr, "slowfs: %s: %s\n", g_opt.backing, strerror(errno));
        return 1;
    }
    g_base = open(g_base_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_base < 0) {
        fprintf(stderr, "slowfs: %s: %s\n", g_base_path, strerror(errno));
        return 1;
    }
    // Defaults first, so that options given on the command line, which come later, win.
    fuse_opt_insert_arg(&args, 1, "-oentry_timeout=0,attr_timeout=0,negative_timeout=0,"
                                  "max_threads=64,fsname=slowfs,subtype=slowfs");

    struct fuse_cmdline_opts cl;
    if (fuse_parse_cmdline(&args, &cl) != 0) return 2;
    if (!cl.mountpoint) {
        Usage(argv[0]);
        return 2;
    }
    // Sleeps end within a microsecond of their time rather than the default 50 µs of slack;
    // the worker threads inherit this.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    int status = 1;
    struct fuse* fs = fuse_new(&args, &kOps, sizeof kOps, NULL);
    if (!fs) goto out;
    if (fuse_mount(fs, cl.mountpoint) != 0) goto out_destroy;
    if (fuse_daemonize(cl.foreground) != 0) goto out_unmount;
    if (fuse_set_signal_handlers(fuse_get_session(fs)) != 0) goto out_unmount;
    if (cl.singlethread) {
        status = fuse_loop(fs) ? 1 : 0;
    } else {
        struct fuse_loop_config* loop = fuse_loop_cfg_create();
        fuse_loop_cfg_set_max_threads(loop, cl.max_threads);
        // Threads that finish a burst stay for the next one: making and ending a thread per
        // burst would cost more than the waits it serves.
        fuse_loop_cfg_set_idle_threads(
            loop, cl.max_idle_threads == UINT_MAX ? cl.max_threads : cl.max_idle_threads);
        fuse_loop_cfg_set_clone_fd(loop, (unsigned)cl.clone_fd);
        status = fuse_loop_mt(fs, loop) ? 1 : 0;
        fuse_loop_cfg_destroy(loop);
    }
    fuse_remove_signal_handlers(fuse_get_session(fs));
out_unmount:
    fuse_unmount(fs);
out_destroy:
    fuse_destroy(fs);
out:
    free(cl.mountpoint);
    fuse_opt_free_args(&args);
    return status;
}
