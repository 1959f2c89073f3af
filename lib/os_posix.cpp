// The operating-system layer on Linux and other POSIX systems.
//
// Every call that touches a file goes through a small wrapper that asks the fault hook first,
// so tests can make ENOSPC, EIO or EXDEV happen where the real system will not. EINTR is
// retried on open, read, write and the data-copy calls, never on close: Linux releases the
// descriptor even when close reports EINTR, and a retry could close someone else's.
#include "os.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace os {

namespace {

testing::FaultHook g_hook = nullptr;

inline bool Inject(testing::Call c) {
    if (!g_hook) return false;
    Error e = g_hook(c);
    if (e == 0) return false;
    errno = e;
    return true;
}

int OpenAt(int dir, const char* name, int flags, mode_t mode = 0) {
    if (Inject(testing::Call::Open)) return -1;
    int fd;
    do fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

Error CloseFd(int fd) {
    if (Inject(testing::Call::Close)) {
        ::close(fd);
        return errno;
    }
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

struct FdGuard {
    int fd;
    explicit FdGuard(int f) : fd(f) {}
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

Kind KindOfMode(mode_t m) {
    if (S_ISDIR(m)) return Kind::Folder;
    if (S_ISREG(m)) return Kind::File;
    if (S_ISLNK(m)) return Kind::Link;
    return Kind::Special;
}

void FillInfo(const struct stat& st, FileInfo& out) {
    out.kind = KindOfMode(st.st_mode);
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    out.size = st.st_size;
    out.mode = st.st_mode & 07777;
    out.owner = st.st_uid;
    out.group = st.st_gid;
    out.mtime = {st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec)};
    out.atime = {st.st_atim.tv_sec, static_cast<int32_t>(st.st_atim.tv_nsec)};
}

mode_t Umask() {
    static const mode_t mask = [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

// The target rules shared by copy and rename: what may be replaced.
Error CheckTarget(int dir, const char* name, const FileInfo& src) {
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // Copying a file onto itself would truncate it, and the move would then delete it.
    if (st.st_dev == src.dev && st.st_ino == src.ino) return EEXIST;
    if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return EACCES;
    return 0;
}

bool Fallback(int e) {
    return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EPERM ||
           e == EBADF;
}

// Copies `in` to `out` up to the end of `in`. Tries the kernel's copy (which clones where the
// file system can), then sendfile, then plain reads and writes, falling back only while nothing
// has been copied. `post` receives the source's facts once the end has been reached, which
// spares a separate size test.
// The kernel's copy fails the same way for every file between the same two file systems (EXDEV
// between different kinds, for one), so once it has, the next files go straight to sendfile.
struct {
    uint64_t from = ~uint64_t{0}, to = ~uint64_t{0};
} g_noRange;

Error CopyData(int in, int out, int64_t expect, uint64_t fromDev, uint64_t toDev, struct stat& post) {
    enum { kRange, kSendfile, kReadWrite } how =
        g_noRange.from == fromDev && g_noRange.to == toDev ? kSendfile : kRange;
    int64_t total = 0;
    char buf[65536];
    for (;;) {
        ssize_t n;
        if (Inject(how == kReadWrite ? testing::Call::Write : testing::Call::CopyData)) {
            n = -1;
        } else if (how == kRange) {
            n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
        } else if (how == kSendfile) {
            n = ::sendfile(out, in, nullptr, size_t{1} << 30);
        } else {
            n = ::read(in, buf, sizeof buf);
            if (n > 0) {
                ssize_t done = 0;
                while (done < n) {
                    ssize_t w = Inject(testing::Call::Write) ? -1 : ::write(out, buf + done, n - done);
                    if (w < 0 && errno == EINTR) continue;
                    if (w < 0) return errno;
                    done += w;
                }
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (total == 0 && how != kReadWrite && Fallback(errno)) {
                if (how == kRange) g_noRange = {fromDev, toDev};
                how = how == kRange ? kSendfile : kReadWrite;
                continue;
            }
            return errno;
        }
        if (n > 0) {
            total += n;
            if (total < expect) continue;
        }
        // At the size we knew, or the file ended early: ask where its end is now.
        if (::fstat(in, &post) != 0) return errno;
        if (post.st_size <= total || n == 0) return 0;
        expect = post.st_size;
    }
}

bool g_linkEmptyPath = true;

// Gives an open file (a nameless one, or one opened by path only) a name in dir. The empty-path
// form needs a capability; the /proc form works for everyone where /proc is mounted.
int LinkOpenFile(int fd, int dir, const char* name) {
    if (Inject(testing::Call::Link)) return -1;
    if (g_linkEmptyPath) {
        if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) return -1;
        g_linkEmptyPath = false;
    }
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, path, dir, name, AT_SYMLINK_FOLLOW);
}

int RenameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (Inject(testing::Call::Rename)) return -1;
    return flags ? ::renameat2(fromDir, from, toDir, to, flags) : ::renameat(fromDir, from, toDir, to);
}

void TempName(char (&out)[64]);

// Replaces an existing dir/name by the open file in one step: linked under a temporary name
// first, then renamed over it. On failure nothing is left behind.
Error ReplaceByLink(int fd, int dir, const char* name) {
    char temp[64];
    int rc;
    do {
        TempName(temp);
        rc = LinkOpenFile(fd, dir, temp);
    } while (rc != 0 && errno == EEXIST);
    if (rc != 0) return errno;
    if (RenameAt(dir, temp, dir, name, 0) == 0) return 0;
    const Error e = errno;
    ::unlinkat(dir, temp, 0);
    return e;
}

int UnlinkAt(int dir, const char* name) {
    if (Inject(testing::Call::Unlink)) return -1;
    return ::unlinkat(dir, name, 0);
}

// A name for a temporary file that cannot be mistaken for a user's file.
void TempName(char (&out)[64]) {
    static unsigned counter = 0;
    std::snprintf(out, sizeof out, ".kolvex-%ld-%u.tmp", static_cast<long>(::getpid()), ++counter);
}

}  // namespace

bool IsNotFound(Error e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:  // a link that cannot be followed
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:  // drive not ready
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

bool IsCrossDevice(Error e) { return e == EXDEV; }

bool IsAlreadyThere(Error e) { return e == EEXIST; }

bool IsOutOfHandles(Error e) { return e == EMFILE || e == ENFILE; }

std::string ErrorText(Error e) { return std::strerror(e); }

FileTime ToFileTime(Timestamp t) {
    // 11644473600 seconds lie between 1601-01-01 and 1970-01-01.
    return (t.sec + INT64_C(11644473600)) * 10000000 + t.nsec / 100;
}

bool FileInfo::WriteProtected() const { return (mode & S_IWUSR) == 0; }

void Dir::Close() {
    if (stream_)
        ::closedir(static_cast<DIR*>(stream_));
    else if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    stream_ = nullptr;
    haveDev_ = false;
}

Dir::~Dir() { Close(); }

Dir::Dir(Dir&& o) noexcept
    : fd_(o.fd_), stream_(o.stream_), dev_(o.dev_), owner_(o.owner_), mode_(o.mode_), haveDev_(o.haveDev_) {
    o.fd_ = -1;
    o.stream_ = nullptr;
    o.haveDev_ = false;
}

Dir& Dir::operator=(Dir&& o) noexcept {
    if (this != &o) {
        Close();
        fd_ = o.fd_;
        stream_ = o.stream_;
        dev_ = o.dev_;
        owner_ = o.owner_;
        mode_ = o.mode_;
        haveDev_ = o.haveDev_;
        o.fd_ = -1;
        o.stream_ = nullptr;
        o.haveDev_ = false;
    }
    return *this;
}

Dir Dir::Open(const std::string& path, Error* err) {
    Dir d;
    d.fd_ = OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
    if (err) *err = d.fd_ < 0 ? errno : 0;
    return d;
}

Dir Dir::OpenChild(const char* name, bool followLink, Error* err) const {
    Dir d;
    d.fd_ = OpenAt(fd_, name, O_RDONLY | O_DIRECTORY | (followLink ? 0 : O_NOFOLLOW));
    if (err) *err = d.fd_ < 0 ? errno : 0;
    return d;
}

bool Dir::Stream() {
    if (!stream_ && fd_ >= 0) stream_ = ::fdopendir(fd_);
    return stream_ != nullptr;
}

bool Dir::Next(Entry& e, Error* err) {
    if (!Stream()) {
        if (err) *err = fd_ < 0 ? EBADF : errno;
        return false;
    }
    // readdir tells the end from a failure only through errno.
    errno = 0;
    const struct dirent* d = ::readdir(static_cast<DIR*>(stream_));
    if (!d) {
        if (err) *err = errno;
        return false;
    }
    e.name = d->d_name;
    switch (d->d_type) {
    case DT_DIR: e.kind = Kind::Folder; break;
    case DT_REG: e.kind = Kind::File; break;
    case DT_LNK: e.kind = Kind::Link; break;
    case DT_UNKNOWN: e.kind = Kind::Unknown; break;
    default: e.kind = Kind::Special; break;
    }
    return true;
}

int64_t Dir::Place() const { return stream_ ? ::telldir(static_cast<DIR*>(stream_)) : 0; }

// The place is the file system's own cookie for the entry after the last one delivered (d_off),
// which stays good for the same folder across opens on ext4, XFS, Btrfs and tmpfs (since Linux
// 6.6; before, a tmpfs place was a count of entries, which deletions above it shift).
bool Dir::GoTo(int64_t place) {
    if (!Stream()) return false;
    if (place != 0) ::seekdir(static_cast<DIR*>(stream_), static_cast<long>(place));
    return true;
}

bool Dir::Facts() const {
    struct stat st;
    if (!haveDev_ && ::fstat(fd_, &st) == 0) {
        dev_ = st.st_dev;
        owner_ = st.st_uid;
        mode_ = st.st_mode;
        haveDev_ = true;
    }
    return haveDev_;
}

uint64_t Dir::Device() const {
    Facts();
    return dev_;
}

bool Dir::OthersMayChange() const {
    return !Facts() || owner_ != ::geteuid() || (mode_ & (S_IWGRP | S_IWOTH)) != 0;
}

bool Dir::Info(FileInfo& out, Error* err) const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        if (err) *err = errno;
        return false;
    }
    FillInfo(st, out);
    return true;
}

bool Dir::InfoAt(const char* name, bool followLink, FileInfo& out, Error* err) const {
    struct stat st;
    if (::fstatat(fd_, name, &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        if (err) *err = errno;
        return false;
    }
    FillInfo(st, out);
    return true;
}

Dir Dir::MakeChildLike(const char* name, const FileInfo& like, Error* err) const {
    Dir d;
    if (Inject(testing::Call::MakeFolder) || ::mkdirat(fd_, name, 0700) != 0) {
        if (err) *err = errno;
        return d;
    }
    d = OpenChild(name, false, err);
    struct stat st;
    // Someone may have put their own folder in the place of ours: then it is not ours to shape.
    if (!d.IsOpen() || ::fstat(d.fd_, &st) != 0 || st.st_uid != ::geteuid()) {
        if (err && d.IsOpen()) *err = EPERM;
        return Dir();
    }
    // Owner before mode: a change of owner clears the setuid and setgid bits. Where we may not
    // give it away, the group alone may still be ours to set.
    if (st.st_uid != like.owner || st.st_gid != like.group) {
        if (::fchown(d.fd_, like.owner, like.group) != 0) {
            if (::fchown(d.fd_, static_cast<uid_t>(-1), like.group) == 0) st.st_gid = like.group;
        } else {
            st.st_uid = like.owner;
        }
    }
    mode_t mode = like.mode & 07777;
    // Not the owner's folder after all: its setuid/setgid meaning would be someone else's.
    if (st.st_uid != like.owner) mode &= ~static_cast<mode_t>(06000);
    ::fchmod(d.fd_, mode);
    if (err) *err = 0;
    return d;
}

bool Dir::Writable() const { return ::faccessat(fd_, ".", W_OK, AT_EACCESS) == 0; }

Error Dir::SyncFileSystem() const {
    if (Inject(testing::Call::Sync)) return errno;
    return ::syncfs(fd_) == 0 ? 0 : errno;
}

bool InfoPath(const std::string& path, bool followLink, FileInfo& out, Error* err) {
    struct stat st;
    int rc = followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
        if (err) *err = errno;
        return false;
    }
    FillInfo(st, out);
    return true;
}

Error ProbeFolder(const std::string& path) {
    int fd = OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

Error MakeFolder(const std::string& path) {
    if (Inject(testing::Call::MakeFolder)) return errno;
    return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

Error DeleteFile(const Dir& dir, const char* name, const FileInfo& info) {
    if (info.kind != Kind::Link && info.WriteProtected()) return EACCES;
    return UnlinkAt(dir.Handle(), name) == 0 ? 0 : errno;
}

Error CopyFile(const Dir& from, const char* name, const FileInfo& src, const Dir& to,
               bool* sourceChanged) {
    if (sourceChanged) *sourceChanged = false;
    if (src.kind != Kind::File) return EINVAL;

    // O_NONBLOCK: if a FIFO was put in the file's place since it was listed, opening it must
    // not wait for a writer. The identity test below then refuses it.
    FdGuard in(OpenAt(from.Handle(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (in.fd < 0) return errno;
    struct stat st;
    if (::fstat(in.fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || st.st_dev != src.dev || st.st_ino != src.ino) return EINVAL;

    mode_t mode = src.mode & 07777;
    // As cp does: a setuid or setgid program copied by another user (root, say) must not run
    // with that user's rights.
    if (src.owner != ::geteuid()) mode &= ~static_cast<mode_t>(06000);
    const int dir = to.Handle();
    bool nameless = true;
    char temp[64] = {};
    FdGuard out(OpenAt(dir, ".", O_TMPFILE | O_WRONLY, mode & 0777));
    if (out.fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
        // No nameless files here: write under a temporary name. The target rules are tested
        // first so that a refused copy leaves no trace.
        nameless = false;
        if (Error e = CheckTarget(dir, name, src)) return e;
        do {
            TempName(temp);
            out.fd = OpenAt(dir, temp, O_WRONLY | O_CREAT | O_EXCL, mode & 0777);
        } while (out.fd < 0 && errno == EEXIST);
        if (out.fd < 0) return errno;
    }
    auto fail = [&](Error e) {
        if (!nameless) ::unlinkat(dir, temp, 0);
        return e;
    };

    struct stat post;
    if (Error e = CopyData(in.fd, out.fd, src.size, src.dev, to.Device(), post)) return fail(e);
    if (sourceChanged)
        *sourceChanged = post.st_size != src.size || post.st_mtim.tv_sec != src.mtime.sec ||
                         post.st_mtim.tv_nsec != src.mtime.nsec;
    if (((mode & 0777 & ~Umask()) != mode) && ::fchmod(out.fd, mode) != 0) return fail(errno);
    const struct timespec times[2] = {{src.atime.sec, src.atime.nsec}, {src.mtime.sec, src.mtime.nsec}};
    if (::futimens(out.fd, times) != 0) return fail(errno);

    if (!nameless) {
        if (Error e = CloseFd(out.release())) return fail(e);
        if (RenameAt(dir, temp, dir, name, 0) != 0) return fail(errno);
        return 0;
    }
    if (LinkOpenFile(out.fd, dir, name) == 0) return CloseFd(out.release());
    if (errno != EEXIST) return errno;
    if (Error e = CheckTarget(dir, name, src)) return e;
    if (Error e = ReplaceByLink(out.fd, dir, name)) return e;
    return CloseFd(out.release());
}

Error TargetRefusal(const Dir& to, const char* name, const FileInfo& src) {
    return CheckTarget(to.Handle(), name, src);
}

Error MoveFile(const Dir& from, const char* name, const FileInfo& src, const Dir& to) {
    if (src.kind != Kind::File) return EINVAL;
    const int fromDir = from.Handle(), toDir = to.Handle();
    if (!from.OthersMayChange()) {
        // No one else can put anything in its place: a rename moves what we examined.
        if (RenameAt(fromDir, name, toDir, name, RENAME_NOREPLACE) == 0) return 0;
        if (errno != EEXIST && errno != EINVAL) return errno;
        if (Error e = CheckTarget(toDir, name, src)) return e;
        return RenameAt(fromDir, name, toDir, name, 0) == 0 ? 0 : errno;
    }

    FdGuard file(OpenAt(fromDir, name, O_PATH | O_NOFOLLOW));
    if (file.fd < 0) return errno;
    struct stat st;
    if (::fstat(file.fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || st.st_dev != src.dev || st.st_ino != src.ino) return EINVAL;
    if (LinkOpenFile(file.fd, toDir, name) != 0) {
        if (errno != EEXIST) return errno;
        struct stat there;
        // Already linked there by a run that was stopped before it removed the old name.
        const bool done = ::fstatat(toDir, name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                          there.st_dev == st.st_dev && there.st_ino == st.st_ino;
        if (!done) {
            if (Error e = CheckTarget(toDir, name, src)) return e;
            if (Error e = ReplaceByLink(file.fd, toDir, name)) return e;
        }
    }
    // Swapped since? Then the name is someone else's now, and our file has arrived all the same.
    struct stat now;
    if (::fstatat(fromDir, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
        now.st_ino != st.st_ino)
        return 0;
    return UnlinkAt(fromDir, name) == 0 ? 0 : errno;
}

bool ZoneBias(int& biasMinutes) {
    time_t now = ::time(nullptr);
    struct tm tm;
    if (now == static_cast<time_t>(-1) || !::localtime_r(&now, &tm)) return false;
    // tm_gmtoff already includes the daylight shift when daylight saving is in force.
    biasMinutes = static_cast<int>(-tm.tm_gmtoff / 60);
    return true;
}

bool LocalToday(Date& out) {
    time_t now = ::time(nullptr);
    struct tm tm;
    if (now == static_cast<time_t>(-1) || !::localtime_r(&now, &tm)) return false;
    out = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    return true;
}

void RaiseOpenFileLimit() {
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
    if (rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
}

uint64_t OpenFileLimit() {
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
    return rl.rlim_cur;
}

uint32_t CurrentUser() { return ::geteuid(); }

void testing::SetFaultHook(FaultHook hook) { g_hook = hook; }

}  // namespace os
