// The operating-system layer on Linux and other POSIX systems: small files read whole.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "posix.h"

namespace os {

namespace {

// Why someone other than root could have written, or could change, what a descriptor is open
// on; empty when no one could. An ACL granting anyone write shows in the group bits (the mask).
std::string NotRootsAlone(int fd, const std::string& what) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return what + " cannot be looked at: " + ErrorText(LastError());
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
                why = "cannot read: " + ErrorText(LastError());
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
                why = "cannot read: " + ErrorText(LastError());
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
            else if (fd < 0) why = "cannot read: " + ErrorText(LastError());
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
                why = "cannot read: " + ErrorText(n < 0 ? LastError() : Error::System(ENAMETOOLONG));
                return -1;
            }
            if (++links > 40) {
                why = "cannot read: " + ErrorText(Error::System(ELOOP));
                return -1;
            }
            const std::string to(target.data(), static_cast<size_t>(n));
            PushLevels(to, stack);
            fromRoot = to[0] == '/';
            continue;
        }
        if (next < 0) {
            why = "cannot read: " + ErrorText(LastError());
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
        if (why.empty()) why = "cannot read: " + ErrorText(LastError());
        return false;
    }
    struct stat st;
    if (::fstat(file.fd, &st) != 0) {
        why = "cannot read: " + ErrorText(LastError());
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
            why = "cannot read: " + ErrorText(LastError());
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

}  // namespace os
