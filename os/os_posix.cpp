// The operating-system layer on Linux and other POSIX systems.
//
// Every call that touches a file goes through a small wrapper that asks the fault hook first,
// so tests can make ENOSPC, EIO or EXDEV happen where the real system will not. EINTR is
// retried on open, read, write and the data-copy calls, never on close: Linux releases the
// descriptor even when close reports EINTR, and a retry could close someone else's.
#include "os.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace os {

namespace {

inline bool Inject(testing::Call c) {
    const testing::Fault f = testing::Asked(c);
    if (f == testing::Fault::None) return false;
    errno = testing::ErrorOf(f);
    return true;
}

// Opens made only to pass through a folder or look at a link (O_PATH) are not the seam's Open,
// as the Windows layer's looks are not: what a test counts is the opens that read or write.
int LookAt(int dir, const char* name, int flags) {
    int fd;
    do fd = ::openat(dir, name, flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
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
    out.link = out.kind == Kind::Link ? LinkKind::Symbolic : LinkKind::None;
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    out.size = st.st_size;
    out.links = st.st_nlink;
    out.mode = st.st_mode & 07777;
    out.owner = Owner{st.st_uid};
    out.group = st.st_gid;
    out.mtime = {st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec)};
    out.atime = {st.st_atim.tv_sec, static_cast<int32_t>(st.st_atim.tv_nsec)};
    out.ctime = {st.st_ctim.tv_sec, static_cast<int32_t>(st.st_ctim.tv_nsec)};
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
    FileInfo there;
    FillInfo(st, there);
    return RefusalError(TargetRule(there, src));
}

bool Fallback(int e) {
    return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EPERM ||
           e == EBADF;
}

// The kernel's copy (which clones where the file system can) fails the same way for every file
// between the same two file systems (EXDEV between different kinds, for one), so once it has,
// the next files go straight to sendfile. A hint only, shared by the walks at work at once: two
// walks that see it half written try the kernel's copy once more.
struct {
    std::atomic<uint64_t> from{~uint64_t{0}}, to{~uint64_t{0}};
} g_noRange;

// A read lease on a copy's source: the kernel refuses it while anyone has the file open for
// writing, and breaks it, with a signal, when someone opens it for writing later. The signal
// (SIGIO by default) would end the process: a signal of our own is handled by counting breaks,
// and the copy asks the lease itself whenever the count has moved.
std::atomic<unsigned> g_leaseBreaks{0};

void OnLeaseBreak(int) { g_leaseBreaks.fetch_add(1, std::memory_order_relaxed); }

int LeaseSignal() {
    static const int sig = [] {
        struct sigaction sa = {};
        sa.sa_handler = OnLeaseBreak;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGRTMIN + 1, &sa, nullptr);
        return SIGRTMIN + 1;
    }();
    return sig;
}

enum class Lease : uint8_t { Held, InUse, None };

// None where no lease can be had (a runner that neither owns the file nor may lease others'
// files, a file system without leases): the checks of the file's facts are all there is then.
Lease TakeLease(int fd) {
    if (Inject(testing::Call::Lease) || ::fcntl(fd, F_SETSIG, LeaseSignal()) != 0) return Lease::None;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return Lease::Held;
    return errno == EAGAIN ? Lease::InUse : Lease::None;
}

// Whether a writer has arrived since `seen` was read: the lease is then being broken.
bool LeaseBroken(int fd, unsigned& seen) {
    const unsigned now = g_leaseBreaks.load(std::memory_order_relaxed);
    if (now == seen) return false;
    seen = now;
    return ::fcntl(fd, F_GETLEASE) != F_RDLCK;
}


