// The operating-system layer on Linux and other POSIX systems: copies, links, moves and deletions.
#include <sys/sendfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "posix.h"

namespace os {

namespace {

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
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? Error() : LastError();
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
            if (c.outPos != at && ::lseek(c.out, at, SEEK_SET) < 0) return LastError();
            c.outPos = at;
            off_t from = at;
            n = ::sendfile(c.out, c.in, &from, want);
            if (n > 0) c.outPos += n;
        } else {
            n = ::pread(c.in, c.buf, std::min(want, sizeof c.buf), at);
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = Inject(testing::Call::Write) ? -1 : ::pwrite(c.out, c.buf + done, n - done, at + done);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) return LastError();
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
            return LastError();
        }
        if (n == 0) return {};
        at += n;
        c.copied += n;
    }
    return {};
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
        return c.leased && LeaseBroken(c.in, c.breaks) ? kInUse : Error();
    }
    for (int64_t at = 0; at < st.st_size;) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // holes to the end
        if (data < 0 && errno == EINVAL && at == 0) {  // no hole seeking here
            if (Error e = CopyRange(c, 0, st.st_size)) return e;
            return c.leased && LeaseBroken(c.in, c.breaks) ? kInUse : Error();
        }
        if (data < 0) return LastError();
        const off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) return LastError();
        if (Error e = CopyRange(c, data, std::min<int64_t>(hole, st.st_size))) return e;
        at = hole;
    }
    if (c.leased && LeaseBroken(c.in, c.breaks)) return kInUse;
    return ::ftruncate(out, st.st_size) == 0 ? Error() : LastError();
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
    if (rc != 0) return LastError();
    if (RenameAt(dir, temp, dir, name, 0) == 0) return {};
    const Error e = LastError();
    ::unlinkat(dir, temp, 0);
    return e;
}

}  // namespace

Error DeleteFile(const Dir& dir, const char* name, const FileInfo& info) {
    if (!MayDelete(info)) return Error::System(EACCES);
    // Someone may have put another file under the name since it was examined: theirs, or
    // another user's renamed there, is not the old file this run chose.
    if (dir.OthersMayChange()) return dir.RemoveIfStill(name, info);
    return UnlinkAt(dir.Handle(), name) == 0 ? Error() : LastError();
}

