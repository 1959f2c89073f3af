// The operating-system layer on Linux and other POSIX systems: open folders, their listings and
// facts, and the paths a run starts from.
#include <dirent.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <cstdio>
#include <string>
#include <vector>

#include "posix.h"

namespace os {

namespace {

// Any type other than folder, regular file or symbolic link, such as a device, pipe or socket,
// counts as Special.
Kind KindOfMode(mode_t m) {
    if (S_ISDIR(m)) return Kind::Folder;
    if (S_ISREG(m)) return Kind::File;
    if (S_ISLNK(m)) return Kind::Link;
    return Kind::Special;
}

}  // namespace

// Copies a stat result into FileInfo; only a symbolic link gets LinkKind::Symbolic, so every other
// kind reads as no link.
void FillInfo(const struct stat& st, FileInfo& out) {
    out.kind = KindOfMode(st.st_mode);
    out.link = out.kind == Kind::Link ? LinkKind::Symbolic : LinkKind::None;
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    out.size = st.st_size;
    // st_blocks counts 512-byte units whatever the file system's block size, so 8 blocks give 4096
    // bytes; zero or a negative count gives 0.
    out.allocated = st.st_blocks > 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
    out.links = st.st_nlink;
    // Keeps the permission, setuid, setgid and sticky bits and drops the type bits: a regular
    // file's 0100644 becomes 0644.
    out.mode = st.st_mode & 07777;
    out.owner = Owner{st.st_uid};
    out.group = st.st_gid;
    // Nanoseconds stay below one billion, so the narrowing to int32_t loses nothing.
    out.mtime = {st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec)};
    out.atime = {st.st_atim.tv_sec, static_cast<int32_t>(st.st_atim.tv_nsec)};
    out.ctime = {st.st_ctim.tv_sec, static_cast<int32_t>(st.st_ctim.tv_nsec)};
}

// Only the owner's write bit is looked at; the group and other bits and who the runner is play no
// part.
bool FileInfo::WriteProtected() const { return (mode & S_IWUSR) == 0; }
// The layer keeps no hidden attribute here, so a name that starts with a dot is not reported as
// hidden either.
bool FileInfo::Hidden() const { return false; }

namespace {
// Built once per process and ending in the process id and ".aside", so two runs working in the
// same folder use different aside folders.
const std::string& AsideName() {
    static const std::string name = ".kolvex-" + std::to_string(::getpid()) + ".aside";
    return name;
}
}  // namespace

bool IsAsideName(const char* name) { return AsideName() == name; }