// Opens a source for reading without moving its access time where the runner may ask that (its
// owner, or root), and without it where it may not.
int OpenSource(int dir, const char* name, int flags) {
    int fd = OpenAt(dir, name, flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = OpenAt(dir, name, flags);
    return fd;
}

struct DataCopy {
    int in, out;
    uint64_t fromDev, toDev;
    enum { kRange, kSendfile, kReadWrite } how;
    int64_t copied = 0;
    int64_t outPos = 0;  // sendfile writes at the target's own position, the others say where
    // With a lease, at most this much at a time, so that a writer waits for no more than one
    // chunk before the copy notices and lets go.
    int64_t chunk = int64_t{1} << 30;
    bool leased = false;
    unsigned breaks = 0;
    char buf[65536];
};

// Copies [at, end) of the source to the same place in the copy, or up to the source's end if
// that comes first (the check before the copy is named tells why). Tries the kernel's copy,
// then sendfile, then plain reads and writes, falling back only while nothing has been copied.
Error CopyRange(DataCopy& c, int64_t at, int64_t end) {
    while (at < end) {
        if (c.leased && LeaseBroken(c.in, c.breaks)) return kInUse;
        const size_t want = static_cast<size_t>(std::min<int64_t>(end - at, c.chunk));
        ssize_t n;
        if (Inject(c.how == DataCopy::kReadWrite ? testing::Call::Write : testing::Call::CopyData)) {
            n = -1;
        } else if (c.how == DataCopy::kRange) {
            loff_t from = at, to = at;
            n = ::copy_file_range(c.in, &from, c.out, &to, want, 0);
        } else if (c.how == DataCopy::kSendfile) {
            if (c.outPos != at && ::lseek(c.out, at, SEEK_SET) < 0) return errno;
            c.outPos = at;
            off_t from = at;
            n = ::sendfile(c.out, c.in, &from, want);
            if (n > 0) c.outPos += n;
        } else {
            n = ::pread(c.in, c.buf, std::min(want, sizeof c.buf), at);
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = Inject(testing::Call::Write) ? -1 : ::pwrite(c.out, c.buf + done, n - done, at + done);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return errno;
                done += w;
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (c.copied == 0 && c.how != DataCopy::kReadWrite && Fallback(errno)) {
                if (c.how == DataCopy::kRange) {
                    g_noRange.from.store(c.fromDev, std::memory_order_relaxed);
                    g_noRange.to.store(c.toDev, std::memory_order_relaxed);
                }
                c.how = c.how == DataCopy::kRange ? DataCopy::kSendfile : DataCopy::kReadWrite;
                continue;
            }
            return errno;
        }
        if (n == 0) return 0;
        at += n;
        c.copied += n;
    }
    return 0;
}

// Copies the source's data. A file with fewer blocks than its size has holes: only its data is
// copied and the holes are left unwritten, so that a 1 TiB file holding 4 KiB (anyone can make
// one with truncate) costs 4 KiB at the destination, not a full disk. No copy method keeps holes
// between two file systems by itself.
// leaseSeen: with a lease held, the count of breaks read before it was taken.
Error CopyData(int in, int out, const struct stat& st, uint64_t toDev, const unsigned* leaseSeen) {
    DataCopy c;
    c.in = in;
    c.out = out;
    if (leaseSeen) {
        c.leased = true;
        c.chunk = int64_t{8} << 20;
        c.breaks = *leaseSeen;
    }
    c.fromDev = st.st_dev;
    c.toDev = toDev;
    c.how = g_noRange.from.load(std::memory_order_relaxed) == c.fromDev &&
                    g_noRange.to.load(std::memory_order_relaxed) == toDev
                ? DataCopy::kSendfile
                : DataCopy::kRange;
    if (st.st_blocks * 512 >= st.st_size) {
        if (Error e = CopyRange(c, 0, st.st_size)) return e;
        return c.leased && LeaseBroken(c.in, c.breaks) ? kInUse : 0;
    }
    for (int64_t at = 0; at < st.st_size;) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // holes to the end
        if (data < 0 && errno == EINVAL && at == 0) {  // no hole seeking here
            if (Error e = CopyRange(c, 0, st.st_size)) return e;
            return c.leased && LeaseBroken(c.in, c.breaks) ? kInUse : 0;
        }
        if (data < 0) return errno;
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) return errno;
        if (Error e = CopyRange(c, data, std::min<int64_t>(hole, st.st_size))) return e;
        at = hole;
    }
    if (c.leased && LeaseBroken(c.in, c.breaks)) return kInUse;
    return ::ftruncate(out, st.st_size) == 0 ? 0 : errno;
}

// Gives a new file or folder, made with owner hasUid and group hasGid, the owner and group
// uid/gid where the runner may: only root may give a file away, but an owner may still give
// it one of their own groups.
unsigned GiveOwner(int fd, uid_t hasUid, gid_t hasGid, uid_t uid, gid_t gid) {
    if (hasUid == uid && hasGid == gid) return 0;
    if (::fchown(fd, uid, gid) == 0) return 0;
    const unsigned lost = hasUid != uid ? unsigned{kLostOwner} : 0u;
    if (hasGid == gid || ::fchown(fd, static_cast<uid_t>(-1), gid) == 0) return lost;
    return lost | kLostGroup;
}

// A change of owner clears the setuid and setgid bits, and a copy that is not its owner's, or
// not of its group, must not run with someone else's rights: these go after the owner.
mode_t KeptMode(uint32_t mode, unsigned lost) {
    mode_t m = mode & 07777;
    if (lost & kLostOwner) m &= ~static_cast<mode_t>(06000);
    if (lost & kLostGroup) m &= ~static_cast<mode_t>(S_ISGID);
    return m;
}

constexpr const char* kAclAccess = "system.posix_acl_access";
constexpr const char* kAclDefault = "system.posix_acl_default";

bool Unsupported(int e) { return e == ENOTSUP || e == EOPNOTSUPP; }

// The attributes a move keeps: the user's own, the ACLs, and, for root, who alone may set
// them, the security and trusted ones. Other system attributes belong to their file system.
bool MoveKeeps(const char* n) {
    if (std::strncmp(n, "user.", 5) == 0 || std::strcmp(n, kAclAccess) == 0 || std::strcmp(n, kAclDefault) == 0)
        return true;
    return ::geteuid() == 0 && (std::strncmp(n, "security.", 9) == 0 || std::strncmp(n, "trusted.", 8) == 0);
}

// An attribute list or value, whatever its size; -1 with errno on failure.
template <class Read>
ssize_t ReadSized(std::vector<char>& buf, Read read) {
    for (;;) {
        ssize_t n = read(buf.data(), buf.size());
        if (n >= 0 || errno != ERANGE) return n;
        n = read(nullptr, 0);
        if (n < 0) return n;
        buf.resize(static_cast<size_t>(n) + 64);  // it may have grown again by the next read
    }
}