Error DeleteCopied(const Dir& dir, const char* name, const FileInfo& expected, FileInfo* after) {
    if (!MayDelete(expected)) return Error::System(EACCES);
    FdGuard fd(OpenSource(dir.Handle(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.fd < 0) return errno == EWOULDBLOCK ? kInUse : LastError();  // someone else's lease, being broken
    struct stat st;
    if (::fstat(fd.fd, &st) != 0) return LastError();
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
    if (Error e = dir.OthersMayChange() ? dir.RemoveIfStill(name, now) : UnlinkAt(dir.Handle(), name) == 0 ? Error() : LastError())
        return e;
    if (after && ::fstat(fd.fd, &st) == 0) FillInfo(st, *after);
    return {};  // the lease goes with the descriptor
}

Error CopyFile(const Dir& from, const char* name, const FileInfo& src, const Dir& to, Keep keep,
               unsigned* lostOut, FileInfo* made, bool replace) {
    if (src.kind != Kind::File) return Error::System(EINVAL);

    // O_NONBLOCK: if a FIFO was put in the file's place since it was listed, opening it must
    // not wait for a writer. The identity test below then refuses it. It also keeps the open
    // from waiting on another holder's lease: that holder is using the file.
    FdGuard in(OpenSource(from.Handle(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (in.fd < 0) return errno == EWOULDBLOCK ? kInUse : LastError();
    struct stat st;
    if (::fstat(in.fd, &st) != 0) return LastError();
    if (!S_ISREG(st.st_mode) || st.st_dev != src.dev || st.st_ino != src.ino) return Error::System(EINVAL);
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
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return LastError();
        // No nameless files here: write under a temporary name. The target rules are tested
        // first so that a refused copy leaves no trace.
        nameless = false;
        if (Error e = CheckTarget(dir, name, src)) return e;
        if (!replace && ::faccessat(dir, name, F_OK, AT_SYMLINK_NOFOLLOW) == 0) return Error::System(EEXIST);
        do {
            TempName(temp);
            out.fd = OpenAt(dir, temp, O_WRONLY | O_CREAT | O_EXCL, src.mode & 0777);
        } while (out.fd < 0 && errno == EEXIST);
        if (out.fd < 0) return LastError();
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
    if ((inherited || (mode & 0777 & ~Umask()) != mode) && ::fchmod(out.fd, mode) != 0) return fail(LastError());
    const struct timespec times[2] = {{src.atime.sec, src.atime.nsec}, {src.mtime.sec, src.mtime.nsec}};
    if (::futimens(out.fd, times) != 0) return fail(LastError());

    // The last look before the copy takes a name: a source written to meanwhile (a torn copy,
    // old start and new end) must not replace a good target.
    if (::fstat(in.fd, &st) != 0) return fail(LastError());
    FileInfo now;
    FillInfo(st, now);
    if (!now.Unchanged(src)) return fail(kSourceChanged);
    unsigned breaks = leaseSeen;
    if (leased && LeaseBroken(in.fd, breaks)) return fail(kInUse);
    if (made) {
        struct stat copy;
        if (::fstat(out.fd, &copy) != 0) return fail(LastError());
        FillInfo(copy, *made);
    }

    if (!nameless) {
        if (Error e = CloseFd(out.release())) return fail(e);
        if (RenameAt(dir, temp, dir, name, replace ? 0 : RENAME_NOREPLACE) != 0) return fail(LastError());
        return {};
    }
    if (LinkOpenFile(out.fd, dir, name) == 0) return CloseFd(out.release());
    if (errno != EEXIST || !replace) return LastError();
    if (Error e = CheckTarget(dir, name, src)) return e;
    if (Error e = ReplaceByLink(out.fd, dir, name)) return e;
    return CloseFd(out.release());
}

Error LinkFile(const Dir& from, const char* name, const FileInfo& id, const Dir& to, const char* as,
               const FileInfo& src, bool replace) {
    FdGuard file(OpenAt(from.Handle(), name, O_PATH | O_NOFOLLOW));
    if (file.fd < 0) return LastError();
    struct stat st;
    if (::fstat(file.fd, &st) != 0) return LastError();
    if (!S_ISREG(st.st_mode) || st.st_dev != id.dev || st.st_ino != id.ino) return kSourceChanged;
    const int dir = to.Handle();
    if (LinkOpenFile(file.fd, dir, as) == 0) return {};
    if (errno != EEXIST) return LastError();
    struct stat there;
    // Linked there already, by an earlier run.
    if (::fstatat(dir, as, &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == st.st_dev && there.st_ino == st.st_ino)
        return {};
    if (!replace) return Error::System(EEXIST);
    if (Error e = CheckTarget(dir, as, src)) return e;
    return ReplaceByLink(file.fd, dir, as);
}

Error TargetRefusal(const Dir& to, const char* name, const FileInfo& src) {
    return CheckTarget(to.Handle(), name, src);
}

Error MoveFile(const Dir& from, const char* name, const FileInfo& src, const Dir& to, bool replace) {
    if (src.kind != Kind::File) return Error::System(EINVAL);
    // A rename onto itself would answer success and move nothing.
    if (from.SameFolder(to)) return kTargetItself;
    const int fromDir = from.Handle(), toDir = to.Handle();
    if (!from.OthersMayChange()) {
        // No one else can put anything in its place: a rename moves what we examined.
        if (RenameAt(fromDir, name, toDir, name, RENAME_NOREPLACE) == 0) return {};
        if (errno != EEXIST && errno != EINVAL) return LastError();
        if (!replace && (errno == EEXIST || ::faccessat(toDir, name, F_OK, AT_SYMLINK_NOFOLLOW) == 0))
            return Error::System(EEXIST);
        if (Error e = CheckTarget(toDir, name, src)) return e;
        return RenameAt(fromDir, name, toDir, name, 0) == 0 ? Error() : LastError();
    }

    FdGuard file(OpenAt(fromDir, name, O_PATH | O_NOFOLLOW));
    if (file.fd < 0) return LastError();
    struct stat st;
    if (::fstat(file.fd, &st) != 0) return LastError();
    if (!S_ISREG(st.st_mode) || st.st_dev != src.dev || st.st_ino != src.ino) return Error::System(EINVAL);
    if (LinkOpenFile(file.fd, toDir, name) != 0) {
        if (errno != EEXIST) return LastError();
        struct stat there;
        // Already linked there by a run that was stopped before it removed the old name: another
        // entry, in another folder, of the same file. The very entry itself (a destination that
        // is the source folder, by whatever path) is not that: removing the old name would
        // remove the only one.
        const bool done = ::fstatat(toDir, name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                          there.st_dev == st.st_dev && there.st_ino == st.st_ino && st.st_nlink >= 2;
        if (!done) {
            if (!replace) return Error::System(EEXIST);
            if (Error e = CheckTarget(toDir, name, src)) return e;
            if (Error e = ReplaceByLink(file.fd, toDir, name)) return e;
        }
    }
    // Swapped since? Then the name is someone else's now, and our file has arrived all the same.
    FileInfo moved;
    FillInfo(st, moved);
    const Error e = from.RemoveIfStill(name, moved);
    return IsNotFound(e) ? Error() : e;
}

}  // namespace os
