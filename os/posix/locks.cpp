// The operating-system layer on Linux and other POSIX systems: leases on files being read, and
// the lock a run holds.
#include <signal.h>
#include <sys/file.h>

#include <cstdlib>
#include <string>

#include "posix.h"

namespace os {

// A read lease on a copy's source: the kernel refuses it while anyone has the file open for
// writing, and breaks it, with a signal, when someone opens it for writing later. The signal
// (SIGIO by default) would end the process: a signal of our own is handled by counting breaks,
// and the copy asks the lease itself whenever the count has moved.
std::atomic<unsigned> g_leaseBreaks{0};

namespace {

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

}  // namespace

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
        if (why) *why = place + ": " + ErrorText(LastError());
        return -1;
    }
    const int fd = ::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (why) *why = place + ": " + ErrorText(LastError());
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
    if (folder.fd < 0) return errno == EPERM ? kNotFollowed : Error::System(ENOENT);
    for (int attempt = 0; attempt < 100; ++attempt) {
        FdGuard fd(::openat(folder.fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        struct stat st, named;
        if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const Error e = fd.fd < 0 ? LastError() : Error::System(EINVAL);
            if (why) *why = place + "/" + name + ": " + ErrorText(e);
            return e;
        }
        int rc;
        do rc = ::flock(fd.fd, LOCK_EX | LOCK_NB);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) return errno == EWOULDBLOCK ? kInUse : LastError();
        // Removed by the run that held it, between our open and our lock: not the lock any more.
        if (::fstatat(folder.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != st.st_ino) continue;
        out = RunLock();
        out.handle_ = fd.release();
        out.path_ = place + "/" + name;
        return {};
    }
    return kInUse;
}

}  // namespace os