// Gives `out` the attributes of `in` that `keep` keeps. One call finds that a file has none,
// which is the common case. An attribute the target file system cannot hold at all is dropped,
// as mv does; any other refusal fails the copy, since a file that arrives without its ACL or
// label may be open to people it was closed to. ACLs that `out` took from its folder are removed
// where `in` has none, so that it has the source's rights and no others.
Error CopyAttributes(int in, int out, Keep keep, bool inherited, bool folder, unsigned& lost) {
    ssize_t len = ::flistxattr(in, nullptr, 0);
    if (len < 0 && !Unsupported(errno)) return errno;
    bool access = false, dflt = false;
    if (len > 0) {
        std::vector<char> names(static_cast<size_t>(len) + 64), value(256);
        len = ReadSized(names, [&](char* b, size_t n) { return ::flistxattr(in, b, n); });
        if (len < 0) return errno;
        for (const char* n = names.data(); n < names.data() + len; n += std::strlen(n) + 1) {
            const bool isAccess = std::strcmp(n, kAclAccess) == 0, isDefault = std::strcmp(n, kAclDefault) == 0;
            if (keep == Keep::Copy ? !isAccess && !isDefault : !MoveKeeps(n)) {
                if (keep == Keep::Move) lost |= kLostAttribute;
                continue;
            }
            const ssize_t size = ReadSized(value, [&](char* b, size_t s) { return ::fgetxattr(in, n, b, s); });
            if (size < 0 && errno == ENODATA) continue;  // removed since: the source check sees it
            if (size < 0) return errno;
            if (Inject(testing::Call::SetAttr) || ::fsetxattr(out, n, value.data(), static_cast<size_t>(size), 0) != 0) {
                if (!Unsupported(errno)) return errno;
                lost |= kLostAttribute;
                continue;
            }
            access |= isAccess;
            dflt |= isDefault;
        }
    }
    if (inherited) {
        if (!access && ::fremovexattr(out, kAclAccess) != 0 && errno != ENODATA && !Unsupported(errno)) return errno;
        if (folder && !dflt && ::fremovexattr(out, kAclDefault) != 0 && errno != ENODATA && !Unsupported(errno))
            return errno;
    }
    return 0;
}

std::atomic<bool> g_linkEmptyPath{true};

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

int UnlinkAt(int dir, const char* name) {
    if (Inject(testing::Call::Unlink)) return -1;
    return ::unlinkat(dir, name, 0);
}

// A name for a temporary file that cannot be mistaken for a user's file.
void TempName(char (&out)[64]) {
    static std::atomic<unsigned> counter{0};
    std::snprintf(out, sizeof out, ".kolvex-%ld-%u.tmp", static_cast<long>(::getpid()), ++counter);
}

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

}  // namespace

