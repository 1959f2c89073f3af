// The POSIX layer's own helpers, shared by its files and by nothing else: os.h is the layer's
// face. Every call that touches a file goes through a small wrapper that asks the fault hook
// first, so tests can make ENOSPC, EIO or EXDEV happen where the real system will not. EINTR is
// retried on open, read, write and the data-copy calls, never on close: Linux releases the
// descriptor even when close reports EINTR, and a retry could close someone else's.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "os.h"

namespace os {

// The error the last failed call left in errno.
inline Error LastError() { return Error::System(errno); }

inline bool Inject(testing::Call c) {
    const testing::Fault f = testing::Asked(c);
    if (f == testing::Fault::None) return false;
    errno = testing::ErrorOf(f).Code();
    return true;
}

// Opens made only to pass through a folder or look at a link (O_PATH) are not the seam's Open,
// as the Windows layer's looks are not: what a test counts is the opens that read or write.
inline int LookAt(int dir, const char* name, int flags) {
    int fd;
    do fd = ::openat(dir, name, flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

inline int OpenAt(int dir, const char* name, int flags, mode_t mode = 0) {
    if (Inject(testing::Call::Open)) return -1;
    int fd;
    do fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

inline Error CloseFd(int fd) {
    if (Inject(testing::Call::Close)) {
        ::close(fd);
        return LastError();
    }
    return ::close(fd) == 0 || errno == EINTR ? Error() : LastError();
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

inline int RenameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (Inject(testing::Call::Rename)) return -1;
    return flags ? ::renameat2(fromDir, from, toDir, to, flags) : ::renameat(fromDir, from, toDir, to);
}

inline int UnlinkAt(int dir, const char* name) {
    if (Inject(testing::Call::Unlink)) return -1;
    return ::unlinkat(dir, name, 0);
}

// The facts of a stat as the layer tells them.
void FillInfo(const struct stat& st, FileInfo& out);

// The attributes a folder hands down, and the ones a copy keeps (attributes.cpp).
constexpr const char* kAclAccess = "system.posix_acl_access";
constexpr const char* kAclDefault = "system.posix_acl_default";
unsigned GiveOwner(int fd, uid_t hasUid, gid_t hasGid, uid_t uid, gid_t gid);
mode_t KeptMode(uint32_t mode, unsigned lost);
Error CopyAttributes(int in, int out, Keep keep, bool inherited, bool folder, unsigned& lost);

// Read leases on a copy's source (locks.cpp).
extern std::atomic<unsigned> g_leaseBreaks;
enum class Lease : uint8_t { Held, InUse, None };
Lease TakeLease(int fd);
bool LeaseBroken(int fd, unsigned& seen);

}  // namespace os
