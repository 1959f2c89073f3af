// The operating-system layer on Linux and other POSIX systems: the runner's trash, laid out as
// the freedesktop.org Trash has it (so that desktops, gio and trash-cli list and restore what a
// run put there), and the way back out of it.
#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "posix.h"

namespace os {

namespace {

// A level of the runner's own trash must be the runner's folder, reached without following a
// link, that no one else may change: else someone could swap what is put there, or read it.
// strict: no one else may even enter it (a trash's UID level, files/ and info/); the home trash's
// Trash folder, which desktops make with the default mode, only may not be written by others.
bool Ours(const Dir& d, bool strict) {
    FileInfo info;
    return d.IsOpen() && d.Info(info, nullptr) && info.kind == Kind::Folder && IsRunner(info.owner) &&
           (info.mode & (strict ? 077u : 022u)) == 0;
}

// Opens the level `name` of dir as a level of the runner's trash, made private where it is
// missing and make is set. missing: it is not there (and make was not set).
Dir Level(const Dir& dir, const char* name, bool make, bool strict, bool& missing, Error& err) {
    Dir d = dir.OpenChild(name, false, &err);
    if (!d.IsOpen() && err == Error::System(ENOENT)) {
        if (!make) {
            missing = true;
            return Dir();
        }
        d = dir.MakeChildAs(name, 0700, Owner{::geteuid()}, ::getegid(), &err);
        if (!d.IsOpen() && err == Error::System(EEXIST)) d = dir.OpenChild(name, false, &err);
    }
    if (d.IsOpen() && !Ours(d, strict)) {
        err = Error::System(EPERM);
        return Dir();
    }
    return d;
}

std::string WithSep(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// The runner's home: for root always the password database's, never a HOME it inherited from
// whoever started it (sudo keeps the caller's); for anyone else HOME, as their desktop uses it.
std::string HomeOf() {
    if (::geteuid() != 0) {
        const char* home = std::getenv("HOME");
        if (home && home[0] == '/') return home;
    }
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

// The folder the home trash is in: XDG_DATA_HOME where it is the runner's and no one else may
// write it, else HOME/.local/share (its missing levels made with make). Opened as a run's roots
// are, no step another user could have steered.
Dir DataHome(bool make, std::string& path, bool& missing, Error& err) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        Dir d = OpenRoot(xdg, &err, nullptr);
        FileInfo info;
        if (d.IsOpen() && d.Info(info, nullptr) && IsRunner(info.owner) && (info.mode & 022) == 0) {
            path = WithSep(xdg);
            return d;
        }
    }
    const std::string home = HomeOf();
    if (home.empty()) {
        err = Error::System(ENOENT);
        return Dir();
    }
    Dir d = OpenRoot(home, &err, nullptr);
    path = WithSep(home);
    for (const char* level : {".local", "share"}) {
        if (!d.IsOpen()) return d;
        d = Level(d, level, make, false, missing, err);
        path += level;
        path += '/';
    }
    return d;
}

// Whether the open folder is the top of a mount (a bind mount's too), where the kernel says.
bool MountRoot(const Dir& d) {
#ifdef STATX_ATTR_MOUNT_ROOT
    struct statx sx;
    if (::statx(d.Handle(), "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
    (void)d;
    return false;
}

// The top folder of the file system `near` is on, climbed to through "..": the first folder
// whose parent is on another file system, or that is a mount's top, or the root.
Dir TopOf(const Dir& near, FileInfo& info, Error& err) {
    Dir at = near.PassChild(".", &err);
    if (!at.IsOpen() || !at.Info(info, &err)) return Dir();
    while (!MountRoot(at)) {
        Dir up = at.PassChild("..", &err);
        FileInfo upInfo;
        if (!up.IsOpen() || !up.Info(upInfo, &err)) return Dir();
        if (upInfo.dev != info.dev || upInfo.SameFile(info)) break;
        at = std::move(up);
        info = upInfo;
    }
    return at;
}

Error NoTrash(std::string* why, const std::string& text) {
    if (why) *why = text;
    return kNoTrash;
}

// The trash's own two folders, made where missing with make; open when both are.
Error Finish(const Dir& trash, bool make, Trash& out, Dir& files, Dir& info, FileInfo& id, bool& open,
             std::string* why) {
    if (!trash.IsOpen()) return {};
    trash.Info(id, nullptr);
    bool missing = false;
    Error err;
    files = Level(trash, "files", make, true, missing, err);
    if (!files.IsOpen() && !missing) return NoTrash(why, out.Where() + "files: " + ErrorText(err));
    info = Level(trash, "info", make, true, missing, err);
    if (!info.IsOpen() && !missing) return NoTrash(why, out.Where() + "info: " + ErrorText(err));
    open = files.IsOpen() && info.IsOpen();
    return {};
}

// Percent-encoded, as a trash's info file keeps a path: every byte but the unreserved ones and
// the separator.
std::string Encoded(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string DeletionDate() {
    const std::time_t now = std::time(nullptr);
    struct tm local;
    char text[32] = "";
    if (::localtime_r(&now, &local)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        if (Inject(testing::Call::Write)) return false;
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The same file as the record names: identity, size and modification time.
bool AsRecorded(const FileInfo& now, const FileInfo& expected) {
    return now.SameFile(expected) && now.size == expected.size && now.mtime.sec == expected.mtime.sec &&
           now.mtime.nsec == expected.mtime.nsec;
}

}  // namespace

bool SameContents(const Dir& a, const char* aName, const Dir& b, const char* bName, Error* err) {
    FdGuard x(OpenAt(a.Handle(), aName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    FdGuard y(OpenAt(b.Handle(), bName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (x.fd < 0 || y.fd < 0) {
        if (err) *err = LastError();
        return false;
    }
    if (err) *err = {};
    static constexpr size_t kChunk = 1 << 16;
    std::string bx(kChunk, '\0'), by(kChunk, '\0');
    for (;;) {
        const ssize_t nx = ::read(x.fd, bx.data(), kChunk);
        if (nx < 0 && errno == EINTR) continue;
        if (nx < 0) break;
        size_t got = 0;
        while (got < static_cast<size_t>(nx)) {
            const ssize_t ny = ::read(y.fd, by.data() + got, static_cast<size_t>(nx) - got);
            if (ny < 0 && errno == EINTR) continue;
            if (ny <= 0) return false;
            got += static_cast<size_t>(ny);
        }
        if (bx.compare(0, got, by, 0, got) != 0) return false;
        if (nx == 0) {
            char extra;
            return ::read(y.fd, &extra, 1) == 0;
        }
    }
    if (err) *err = LastError();
    return false;
}

std::string FolderPath(const Dir& dir) {
    char link[40], target[8192];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir.Handle());
    const ssize_t n = ::readlink(link, target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target || target[0] != '/') return {};
    std::string path(target, static_cast<size_t>(n));
    // The kernel's text of a folder removed meanwhile, or one it cannot name from here, is no
    // way to it: the text must still lead to the very folder.
    FileInfo here, there;
    if (!dir.Info(here, nullptr) || !InfoPath(path, false, there, nullptr) || !there.SameFile(here)) return {};
    return WithSep(path);
}

bool IsTrashName(const char* name) {
    static const std::string mine = ".Trash-" + std::to_string(::geteuid());
    return mine == name || std::string_view(name) == ".Trash";
}

bool HomeTrash(FileInfo& out) {
    std::string path;
    bool missing = false;
    Error err;
    Dir data = DataHome(false, path, missing, err);
    if (!data.IsOpen()) return false;
    Dir trash = data.OpenChild("Trash", false, &err);
    return trash.IsOpen() && trash.Info(out, nullptr);
}

Error FindTrash(const Dir& near, bool make, Trash& out, std::string* why) {
    out = Trash();
    FileInfo nearInfo;
    if (!near.Info(nearInfo, nullptr)) return NoTrash(why, "the folder cannot be looked at");
    // The home trash, for files on its file system.
    {
        std::string path;
        bool missing = false;
        Error err;
        Dir data = DataHome(make, path, missing, err);
        FileInfo dataInfo;
        if (data.IsOpen() && data.Info(dataInfo, nullptr) && dataInfo.dev == nearInfo.dev) {
            out.where_ = path + "Trash/";
            Dir trash = Level(data, "Trash", make, false, missing, err);
            if (!trash.IsOpen() && !missing) return NoTrash(why, out.where_ + ": " + ErrorText(err));
            return Finish(trash, make, out, out.files_, out.info_dir_, out.info_, out.open_, why);
        }
    }
    // Else the volume's, at its top folder, which must be root's or the runner's: a top that
    // belongs to another user is hers to rename and replace things in.
    Error err;
    FileInfo topInfo;
    Dir top = TopOf(near, topInfo, err);
    if (!top.IsOpen()) return NoTrash(why, "its file system's top folder cannot be reached: " + ErrorText(err));
    if (!IsTrusted(topInfo.owner))
        return NoTrash(why, "its file system's top folder belongs to " + OwnerName(topInfo.owner));
    const std::string topPath = FolderPath(top);
    if (topPath.empty()) return NoTrash(why, "its file system's top folder has no path");
    out.top_ = topPath;
    const std::string uid = std::to_string(::geteuid());
    Dir topListable = top.Listable(&err);
    if (!topListable.IsOpen()) return NoTrash(why, topPath + ": " + ErrorText(err));
    bool missing = false;
    Dir trash;
    // The shared .Trash, where its administrator made one: root's, sticky, and no link.
    FileInfo shared;
    if (topListable.InfoAt(".Trash", false, shared, nullptr) && shared.kind == Kind::Folder && shared.owner.id == 0 &&
        (shared.mode & S_ISVTX)) {
        Dir sharedDir = topListable.OpenChild(".Trash", false, &err);
        FileInfo opened;
        if (sharedDir.IsOpen() && sharedDir.Info(opened, nullptr) && opened.SameFile(shared) && opened.owner.id == 0 &&
            (opened.mode & S_ISVTX)) {
            trash = Level(sharedDir, uid.c_str(), make, true, missing, err);
            out.where_ = topPath + ".Trash/" + uid + "/";
        }
    }
    if (!trash.IsOpen() && !missing) {
        trash = Level(topListable, (".Trash-" + uid).c_str(), make, true, missing, err);
        out.where_ = topPath + ".Trash-" + uid + "/";
        if (!trash.IsOpen() && !missing) return NoTrash(why, out.where_ + ": " + ErrorText(err));
    }
    return Finish(trash, make, out, out.files_, out.info_dir_, out.info_, out.open_, why);
}

Error TrashFile(const Dir& dir, const char* name, const FileInfo& examined, const std::string& path,
                const Trash& trash, std::string& trashed) {
    if (!trash.IsOpen() || examined.dev != trash.info_.dev) return kNoTrash;
    // A volume's trash keeps paths from its top, so that the volume mounted elsewhere still knows
    // where its files go back to.
    const bool below = !trash.top_.empty() && path.compare(0, trash.top_.size(), trash.top_) == 0;
    const std::string text = "[Trash Info]\nPath=" + Encoded(below ? path.substr(trash.top_.size()) : path) +
                             "\nDeletionDate=" + DeletionDate() + "\n";
    // A name of the file's own, or with a number where that is taken; short enough for ".trashinfo".
    const std::string whole = name;
    const std::string base = whole.substr(0, 200);
    for (unsigned n = 1; n < 100000; ++n) {
        const std::string as = n == 1 && whole.size() <= 200 ? whole : base + "." + std::to_string(n);
        const std::string info = as + ".trashinfo";
        FdGuard fd(OpenAt(trash.info_dir_.Handle(), info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
        if (fd.fd < 0) {
            if (errno == EEXIST) continue;
            return LastError();
        }
        if (!WriteAll(fd.fd, text) || CloseFd(fd.release())) {
            const Error e = LastError();
            ::unlinkat(trash.info_dir_.Handle(), info.c_str(), 0);
            return e;
        }
        Error e = dir.MoveIfStill(name, examined, trash.files_, as.c_str());
        if (!e) {
            trashed = trash.where_ + "files/" + as;
            return {};
        }
        ::unlinkat(trash.info_dir_.Handle(), info.c_str(), 0);
        if (e == Error::System(EEXIST)) continue;  // a file under that name whose info a crash lost
        return IsCrossDevice(e) ? kNoTrash : e;
    }
    return Error::System(EEXIST);
}

Error RestoreTrashed(const std::string& trashed, const FileInfo& expected, const Dir& to, const char* name) {
    // Only out of a trash of the runner's, laid out as the freedesktop.org Trash has it.
    const size_t files = trashed.rfind("/files/");
    if (files == std::string::npos || files == 0) return Error::System(EINVAL);
    const std::string as = trashed.substr(files + 7);
    if (as.empty() || as.find('/') != std::string::npos || as == "." || as == "..") return Error::System(EINVAL);
    const std::string where = trashed.substr(0, files + 1);
    const size_t slash = where.rfind('/', where.size() - 2);
    const std::string level = where.substr(slash + 1, where.size() - slash - 2);
    const std::string uid = std::to_string(::geteuid());
    const bool home = level == "Trash", volume = level == ".Trash-" + uid;
    const bool shared = level == uid && where.size() > level.size() + 9 &&
                        where.compare(slash - 7, 8, "/.Trash/") == 0;
    if (!home && !volume && !shared) return Error::System(EINVAL);
    Error err;
    Dir trash = OpenRoot(where, &err, nullptr);
    if (!trash.IsOpen()) return err;
    if (!Ours(trash, !home)) return Error::System(EPERM);
    if (shared) {
        FileInfo up;
        Dir parent = trash.PassChild("..", &err);
        if (!parent.IsOpen() || !parent.Info(up, &err)) return err;
        if (up.owner.id != 0 || !(up.mode & S_ISVTX)) return Error::System(EPERM);
    }
    Dir filesDir = trash.OpenChild("files", false, &err), infoDir = trash.OpenChild("info", false, &err);
    if (!Ours(filesDir, true) || !Ours(infoDir, true)) return filesDir.IsOpen() && infoDir.IsOpen() ? Error::System(EPERM) : err;
    const std::string info = as + ".trashinfo";
    FileInfo there;
    if (!filesDir.InfoAt(as.c_str(), false, there, &err)) {
        if (!IsNotFound(err)) return err;
        // Put back already, by an undo stopped before it could forget the trash's record.
        FileInfo placed;
        if (!to.InfoAt(name, false, placed, nullptr) || !AsRecorded(placed, expected)) return Error::System(ENOENT);
        ::unlinkat(infoDir.Handle(), info.c_str(), 0);
        return {};
    }
    if (!AsRecorded(there, expected)) return kSourceChanged;
    // The trash's files/ is the runner's alone: the name still names what was looked at.
    if (RenameAt(filesDir.Handle(), as.c_str(), to.Handle(), name, RENAME_NOREPLACE) != 0) return LastError();
    ::unlinkat(infoDir.Handle(), info.c_str(), 0);
    return {};
}

}  // namespace os