bool IsNotFound(Error e) {
    switch (e) {
    case kNotFollowed:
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

std::string ErrorText(Error e) {
    if (e < 0) return ConditionText(e);
    // strerror speaks the locale's language; the "C" locale's texts are the English ones.
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c ? ::strerror_l(e, c) : std::strerror(e);
}

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    char text[40];
    if (!::localtime_r(&now, &local) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
        return "?";
    // strftime writes the offset as +0100; the extended form of the rest wants +01:00.
    const size_t len = std::strlen(text);
    if (len < 5) return text;
    return std::string(text, len - 2) + ':' + (text + len - 2);
}

bool FileInfo::WriteProtected() const { return (mode & S_IWUSR) == 0; }
bool FileInfo::Hidden() const { return false; }

bool IsTrusted(Owner o) { return o.id == 0 || o.id == ::geteuid(); }

bool IsRunner(Owner o) { return o.id == ::geteuid(); }

// Root gives each copy its source's owner; anyone else's copies are their own.
bool OwnsCopies(Owner o) { return ::geteuid() != 0 && o.id == ::geteuid(); }

std::string OwnerName(Owner o) {
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (::getpwuid_r(static_cast<uid_t>(o.id), &pw, buf, sizeof buf, &found) == 0 && found) return pw.pw_name;
    return "user " + std::to_string(o.id);
}

namespace {
const std::string& AsideName() {
    static const std::string name = ".kolvex-" + std::to_string(::getpid()) + ".aside";
    return name;
}
}  // namespace

bool IsAsideName(const char* name) { return AsideName() == name; }

void Dir::Close() {
    if (aside_ >= 0) {
        // Removed only if it is still our own folder, and empty.
        struct stat ours, there;
        if (::fstat(aside_, &ours) == 0 && ::fstatat(handle_, AsideName().c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            ours.st_dev == there.st_dev && ours.st_ino == there.st_ino)
            ::unlinkat(handle_, AsideName().c_str(), AT_REMOVEDIR);
        ::close(aside_);
        aside_ = -1;
    }
    if (stream_)
        ::closedir(static_cast<DIR*>(stream_));
    else if (handle_ >= 0)
        ::close(handle_);
    handle_ = -1;
    stream_ = nullptr;
    haveDev_ = false;
    givesRights_ = -1;
    othersMayChange_ = -1;
}

Dir::~Dir() { Close(); }

Dir::Dir(Dir&& o) noexcept
    : handle_(o.handle_), stream_(o.stream_), aside_(o.aside_), dev_(o.dev_), ino_(o.ino_), owner_(o.owner_),
      mode_(o.mode_), haveDev_(o.haveDev_),
      givesRights_(o.givesRights_) {
    o.handle_ = -1;
    o.stream_ = nullptr;
    o.aside_ = -1;
    o.haveDev_ = false;
    o.givesRights_ = -1;
}

Dir& Dir::operator=(Dir&& o) noexcept {
    if (this != &o) {
        Close();
        handle_ = o.handle_;
        stream_ = o.stream_;
        aside_ = o.aside_;
        dev_ = o.dev_;
        ino_ = o.ino_;
        owner_ = o.owner_;
        mode_ = o.mode_;
        haveDev_ = o.haveDev_;
        givesRights_ = o.givesRights_;
        o.handle_ = -1;
        o.stream_ = nullptr;
        o.aside_ = -1;
        o.haveDev_ = false;
        o.givesRights_ = -1;
    }
    return *this;
}

Dir Dir::Open(const std::string& path, Error* err) {
    Dir d;
    d.handle_ = OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
    if (err) *err = d.handle_ < 0 ? errno : 0;
    return d;
}

Dir Dir::OpenChild(const char* name, bool followLink, Error* err) const {
    Dir d;
    d.handle_ = OpenAt(handle_, name, O_RDONLY | O_DIRECTORY | (followLink ? 0 : O_NOFOLLOW));
    if (err) *err = d.handle_ < 0 ? errno : 0;
    return d;
}

Dir Dir::PassChild(const char* name, Error* err) const {
    Dir d;
    d.handle_ = LookAt(handle_, name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (err) *err = d.handle_ < 0 ? errno : 0;
    return d;
}

Dir Dir::Listable(Error* err) const {
    Dir d;
    d.handle_ = OpenAt(handle_, ".", O_RDONLY | O_DIRECTORY);
    if (err) *err = d.handle_ < 0 ? errno : 0;
    return d;
}

bool Dir::ReadLink(const char* name, std::string& target, FileInfo& info, Error* err) const {
    FdGuard link(LookAt(handle_, name, O_PATH | O_NOFOLLOW));
    struct stat st;
    if (link.fd < 0 || ::fstat(link.fd, &st) != 0) {
        if (err) *err = errno;
        return false;
    }
    if (!S_ISLNK(st.st_mode)) {
        if (err) *err = EINVAL;
        return false;
    }
    // The text is read from the very link whose owner is judged, not looked up by name again.
    std::vector<char> text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    for (;;) {
        const ssize_t n = ::readlinkat(link.fd, "", text.data(), text.size());
        if (n < 0) {
            if (err) *err = errno;
            return false;
        }
        if (static_cast<size_t>(n) < text.size()) {
            target.assign(text.data(), static_cast<size_t>(n));
            break;
        }
        text.resize(text.size() * 2);
    }
    FillInfo(st, info);
    if (err) *err = 0;
    return true;
}

Error Dir::RemoveIfStill(const char* name, const FileInfo& examined) const {
    if (aside_ < 0) {
        // Private, and the run's own: no one else can reach in to swap what is put there.
        const int made = ::mkdirat(handle_, AsideName().c_str(), 0700);
        if (made != 0 && errno != EEXIST) return errno;
        FdGuard fd(OpenAt(handle_, AsideName().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        struct stat st;
        if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) return errno;
        if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return EPERM;
        aside_ = fd.release();
    }
    if (RenameAt(handle_, name, aside_, name, RENAME_NOREPLACE) != 0) return errno;
    struct stat st;
    if (::fstatat(aside_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == examined.dev && st.st_ino == examined.ino)
        return UnlinkAt(aside_, name) == 0 ? 0 : errno;
    // Someone else's file under that name by now: it goes back, under its own name if no one has
    // taken that meanwhile, else beside it.
    if (::renameat2(aside_, name, handle_, name, RENAME_NOREPLACE) != 0) {
        char beside[64];
        for (unsigned n = 1; n < 1000; ++n) {
            std::snprintf(beside, sizeof beside, ".kolvex-%ld-%u.back", static_cast<long>(::getpid()), n);
            const std::string back = std::string(name).substr(0, 180) + beside;
            if (::renameat2(aside_, name, handle_, back.c_str(), RENAME_NOREPLACE) == 0 || errno != EEXIST) break;
        }
    }
    return ENOENT;
}

Error Dir::RemoveChild(const char* name, const FileInfo& examined) const {
    struct stat st;
    if (::fstatat(handle_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISDIR(st.st_mode) || st.st_dev != examined.dev || st.st_ino != examined.ino) return ENOENT;
    if (Inject(testing::Call::Unlink)) return errno;
    return ::unlinkat(handle_, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

Error Dir::MakeChild(const char* name) const {
    if (Inject(testing::Call::MakeFolder)) return errno;
    return ::mkdirat(handle_, name, 0777) == 0 ? 0 : errno;
}

Dir PathStart(const std::string& path, size_t& rest, Error* err) {
    Dir d;
    const bool absolute = !path.empty() && path[0] == '/';
    rest = absolute ? 1 : 0;
    d.handle_ = LookAt(AT_FDCWD, absolute ? "/" : ".", O_PATH | O_DIRECTORY);
    if (err) *err = d.handle_ < 0 ? errno : 0;
    return d;
}

bool IsRelative(const std::string& path) { return path.empty() || path[0] != '/'; }

bool Dir::Stream() {
    if (!stream_ && handle_ >= 0) stream_ = ::fdopendir(handle_);
    return stream_ != nullptr;
}

bool Dir::Next(Entry& e, Error* err) {
    if (!Stream()) {
        if (err) *err = handle_ < 0 ? EBADF : errno;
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
    if (!haveDev_ && ::fstat(handle_, &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        owner_ = Owner{st.st_uid};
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
    if (othersMayChange_ < 0)
        othersMayChange_ = !Facts() || owner_.id != ::geteuid() || (mode_ & (S_IWGRP | S_IWOTH)) != 0;
    return othersMayChange_ == 1;
}

bool Dir::GivesRights() const {
    if (givesRights_ < 0)
        givesRights_ = (Facts() && (mode_ & S_ISGID)) || ::fgetxattr(handle_, kAclDefault, nullptr, 0) > 0;
    return givesRights_ == 1;
}

bool Dir::Info(FileInfo& out, Error* err) const {
    struct stat st;
    if (::fstat(handle_, &st) != 0) {
        if (err) *err = errno;
        return false;
    }
    FillInfo(st, out);
    return true;
}

bool Dir::InfoAt(const char* name, bool followLink, FileInfo& out, Error* err, bool birth) const {
    if (birth) {
        struct statx sx;
        if (::statx(handle_, name, followLink ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
            if (err) *err = errno;
            return false;
        }
        struct stat st = {};
        st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        st.st_ino = sx.stx_ino;
        st.st_mode = sx.stx_mode;
        st.st_nlink = sx.stx_nlink;
        st.st_uid = sx.stx_uid;
        st.st_gid = sx.stx_gid;
        st.st_size = static_cast<off_t>(sx.stx_size);
        st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
        st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
        st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
        st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
        FillInfo(st, out);
        out.hasBirth = (sx.stx_mask & STATX_BTIME) != 0;
        if (out.hasBirth) out.btime = {sx.stx_btime.tv_sec, static_cast<int32_t>(sx.stx_btime.tv_nsec)};
        return true;
    }
    struct stat st;
    if (::fstatat(handle_, name, &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        if (err) *err = errno;
        return false;
    }
    FillInfo(st, out);
    return true;
}

Dir Dir::MakeChildLike(const char* name, const Dir& like, Keep keep, Error* err, bool root) const {
    Dir d;
    struct stat src;
    if (::fstat(like.handle_, &src) != 0 || Inject(testing::Call::MakeFolder) || ::mkdirat(handle_, name, 0700) != 0) {
        if (err) *err = errno;
        return d;
    }
    d = OpenChild(name, false, err);
    struct stat st;
    // Someone may have put their own folder in the place of ours: then it is not ours to shape.
    if (!d.IsOpen() || ::fstat(d.handle_, &st) != 0 || st.st_uid != ::geteuid()) {
        if (err && d.IsOpen()) *err = EPERM;
        return Dir();
    }
    unsigned lost = GiveOwner(d.handle_, st.st_uid, st.st_gid, src.st_uid, src.st_gid);
    if (Error e = CopyAttributes(like.handle_, d.handle_, keep, GivesRights(), true, lost)) {
        // Without its ACL the folder would let in people the source folder keeps out.
        d = Dir();
        ::unlinkat(handle_, name, AT_REMOVEDIR);
        if (err) *err = e;
        return d;
    }
    ::fchmod(d.handle_, root ? (src.st_mode & 0755) | 0700 : KeptMode(src.st_mode, lost));
    if (err) *err = 0;
    return d;
}

bool Dir::Writable() const { return ::faccessat(handle_, ".", W_OK, AT_EACCESS) == 0; }

Error Dir::SyncFileSystem() const {
    if (Inject(testing::Call::Sync)) return errno;
    return ::syncfs(handle_) == 0 ? 0 : errno;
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
    if (!MayDelete(info)) return EACCES;
    // Someone may have put another file under the name since it was examined: theirs, or
    // another user's renamed there, is not the old file this run chose.
    if (dir.OthersMayChange()) return dir.RemoveIfStill(name, info);
    return UnlinkAt(dir.Handle(), name) == 0 ? 0 : errno;
}

Error DeleteCopied(const Dir& dir, const char* name, const FileInfo& expected, FileInfo* after) {
    if (!MayDelete(expected)) return EACCES;
    FdGuard fd(OpenSource(dir.Handle(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.fd < 0) return errno == EWOULDBLOCK ? kInUse : errno;  // someone else's lease, being broken
    struct stat st;
    if (::fstat(fd.fd, &st) != 0) return errno;
    FileInfo now;
    FillInfo(st, now);
    if (!now.Unchanged(expected)) return kSourceChanged;
    // Held across the removal: a writer who opens the file now waits for the lease, and finds
    // it gone, instead of writing to a file that no longer has a name.
    const unsigned seen = g_leaseBreaks.load(std::memory_order_relaxed);
    const Lease lease = TakeLease(fd.fd);
    if (lease == Lease::InUse) return kInUse;
    unsigned breaks = seen;
    if (lease == Lease::Held && LeaseBroken(fd.fd, breaks)) return kInUse;
    if (Error e = dir.OthersMayChange() ? dir.RemoveIfStill(name, now) : UnlinkAt(dir.Handle(), name) == 0 ? 0 : errno)
        return e;
    if (after && ::fstat(fd.fd, &st) == 0) FillInfo(st, *after);
    return 0;  // the lease goes with the descriptor
}

Error CopyFile(const Dir& from, const char* name, const FileInfo& src, const Dir& to, Keep keep,
               unsigned* lostOut, FileInfo* made) {
    if (src.kind != Kind::File) return EINVAL;

    // O_NONBLOCK: if a FIFO was put in the file's place since it was listed, opening it must
    // not wait for a writer. The identity test below then refuses it. It also keeps the open
    // from waiting on another holder's lease: that holder is using the file.
    FdGuard in(OpenSource(from.Handle(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (in.fd < 0) return errno == EWOULDBLOCK ? kInUse : errno;
    struct stat st;
    if (::fstat(in.fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || st.st_dev != src.dev || st.st_ino != src.ino) return EINVAL;
    // A file someone has open for writing is still being written: its facts may be those of a
    // moment before a truncate finished, and a copy of it could be empty.
    const unsigned leaseSeen = g_leaseBreaks.load(std::memory_order_relaxed);
    const Lease lease = TakeLease(in.fd);
    if (lease == Lease::InUse) return kInUse;
    // The lease goes with the descriptor, on every way out: a writer kept waiting by it waits
    // no longer than the copy takes to notice.
    const bool leased = lease == Lease::Held;

    const int dir = to.Handle();
    bool nameless = true;
    char temp[64] = {};
    FdGuard out(OpenAt(dir, ".", O_TMPFILE | O_WRONLY, src.mode & 0777));
    if (out.fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
        // No nameless files here: write under a temporary name. The target rules are tested
        // first so that a refused copy leaves no trace.
        nameless = false;
        if (Error e = CheckTarget(dir, name, src)) return e;
        do {
            TempName(temp);
            out.fd = OpenAt(dir, temp, O_WRONLY | O_CREAT | O_EXCL, src.mode & 0777);
        } while (out.fd < 0 && errno == EEXIST);
        if (out.fd < 0) return errno;
    }
    auto fail = [&](Error e) {
        if (!nameless) ::unlinkat(dir, temp, 0);
        return e;
    };

    if (Error e = CopyData(in.fd, out.fd, st, to.Device(), leased ? &leaseSeen : nullptr))
        return fail(e);
    // A folder that hands down its group or a default ACL has made the copy its own way.
    const bool inherited = to.GivesRights();
    unsigned lost = GiveOwner(out.fd, ::geteuid(), inherited ? static_cast<gid_t>(-1) : ::getegid(),
                              static_cast<uid_t>(src.owner.id), src.group);
    if (Error e = CopyAttributes(in.fd, out.fd, keep, inherited, false, lost)) return fail(e);
    if (lostOut) *lostOut = lost;
    const mode_t mode = KeptMode(src.mode, lost);
    if ((inherited || (mode & 0777 & ~Umask()) != mode) && ::fchmod(out.fd, mode) != 0) return fail(errno);
    const struct timespec times[2] = {{src.atime.sec, src.atime.nsec}, {src.mtime.sec, src.mtime.nsec}};
    if (::futimens(out.fd, times) != 0) return fail(errno);

    // The last look before the copy takes a name: a source written to meanwhile (a torn copy,
    // old start and new end) must not replace a good target.
    if (::fstat(in.fd, &st) != 0) return fail(errno);
    FileInfo now;
    FillInfo(st, now);
    if (!now.Unchanged(src)) return fail(kSourceChanged);
    unsigned breaks = leaseSeen;
    if (leased && LeaseBroken(in.fd, breaks)) return fail(kInUse);
    if (made) {
        struct stat copy;
        if (::fstat(out.fd, &copy) != 0) return fail(errno);
        FillInfo(copy, *made);
    }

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

Error LinkFile(const Dir& from, const char* name, const FileInfo& id, const Dir& to, const char* as,
               const FileInfo& src) {
    FdGuard file(OpenAt(from.Handle(), name, O_PATH | O_NOFOLLOW));
    if (file.fd < 0) return errno;
    struct stat st;
    if (::fstat(file.fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || st.st_dev != id.dev || st.st_ino != id.ino) return kSourceChanged;
    const int dir = to.Handle();
    if (LinkOpenFile(file.fd, dir, as) == 0) return 0;
    if (errno != EEXIST) return errno;
    struct stat there;
    // Linked there already, by an earlier run.
    if (::fstatat(dir, as, &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == st.st_dev && there.st_ino == st.st_ino)
        return 0;
    if (Error e = CheckTarget(dir, as, src)) return e;
    return ReplaceByLink(file.fd, dir, as);
}

Error TargetRefusal(const Dir& to, const char* name, const FileInfo& src) {
    return CheckTarget(to.Handle(), name, src);
}

Error MoveFile(const Dir& from, const char* name, const FileInfo& src, const Dir& to) {
    if (src.kind != Kind::File) return EINVAL;
    // A rename onto itself would answer success and move nothing.
    if (from.SameFolder(to)) return kTargetItself;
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
        // Already linked there by a run that was stopped before it removed the old name: another
        // entry, in another folder, of the same file. The very entry itself (a destination that
        // is the source folder, by whatever path) is not that: removing the old name would
        // remove the only one.
        const bool done = ::fstatat(toDir, name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                          there.st_dev == st.st_dev && there.st_ino == st.st_ino && st.st_nlink >= 2;
        if (!done) {
            if (Error e = CheckTarget(toDir, name, src)) return e;
            if (Error e = ReplaceByLink(file.fd, toDir, name)) return e;
        }
    }
    // Swapped since? Then the name is someone else's now, and our file has arrived all the same.
    FileInfo moved;
    FillInfo(st, moved);
    const Error e = from.RemoveIfStill(name, moved);
    return IsNotFound(e) ? 0 : e;
}

// The name goes first, while the lock is held: a process that opened the file meanwhile gets the
// lock of a file no longer named so, and tries again (TakeRunLock).
RunLock::~RunLock() {
    if (handle_ < 0) return;
    ::unlink(path_.c_str());
    ::close(handle_);
}

RunLock& RunLock::operator=(RunLock&& o) noexcept {
    if (this != &o) {
        if (handle_ >= 0) {
            ::unlink(path_.c_str());
            ::close(handle_);
        }
        handle_ = o.handle_;
        path_ = std::move(o.path_);
        o.handle_ = -1;
    }
    return *this;
}

namespace {

// The runner's own folder for locks, opened and checked: a folder (not a link), the runner's,
// and open to no one else; made so when missing.
int LockFolder(std::string& place, std::string* why) {
    std::string parent;
    if (::geteuid() == 0) {
        parent = "/run";
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        parent = runtime;
    } else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
        parent = cache;
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        parent = std::string(home) + "/.cache";
        ::mkdir(parent.c_str(), 0700);
    } else {
        if (why) *why = "no folder to keep locks in (no HOME)";
        return -1;
    }
    place = parent + "/kolvex";
    if (::mkdir(place.c_str(), 0700) != 0 && errno != EEXIST) {
        if (why) *why = place + ": " + ErrorText(errno);
        return -1;
    }
    const int fd = ::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (why) *why = place + ": " + ErrorText(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        if (why) *why = place + " is not the runner's alone, so no lock is kept there";
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

}  // namespace

Error TakeRunLock(const std::string& name, RunLock& out, std::string* why) {
    std::string place;
    errno = 0;
    FdGuard folder(LockFolder(place, why));
    if (folder.fd < 0) return errno == EPERM ? kNotFollowed : ENOENT;
    for (int attempt = 0; attempt < 100; ++attempt) {
        FdGuard fd(::openat(folder.fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        struct stat st, named;
        if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const Error e = fd.fd < 0 ? errno : EINVAL;
            if (why) *why = place + "/" + name + ": " + ErrorText(e);
            return e;
        }
        int rc;
        do rc = ::flock(fd.fd, LOCK_EX | LOCK_NB);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) return errno == EWOULDBLOCK ? kInUse : errno;
        // Removed by the run that held it, between our open and our lock: not the lock any more.
        if (::fstatat(folder.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != st.st_ino) continue;
        out = RunLock();
        out.handle_ = fd.release();
        out.path_ = place + "/" + name;
        return 0;
    }
    return kInUse;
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

bool LocalTimeAt(FileTime t, LocalTime& out) {
    // Seconds since 1970, rounded down: a moment before the epoch is in the second before.
    constexpr int64_t kTicks = 10000000, kOffset = INT64_C(11644473600);
    const int64_t sec = (t >= 0 ? t / kTicks : -((-(t + 1)) / kTicks) - 1) - kOffset;
    const time_t when = static_cast<time_t>(sec);
    struct tm tm;
    if (static_cast<int64_t>(when) != sec || !::localtime_r(&when, &tm)) return false;
    out.date = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    out.biasMinutes = static_cast<int>(-tm.tm_gmtoff / 60);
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

static int Fd(Stream s) { return s == Stream::Output ? STDOUT_FILENO : STDERR_FILENO; }

bool IsTerminal(Stream s) { return ::isatty(Fd(s)) == 1; }

int TerminalWidth(Stream s) {
    struct winsize size = {};
    return ::ioctl(Fd(s), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool WriteStream(Stream s, std::string_view utf8) {
    while (!utf8.empty()) {
        const ssize_t n = ::write(Fd(s), utf8.data(), utf8.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        utf8.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return argc > 0 ? std::vector<std::string>(argv, argv + argc) : std::vector<std::string>{""};
}

bool HasVisibleDesktop() { return true; }

namespace {

// Why someone other than root could have written, or could change, what a descriptor is open
// on; empty when no one could. An ACL granting anyone write shows in the group bits (the mask).
std::string NotRootsAlone(int fd, const std::string& what) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return what + " cannot be looked at: " + ErrorText(errno);
    if (st.st_uid != 0) return what + " belongs to user " + std::to_string(st.st_uid) + ", not to root";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return what + " may be written by others than root (mode " + mode + ")";
    }
    return {};
}

// The levels of a path, last one first, without the empty and "." ones.
void PushLevels(const std::string& path, std::vector<std::string>& stack) {
    std::vector<std::string> levels;
    for (size_t at = 0; at <= path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string level = path.substr(at, end - at);
        if (!level.empty() && level != ".") levels.push_back(level);
        at = end + 1;
    }
    stack.insert(stack.end(), levels.rbegin(), levels.rend());
}

// Opens path's file for reading as root may: see ReadSafeFile. -1 with why set when it may not.
// True, with the reason in why, when there is a reason.
bool Refused(const std::string& reason, std::string& why) {
    if (reason.empty()) return false;
    why = "not read as root, since " + reason;
    return true;
}

int OpenRootsOwn(const std::string& path, std::string& why) {
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        std::vector<char> cwd(4096);
        while (!::getcwd(cwd.data(), cwd.size())) {
            if (errno != ERANGE) {
                why = "cannot read: " + ErrorText(errno);
                return -1;
            }
            cwd.resize(cwd.size() * 2);
        }
        full = std::string(cwd.data()) + "/" + full;
    }
    std::vector<std::string> stack;
    PushLevels(full, stack);
    if (stack.empty()) {
        why = "not a regular file";
        return -1;
    }
    FdGuard dir(-1);
    std::string where;  // the folder open in dir, for the reasons
    int links = 0;
    for (bool fromRoot = true;;) {
        if (fromRoot) {
            fromRoot = false;
            FdGuard root(OpenAt(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY));
            if (root.fd < 0) {
                why = "cannot read: " + ErrorText(errno);
                return -1;
            }
            ::close(dir.release());
            dir.fd = root.release();
            where.assign(1, '/');
            if (Refused(NotRootsAlone(dir.fd, "the folder /"), why)) return -1;
        }
        const std::string name = stack.back();
        stack.pop_back();
        if (stack.empty()) {
            // O_NONBLOCK: a FIFO put in the file's place must not hold the run up.
            const int fd = OpenAt(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0 && errno == ELOOP) Refused("the file is a symbolic link", why);
            else if (fd < 0) why = "cannot read: " + ErrorText(errno);
            if (fd >= 0 && Refused(NotRootsAlone(fd, "the file"), why)) {
                ::close(fd);
                return -1;
            }
            return fd;
        }
        const int next = OpenAt(dir.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            // A link in a folder only root may change is root's own: its target is walked the
            // same way, from the root when it is absolute.
            std::vector<char> target(4096);
            const ssize_t n = ::readlinkat(dir.fd, name.c_str(), target.data(), target.size());
            if (n < 0 && errno == EINVAL) errno = ENOTDIR;  // a file where a folder should be
            if (n < 0 || n == static_cast<ssize_t>(target.size())) {
                why = "cannot read: " + ErrorText(n < 0 ? errno : ENAMETOOLONG);
                return -1;
            }
            if (++links > 40) {
                why = "cannot read: " + ErrorText(ELOOP);
                return -1;
            }
            const std::string to(target.data(), static_cast<size_t>(n));
            PushLevels(to, stack);
            fromRoot = to[0] == '/';
            continue;
        }
        if (next < 0) {
            why = "cannot read: " + ErrorText(errno);
            return -1;
        }
        ::close(dir.release());
        dir.fd = next;
        where += (where == "/" ? "" : "/") + name;
        if (Refused(NotRootsAlone(dir.fd, "the folder " + where), why)) return -1;
    }
}

}  // namespace

bool ReadSafeFile(const std::string& path, size_t limit, std::string& text, std::string& why) {
    text.clear();
    why.clear();
    FdGuard file(::geteuid() == 0 ? OpenRootsOwn(path, why)
                                  : OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK));
    if (file.fd < 0) {
        if (why.empty()) why = "cannot read: " + ErrorText(errno);
        return false;
    }
    struct stat st;
    if (::fstat(file.fd, &st) != 0) {
        why = "cannot read: " + ErrorText(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = "cannot read: " + ErrorText(errno);
            return false;
        }
        if (n == 0) return true;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > limit) {
            why = "longer than " + std::to_string(limit) + " bytes";
            return false;
        }
    }
}

Error testing::ErrorOf(Fault f) {
    switch (f) {
    case Fault::None: return 0;
    case Fault::NotFound: return ENOENT;
    case Fault::CrossDevice: return EXDEV;
    case Fault::NoSpace: return ENOSPC;
    case Fault::IO: return EIO;
    case Fault::Denied: return EACCES;
    case Fault::NotPermitted: return EPERM;
    case Fault::Unsupported: return EOPNOTSUPP;
    }
    return EIO;
}

}  // namespace os
