// The operating-system layer on Linux and other POSIX systems: what a copy keeps besides the
// data: the owner, the mode and the extended attributes.
#include <sys/xattr.h>

#include <cstring>
#include <vector>

#include "posix.h"

namespace os {

namespace {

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

}  // namespace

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

// Gives `out` the attributes of `in` that `keep` keeps. One call finds that a file has none,
// which is the common case. An attribute the target file system cannot hold at all is dropped,
// as mv does; any other refusal fails the copy, since a file that arrives without its ACL or
// label may be open to people it was closed to. ACLs that `out` took from its folder are removed
// where `in` has none, so that it has the source's rights and no others.
Error CopyAttributes(int in, int out, Keep keep, bool inherited, bool folder, unsigned& lost) {
    ssize_t len = ::flistxattr(in, nullptr, 0);
    if (len < 0 && !Unsupported(errno)) return LastError();
    bool access = false, dflt = false;
    if (len > 0) {
        std::vector<char> names(static_cast<size_t>(len) + 64), value(256);
        len = ReadSized(names, [&](char* b, size_t n) { return ::flistxattr(in, b, n); });
        if (len < 0) return LastError();
        for (const char* n = names.data(); n < names.data() + len; n += std::strlen(n) + 1) {
            const bool isAccess = std::strcmp(n, kAclAccess) == 0, isDefault = std::strcmp(n, kAclDefault) == 0;
            if (keep == Keep::Copy ? !isAccess && !isDefault : !MoveKeeps(n)) {
                if (keep == Keep::Move) lost |= kLostAttribute;
                continue;
            }
            const ssize_t size = ReadSized(value, [&](char* b, size_t s) { return ::fgetxattr(in, n, b, s); });
            if (size < 0 && errno == ENODATA) continue;  // removed since: the source check sees it
            if (size < 0) return LastError();
            if (Inject(testing::Call::SetAttr) || ::fsetxattr(out, n, value.data(), static_cast<size_t>(size), 0) != 0) {
                if (!Unsupported(errno)) return LastError();
                lost |= kLostAttribute;
                continue;
            }
            access |= isAccess;
            dflt |= isDefault;
        }
    }
    if (inherited) {
        if (!access && ::fremovexattr(out, kAclAccess) != 0 && errno != ENODATA && !Unsupported(errno)) return LastError();
        if (folder && !dflt && ::fremovexattr(out, kAclDefault) != 0 && errno != ENODATA && !Unsupported(errno))
            return LastError();
    }
    return {};
}

}  // namespace os