// The aside folder is released first, while handle_ still names the folder it sits in; fdopendir
// hands handle_ over to the stream, so only one of closedir and close may run for it.
void Dir::Close() {
    if (aside_ >= 0) {
        // Removed only if it is still our own folder, and empty.
        struct stat ours, there;
        // Compares the held folder with whatever now carries the name, so a folder swapped in by
        // someone else is left alone; AT_REMOVEDIR fails on a folder that still holds entries.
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
    // -1 means not yet worked out, so a reused Dir finds these again for its new folder.
    givesRights_ = -1;
    othersMayChange_ = -1;
}

Dir::~Dir() { Close(); }

// Takes over the descriptors and the stream and leaves o with none, so o's destructor closes
// nothing of them.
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
        // Releases this object's own folder and aside folder before taking o's; the self check
        // keeps it from closing what it is about to take.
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

// The path is taken relative to the process's working folder; on failure the Dir is not open and
// err holds the cause.
Dir Dir::Open(const std::string& path, Error* err) {
    Dir d;
    d.handle_ = OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
    if (err) *err = d.handle_ < 0 ? LastError() : Error();
    return d;
}

Dir Dir::OpenChild(const char* name, bool followLink, Error* err) const {
    Dir d;
    // Without followLink a link as the last name fails with ELOOP, which IsNotFound counts as not
    // found.
    d.handle_ = OpenAt(handle_, name, O_RDONLY | O_DIRECTORY | (followLink ? 0 : O_NOFOLLOW));
    if (err) *err = d.handle_ < 0 ? LastError() : Error();
    return d;
}

Dir Dir::PassChild(const char* name, Error* err) const {
    Dir d;
    // An O_PATH handle can serve as the starting point of later *At calls but cannot be listed;
    // Listable makes a listable one.
    d.handle_ = LookAt(handle_, name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (err) *err = d.handle_ < 0 ? LastError() : Error();
    return d;
}

Dir Dir::Listable(Error* err) const {
    Dir d;
    // Reopens "." beneath this handle, so the same folder is reached without looking its name up
    // again.
    d.handle_ = OpenAt(handle_, ".", O_RDONLY | O_DIRECTORY);
    if (err) *err = d.handle_ < 0 ? LastError() : Error();
    return d;
}

bool Dir::ReadLink(const char* name, std::string& target, FileInfo& info, Error* err) const {
    // The link itself is opened, not what it points to; a name that is not a link gives EINVAL.
    FdGuard link(LookAt(handle_, name, O_PATH | O_NOFOLLOW));
    struct stat st;
    if (link.fd < 0 || ::fstat(link.fd, &st) != 0) {
        if (err) *err = LastError();
        return false;
    }
    if (!S_ISLNK(st.st_mode)) {
        if (err) *err = Error::System(EINVAL);
        return false;
    }
    // The text is read from the very link whose owner is judged, not looked up by name again.
    std::vector<char> text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    for (;;) {
        // The buffer starts at the link's size plus one (256 bytes when the size reads 0); a
        // result that fills it may be cut short, so it doubles and reads again: size 10 gives 11
        // bytes, and n of 11 grows it to 22.
        const ssize_t n = ::readlinkat(link.fd, "", text.data(), text.size());
        if (n < 0) {
            if (err) *err = LastError();
            return false;
        }
        if (static_cast<size_t>(n) < text.size()) {
            target.assign(text.data(), static_cast<size_t>(n));
            break;
        }
        text.resize(text.size() * 2);
    }
    // The facts describe the link, not its target.
    FillInfo(st, info);
    if (err) *err = {};
    return true;
}

// Takes the name aside into the run's private folder, in one step and whatever it names by then,
// and hands it to `then` there if it is the file examined; anything else goes back under its
// name, or beside it when someone has taken the name meanwhile.
Error Dir::Aside(const char* name, const FileInfo& examined,
                 Error (*then)(NativeHandle aside, const char* name, const void* arg), const void* arg) const {
    // The aside folder is made once per Dir and kept in aside_; EEXIST is accepted because it may
    // have been made earlier, and the owner and mode checks below then decide.
    if (aside_ < 0) {
        // Private, and the run's own: no one else can reach in to swap what is put there.
        const int made = ::mkdirat(handle_, AsideName().c_str(), 0700);
        if (made != 0 && errno != EEXIST) return LastError();
        FdGuard fd(OpenAt(handle_, AsideName().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        struct stat st;
        if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) return LastError();
        // It must belong to the effective user with no group or other bits set; otherwise EPERM
        // and nothing is moved.
        if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return Error::System(EPERM);
        aside_ = fd.release();
    }
    // RENAME_NOREPLACE makes this fail rather than overwrite an entry of the same name already
    // aside.
    if (RenameAt(handle_, name, aside_, name, RENAME_NOREPLACE) != 0) return LastError();
    struct stat st;
    // Whatever arrived is compared with the examined file's device and inode; a mismatch is
    // reported as ENOENT, as if the file were gone.
    const bool same =
        ::fstatat(aside_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == examined.dev && st.st_ino == examined.ino;
    const Error e = same ? then(aside_, name, arg) : Error::System(ENOENT);
    // On success `then` has already dealt with the file, so nothing goes back.
    if (!e) return {};
    // Someone else's file under that name by now, or ours that could not go on: it goes back,
    // under its own name if no one has taken that meanwhile, else beside it.
    if (::renameat2(aside_, name, handle_, name, RENAME_NOREPLACE) != 0) {
        // Back names are the name cut to 180 bytes plus a suffix with the process id and n, from 1
        // to 999, which stays under a 255-byte name; the loop stops at the first success or any
        // error but EEXIST, and after that the file stays aside.
        char beside[64];
        for (unsigned n = 1; n < 1000; ++n) {
            std::snprintf(beside, sizeof beside, ".kolvex-%ld-%u.back", static_cast<long>(::getpid()), n);
            const std::string back = std::string(name).substr(0, 180) + beside;
            if (::renameat2(aside_, name, handle_, back.c_str(), RENAME_NOREPLACE) == 0 || errno != EEXIST) break;
        }
    }
    // The error from `then` or the mismatch is returned, not how putting the file back went.
    return e;
}

Error Dir::RemoveIfStill(const char* name, const FileInfo& examined) const {
    // The unlink happens inside the aside folder, so only the file that was moved there and
    // matched is removed.
    return Aside(
        name, examined,
        [](int aside, const char* n, const void*) { return UnlinkAt(aside, n) == 0 ? Error() : LastError(); },
        nullptr);
}

namespace {
// Carries the target through the void pointer, because the callback is a plain function pointer
// and a capturing lambda cannot become one.
struct MoveTo {
    int dir;
    const char* as;
};
}  // namespace

Error Dir::MoveIfStill(const char* name, const FileInfo& examined, const Dir& to, const char* as) const {
    // In a folder only the runner can change, checking and then renaming under the same name is
    // enough; otherwise the move goes through Aside.
    if (!OthersMayChange()) {
        // No one else can put anything in its place: the name is still the file examined.
        struct stat st;
        if (::fstatat(handle_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
        if (st.st_dev != examined.dev || st.st_ino != examined.ino) return Error::System(ENOENT);
        return RenameAt(handle_, name, to.handle_, as, RENAME_NOREPLACE) == 0 ? Error() : LastError();
    }
    // Lives on the stack while Aside runs, which calls the callback before returning.
    const MoveTo target{to.handle_, as};
    return Aside(name, examined,
                 [](int aside, const char* n, const void* arg) {
                     const auto* t = static_cast<const MoveTo*>(arg);
                     return RenameAt(aside, n, t->dir, t->as, RENAME_NOREPLACE) == 0 ? Error() : LastError();
                 },
                 &target);
}

Error Dir::RemoveChild(const char* name, const FileInfo& examined) const {
    struct stat st;
    if (::fstatat(handle_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
    // Only a folder whose device and inode match the examined one is removed, and AT_REMOVEDIR
    // leaves a folder that still holds entries.
    if (!S_ISDIR(st.st_mode) || st.st_dev != examined.dev || st.st_ino != examined.ino) return Error::System(ENOENT);
    if (Inject(testing::Call::Unlink)) return LastError();
    return ::unlinkat(handle_, name, AT_REMOVEDIR) == 0 ? Error() : LastError();
}

Dir Dir::MakeChildAs(const char* name, uint32_t mode, Owner owner, uint32_t group, Error* err) const {
    // Made 0700 so no one else can enter before its ownership and mode are set.
    if (Inject(testing::Call::MakeFolder) || ::mkdirat(handle_, name, 0700) != 0) {
        if (err) *err = LastError();
        return Dir();
    }
    Dir d = OpenChild(name, false, err);
    struct stat st;
    // A folder that is not the runner's has taken the name; if OpenChild failed, err already holds
    // its error.
    if (!d.IsOpen() || ::fstat(d.handle_, &st) != 0 || st.st_uid != ::geteuid()) {
        if (err && d.IsOpen()) *err = Error::System(EPERM);
        return Dir();
    }
    // The mode is applied only after the ownership change, through KeptMode with what GiveOwner
    // reports.
    const unsigned lost = GiveOwner(d.handle_, st.st_uid, st.st_gid, static_cast<uid_t>(owner.id), group);
    ::fchmod(d.handle_, KeptMode(mode, lost));
    if (err) *err = {};
    return d;
}

Error Dir::MakeChild(const char* name) const {
    if (Inject(testing::Call::MakeFolder)) return LastError();
    // 0777 leaves the final rights to the process umask.
    return ::mkdirat(handle_, name, 0777) == 0 ? Error() : LastError();
}

Dir PathStart(const std::string& path, size_t& rest, Error* err) {
    Dir d;
    // rest is where the remaining names begin: "/a/b" starts at "/" with rest 1, "a/b" at "." with
    // rest 0; an empty path counts as relative.
    const bool absolute = !path.empty() && path[0] == '/';
    rest = absolute ? 1 : 0;
    d.handle_ = LookAt(AT_FDCWD, absolute ? "/" : ".", O_PATH | O_DIRECTORY);
    if (err) *err = d.handle_ < 0 ? LastError() : Error();
    return d;
}

bool IsRelative(const std::string& path) { return path.empty() || path[0] != '/'; }

bool Dir::Stream() {
    // Turns the handle into a listing stream on first use; the stream then owns the handle, as
    // Close relies on.
    if (!stream_ && handle_ >= 0) stream_ = ::fdopendir(handle_);
    return stream_ != nullptr;
}

bool Dir::Next(Entry& e, Error* err) {
    if (!Stream()) {
        if (err) *err = handle_ < 0 ? Error::System(EBADF) : LastError();
        return false;
    }
    // readdir tells the end from a failure only through errno.
    errno = 0;
    const struct dirent* d = ::readdir(static_cast<DIR*>(stream_));
    if (!d) {
        // At the end errno is still 0, which lets err tell the end from a failure; "." and ".."
        // are passed on like any other entry.
        if (err) *err = LastError();
        return false;
    }
    e.name = d->d_name;
    switch (d->d_type) {
    case DT_DIR: e.kind = Kind::Folder; break;
    case DT_REG: e.kind = Kind::File; break;
    case DT_LNK: e.kind = Kind::Link; break;
    // Some file systems give no type here; the caller then needs InfoAt to learn it.
    case DT_UNKNOWN: e.kind = Kind::Unknown; break;
    default: e.kind = Kind::Special; break;
    }
    return true;
}

// 0 before listing has begun, which GoTo takes to mean the start.
int64_t Dir::Place() const { return stream_ ? ::telldir(static_cast<DIR*>(stream_)) : 0; }

// The place is the file system's own cookie for the entry after the last one delivered (d_off),
// which stays good for the same folder across opens on ext4, XFS, Btrfs and tmpfs (since Linux
// 6.6; before, a tmpfs place was a count of entries, which deletions above it shift).
bool Dir::GoTo(int64_t place) {
    if (!Stream()) return false;
    // A place of 0 reads from the beginning, so no seek is made.
    if (place != 0) ::seekdir(static_cast<DIR*>(stream_), static_cast<long>(place));
    return true;
}

bool Dir::Facts() const {
    struct stat st;
    // Fetched once and kept; a failed fstat leaves haveDev_ false, so the next call tries again.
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
        if (err) *err = LastError();
        return false;
    }
    FillInfo(st, out);
    return true;
}

bool Dir::SpaceOf(FsSpace& out, Error* err) const {
    struct statvfs vfs;
    if (::fstatvfs(handle_, &vfs) != 0) {
        if (err) *err = LastError();
        return false;
    }
    // f_bavail is what an unprivileged user may still use, counted like f_blocks in f_frsize
    // units: 1000 blocks of 4096 give 4,096,000 bytes.
    out.available = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    out.total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    return true;
}

bool Dir::InfoAt(const char* name, bool followLink, FileInfo& out, Error* err, bool birth) const {
    if (birth) {
        struct statx sx;
        // statx is used only when the birth time is wanted; its answer is rebuilt into a stat so
        // FillInfo serves both paths.
        if (::statx(handle_, name, followLink ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
            if (err) *err = LastError();
            return false;
        }
        struct stat st = {};
        // statx gives major and minor apart; makedev joins them into the same form as st_dev, so
        // comparisons with examined.dev hold.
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
        // Set only when the file system reports a birth time.
        out.hasBirth = (sx.stx_mask & STATX_BTIME) != 0;
        if (out.hasBirth) out.btime = {sx.stx_btime.tv_sec, static_cast<int32_t>(sx.stx_btime.tv_nsec)};
        return true;
    }
    struct stat st;
    if (::fstatat(handle_, name, &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        if (err) *err = LastError();
        return false;
    }
    FillInfo(st, out);
    return true;
}

Dir Dir::MakeChildLike(const char* name, const Dir& like, Keep keep, Error* err, bool root) const {
    Dir d;
    struct stat src;
    // The source's facts are read before anything is made, and the new folder starts at 0700 like
    // in MakeChildAs.
    if (::fstat(like.handle_, &src) != 0 || Inject(testing::Call::MakeFolder) || ::mkdirat(handle_, name, 0700) != 0) {
        if (err) *err = LastError();
        return d;
    }
    d = OpenChild(name, false, err);
    struct stat st;
    // Someone may have put their own folder in the place of ours: then it is not ours to shape.
    if (!d.IsOpen() || ::fstat(d.handle_, &st) != 0 || st.st_uid != ::geteuid()) {
        if (err && d.IsOpen()) *err = Error::System(EPERM);
        return Dir();
    }
    // The new folder is given the source folder's owner and group.
    unsigned lost = GiveOwner(d.handle_, st.st_uid, st.st_gid, src.st_uid, src.st_gid);
    if (Error e = CopyAttributes(like.handle_, d.handle_, keep, GivesRights(), true, lost)) {
        // Without its ACL the folder would let in people the source folder keeps out.
        d = Dir();
        ::unlinkat(handle_, name, AT_REMOVEDIR);
        if (err) *err = e;
        return d;
    }
    ::fchmod(d.handle_, root ? (src.st_mode & 0755) | 0700 : KeptMode(src.st_mode, lost));
    if (err) *err = {};
    return d;
}

// AT_EACCESS checks with the effective ids, the ones that actually apply to writes.
bool Dir::Writable() const { return ::faccessat(handle_, ".", W_OK, AT_EACCESS) == 0; }

Error Dir::SyncFileSystem() const {
    if (Inject(testing::Call::Sync)) return LastError();
    // syncfs flushes the whole file system that holds this folder, not only the folder.
    return ::syncfs(handle_) == 0 ? Error() : LastError();
}

bool InfoPath(const std::string& path, bool followLink, FileInfo& out, Error* err) {

    struct stat st;
    // lstat describes a link itself, stat what it leads to.
    int rc = followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
        if (err) *err = LastError();
        return false;
    }
    FillInfo(st, out);
    return true;
}

Error ProbeFolder(const std::string& path) {
    // Opens and closes at once, only to learn whether the path is a folder that can be opened.
    int fd = OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return LastError();
    ::close(fd);
    return {};
}

Error MakeFolder(const std::string& path) {
    if (Inject(testing::Call::MakeFolder)) return LastError();
    // 0777 leaves the final rights to the process umask.
    return ::mkdir(path.c_str(), 0777) == 0 ? Error() : LastError();
}

}  // namespace os
