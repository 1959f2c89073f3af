// The operating-system layer on Windows, through the Unicode calls: open folders, their listings and
// facts, and the paths a run starts from.
#include <algorithm>
#include <new>
#include <vector>

#include "win32.h"

namespace os {

namespace {

struct Listing {
    static constexpr DWORD kSize = 64 * 1024;
    alignas(8) unsigned char buf[kSize];
    DWORD at = 0;             // the next entry in buf
    bool filled = false;      // buf holds entries not all delivered
    bool started = false;     // the first call, which restarts the listing, is made
    int64_t delivered = 0;
    uint32_t lastHash = 0;    // of the last name delivered
    // GoTo: skip up to the entry of this name, or failing that this many entries.
    bool seeking = false, counting = false;
    uint32_t seekHash = 0;
    int64_t seekCount = 0;
    FileInfo info;
    std::string name;
};

uint32_t NameHash(const std::string& n) {
    uint32_t h = 2166136261u;
    for (unsigned char c : n) h = (h ^ c) * 16777619u;
    return h & 0x7fffffff;
}


}  // namespace

bool FileInfo::WriteProtected() const { return (attributes & FILE_ATTRIBUTE_READONLY) != 0; }
bool FileInfo::Hidden() const { return (attributes & FILE_ATTRIBUTE_HIDDEN) != 0; }

void Dir::Close() {
    delete static_cast<Listing*>(stream_);
    stream_ = nullptr;
    if (handle_ != kNoHandle) ::CloseHandle(handle_);
    handle_ = kNoHandle;
    haveDev_ = false;
    givesRights_ = -1;
    path_.clear();
}

Dir::~Dir() { Close(); }

Dir::Dir(Dir&& o) noexcept { *this = std::move(o); }

Dir& Dir::operator=(Dir&& o) noexcept {
    if (this != &o) {
        Close();
        std::swap(handle_, o.handle_);
        std::swap(stream_, o.stream_);
        std::swap(dev_, o.dev_);
        std::swap(ino_, o.ino_);
        std::swap(haveDev_, o.haveDev_);
        std::swap(path_, o.path_);
    }
    return *this;
}

namespace {

// A handle opened as a folder that turned out to be something else: closed, and answered as the
// system answers a path through a file, so that the walk treats it as a folder that is gone.
bool KeepIfFolder(HANDLE& h, bool mayBeLink, Error* err) {
    BY_HANDLE_FILE_INFORMATION bh;
    FILE_ATTRIBUTE_TAG_INFO ti = {};
    if (!::GetFileInformationByHandle(h, &bh)) {
        if (err) *err = LastError();
    } else if (!(bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (err) *err = Error::System(ERROR_PATH_NOT_FOUND);
    } else if (!mayBeLink && (bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
               ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &ti, sizeof ti) &&
               IsReparseTagNameSurrogate(ti.ReparseTag)) {
        if (err) *err = Error::System(ERROR_STOPPED_ON_SYMLINK);
    } else {
        return true;
    }
    ::CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    return false;
}

// The folder above a full path, or empty at a root (\\?\C:\, \\?\UNC\server\share).
std::wstring ParentOf(const std::wstring& path) {
    std::wstring p = path;
    if (!p.empty() && p.back() == L'\\') p.pop_back();
    const size_t cut = p.find_last_of(L'\\');
    if (cut == std::wstring::npos) return {};
    const std::wstring up = p.substr(0, cut);
    const bool unc = up.rfind(L"\\\\?\\UNC\\", 0) == 0;
    const size_t levels = static_cast<size_t>(std::count(up.begin(), up.end(), L'\\'));
    const size_t root = unc ? 5 : 3;  // the backslashes of "\\?\UNC\server\share" and of "\\?\C:"
    if (levels < root) return {};
    return levels == root ? up + L'\\' : up;
}

}  // namespace

Dir Dir::Open(const std::string& path, Error* err) {
    Dir d;
    const std::wstring wide = ToWide(path);
    d.handle_ = OpenPath(wide.size() < kShortPath ? wide : LongForm(wide), kFolderAccess, FILE_FLAG_BACKUP_SEMANTICS);
    if (d.handle_ == kNoHandle) {
        if (err) *err = LastError();
        return d;
    }
    if (!KeepIfFolder(d.handle_, true, err)) return d;
    d.path_ = LongForm(wide);
    if (err) *err = {};
    return d;
}

Dir Dir::OpenChild(const char* name, bool followLink, Error* err) const {
    Dir d;
    const std::wstring wname = Wide(name);
    const ULONG options = FILE_DIRECTORY_FILE | kSyncBackup | (followLink ? 0 : FILE_OPEN_REPARSE_POINT);
    if (wname == L"..") {
        // NT names have no "..": the folder above is found from this one's path.
        const std::wstring up = ParentOf(path_);
        if (up.empty()) {
            if (err) *err = Error::System(ERROR_PATH_NOT_FOUND);
            return d;
        }
        d.handle_ = OpenPath(up, kFolderAccess,
                             FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT));
        if (d.handle_ == kNoHandle) {
            if (err) *err = LastError();
            return d;
        }
        if (!KeepIfFolder(d.handle_, followLink, err)) return d;
        d.path_ = up;
        if (err) *err = {};
        return d;
    }
    d.handle_ = OpenRelativeOwner(handle_, wname, kFolderAccess, options, err);
    if (d.handle_ == kNoHandle) {
        if (err && err->Code() == ERROR_DIRECTORY) *err = Error::System(ERROR_PATH_NOT_FOUND);
        return d;
    }
    if (!KeepIfFolder(d.handle_, followLink, err)) return d;
    d.path_ = wname.empty() ? path_ : Child(path_, wname);
    if (err) *err = {};
    return d;
}

Dir Dir::PassChild(const char* name, Error* err) const {
    Dir d;
    const std::wstring wname = Wide(name);
    constexpr ACCESS_MASK kPass = FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    if (wname == L"..") {
        const std::wstring up = ParentOf(path_);
        if (up.empty()) {
            if (err) *err = Error::System(ERROR_PATH_NOT_FOUND);
            return d;
        }
        d.handle_ = OpenPath(up, kPass, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, true);
        if (d.handle_ == kNoHandle) {
            if (err) *err = LastError();
            return d;
        }
        d.path_ = up;
    } else {
        d.handle_ = OpenRelativeOwner(handle_, wname, kPass, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | kSyncBackup,
                                      err, true);
        if (d.handle_ == kNoHandle) {
            if (err && err->Code() == ERROR_DIRECTORY) *err = Error::System(ERROR_PATH_NOT_FOUND);
            return d;
        }
        d.path_ = wname.empty() ? path_ : Child(path_, wname);
    }
    if (!KeepIfFolder(d.handle_, false, err)) return Dir();
    if (err) *err = {};
    return d;
}

Dir Dir::Listable(Error* err) const {
    Dir d;
    d.handle_ = OpenRelativeOwner(handle_, L"", kFolderAccess, FILE_DIRECTORY_FILE | kSyncBackup, err);
    if (d.handle_ == kNoHandle) return d;
    d.path_ = path_;
    if (err) *err = {};
    return d;
}

bool Dir::ReadLink(const char* name, std::string& target, FileInfo& info, Error* err) const {
    HandleGuard h(OpenRelativeOwner(handle_, Wide(name), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_OPEN_REPARSE_POINT | kSyncBackup, err, true));
    if (!h.ok() || !HandleInfo(h.h, true, info, err)) return false;
    if (info.kind != Kind::Link) {
        if (err) *err = Error::System(ERROR_NOT_A_REPARSE_POINT);
        return false;
    }
    // Both kinds of name surrogate keep a substitute name: a junction's is always a full NT path
    // (\??\C:\dir), a symbolic link's may also be relative to the link's folder.
    union {
        struct {
            ULONG tag;
            USHORT length, reserved;
            USHORT subOffset, subLength, printOffset, printLength;
            ULONG flags;  // symbolic links only
        } r;
        unsigned char bytes[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
    } data;
    DWORD got = 0;
    if (!::DeviceIoControl(h.h, FSCTL_GET_REPARSE_POINT, nullptr, 0, &data, sizeof data, &got, nullptr)) {
        if (err) *err = LastError();
        return false;
    }
    const bool symbolic = data.r.tag == IO_REPARSE_TAG_SYMLINK;
    if (!symbolic && data.r.tag != IO_REPARSE_TAG_MOUNT_POINT) {
        if (err) *err = Error::System(ERROR_NOT_A_REPARSE_POINT);
        return false;
    }
    const size_t header = symbolic ? 20 : 16;  // where the names start
    if (header + data.r.subOffset + data.r.subLength > got) {
        if (err) *err = Error::System(ERROR_INVALID_REPARSE_DATA);
        return false;
    }
    std::wstring sub(reinterpret_cast<const wchar_t*>(data.bytes + header + data.r.subOffset),
                     data.r.subLength / sizeof(wchar_t));
    if (sub.rfind(L"\\??\\", 0) == 0) sub[1] = L'\\';  // the NT form, \??\, as \\?\ for PathStart
    target = ToUtf8(sub);
    if (err) *err = {};
    return true;
}

Error Dir::MakeChild(const char* name) const {
    if (Inject(testing::Call::MakeFolder)) return LastError();
    Error e;
    HandleGuard h(LookRelative(handle_, Wide(name), FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_CREATE,
                               FILE_DIRECTORY_FILE | kSyncBackup, &e));
    return e.Code() == ERROR_FILE_EXISTS ? Error::System(ERROR_ALREADY_EXISTS) : e;
}

// A deletion here goes through a handle on the file itself, so the name cannot be swapped
// between the look and the removal: nothing needs to be taken aside.
Error Dir::RemoveIfStill(const char* name, const FileInfo& examined) const {
    Error e;
    HandleGuard h(LookRelative(handle_, Wide(name), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                               FILE_OPEN_REPARSE_POINT | kSyncBackup, &e));
    if (!h.ok()) return e;
    FileInfo now;
    if (!HandleInfo(h.h, false, now, &e)) return e;
    if (!now.SameFile(examined)) return Error::System(ERROR_FILE_NOT_FOUND);
    return Dispose(h.h);
}

bool IsAsideName(const char*) { return false; }

Error Dir::RemoveChild(const char* name, const FileInfo& examined) const {
    Error e;
    HandleGuard h(LookRelative(handle_, Wide(name), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                               FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | kSyncBackup, &e));
    if (!h.ok()) return e;
    FileInfo now;
    if (!HandleInfo(h.h, false, now, &e)) return e;
    if (now.kind != Kind::Folder || !now.SameFile(examined)) return Error::System(ERROR_FILE_NOT_FOUND);
    return Dispose(h.h);  // refused for a folder that is not empty
}

namespace {

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }
bool IsDrive(const std::wstring& p, size_t at) {
    return p.size() > at + 1 && p[at + 1] == L':' && ((p[at] >= L'A' && p[at] <= L'Z') || (p[at] >= L'a' && p[at] <= L'z'));
}

// How much of a path names where it starts: a drive's root (C:\), a share's (\\server\share\),
// either in the \\?\ form, a volume's (\\?\Volume{...}\), the current drive's root (\), or
// a drive's current folder (C:); 0 for a path below the current folder.
size_t StartOf(const std::wstring& p) {
    auto afterLevels = [&](size_t at, int levels) {
        for (; at < p.size(); ++at)
            if (IsSep(p[at]) && --levels == 0) return at + 1;
        return p.size();
    };
    if (p.rfind(L"\\\\?\\", 0) == 0 || p.rfind(L"\\\\.\\", 0) == 0) {
        if (p.compare(4, 4, L"UNC\\") == 0) return afterLevels(8, 2);
        if (IsDrive(p, 4)) return p.size() > 6 && IsSep(p[6]) ? 7 : 6;
        return afterLevels(4, 1);  // Volume{...}\ or another device
    }
    if (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1])) return afterLevels(2, 2);
    if (IsDrive(p, 0)) return p.size() > 2 && IsSep(p[2]) ? 3 : 2;
    if (!p.empty() && IsSep(p[0])) return 1;
    return {};
}

}  // namespace

Dir PathStart(const std::string& path, size_t& rest, Error* err) {
    Dir d;
    const std::wstring wide = ToWide(path);
    const size_t start = StartOf(wide);
    rest = ToUtf8(wide.substr(0, start)).size();
    const std::wstring full = LongForm(start == 0 ? std::wstring(L".") : wide.substr(0, start));
    d.handle_ = OpenPath(full, FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_FLAG_BACKUP_SEMANTICS, true);
    if (d.handle_ == kNoHandle) {
        if (err) *err = LastError();
        return d;
    }
    d.path_ = full;
    if (err) *err = {};
    return d;
}

bool IsRelative(const std::string& path) { return StartOf(ToWide(path)) == 0; }

bool Dir::Stream() {
    if (!stream_ && handle_ != kNoHandle) stream_ = new (std::nothrow) Listing();
    return stream_ != nullptr;
}

bool Dir::Next(Entry& e, Error* err) {
    if (err) *err = {};
    if (!Stream()) {
        if (err) *err = Error::System(handle_ == kNoHandle ? ERROR_INVALID_HANDLE : ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    Listing& l = *static_cast<Listing*>(stream_);
    for (;;) {
        if (!l.filled) {
            const FILE_INFO_BY_HANDLE_CLASS cls = l.started ? FileIdBothDirectoryInfo : FileIdBothDirectoryRestartInfo;
            l.started = true;
            if (!::GetFileInformationByHandleEx(handle_, cls, l.buf, Listing::kSize)) {
                const Error why = LastError();
                if (why.Code() != ERROR_NO_MORE_FILES) {
                    if (err) *err = why;
                    return false;
                }
                if (!l.seeking) return false;
                // The last entry delivered before the folder was closed is gone: go on after as
                // many entries instead.
                l.seeking = false;
                l.counting = true;
                l.started = false;
                continue;
            }
            l.filled = true;
            l.at = 0;
        }
        const auto* d = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(l.buf + l.at);
        if (d->NextEntryOffset == 0)
            l.filled = false;
        else
            l.at += d->NextEntryOffset;
        l.name = ToUtf8(std::wstring_view(d->FileName, d->FileNameLength / sizeof(wchar_t)));
        if (l.seeking || l.counting) {
            if (l.seeking && NameHash(l.name) == l.seekHash) l.seeking = false;
            if (l.counting && --l.seekCount <= 0) l.counting = false;
            continue;
        }
        FileInfo& info = l.info;
        info = FileInfo();
        // For a reparse point the listing gives its tag in place of the size of its extended attributes.
        const DWORD tag = d->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? d->EaSize : 0;
        FillCommon(info, d->FileAttributes, tag, d->LastAccessTime.QuadPart, d->LastWriteTime.QuadPart,
                   d->ChangeTime.QuadPart, d->EndOfFile.QuadPart);
        info.btime = FromFileTime(d->CreationTime.QuadPart);
        info.hasBirth = true;
        info.dev = Device();
        info.ino = static_cast<uint64_t>(d->FileId.QuadPart);
        ++l.delivered;
        l.lastHash = NameHash(l.name);
        e.name = l.name.c_str();
        e.kind = info.kind;
        e.info = &info;
        return true;
    }
}

// The place is the last name delivered (as a digest) and the count of entries: a re-listing
// goes on after that name, wherever entries before it have gone since, and only when the name
// itself is gone after as many entries as were delivered.
int64_t Dir::Place() const {
    const auto* l = static_cast<const Listing*>(stream_);
    if (!l || l->delivered == 0) return 0;
    return (static_cast<int64_t>(l->lastHash) << 32) | (l->delivered & 0xffffffff);
}

bool Dir::GoTo(int64_t place) {
    if (!Stream()) return false;
    Listing& l = *static_cast<Listing*>(stream_);
    l.filled = l.started = l.counting = false;
    l.seeking = place != 0;
    l.seekHash = static_cast<uint32_t>(place >> 32);
    l.seekCount = place & 0xffffffff;
    l.delivered = l.seekCount;
    return true;
}

bool Dir::Facts() const {
    BY_HANDLE_FILE_INFORMATION bh;
    if (!haveDev_ && handle_ != kNoHandle && ::GetFileInformationByHandle(handle_, &bh)) {
        dev_ = bh.dwVolumeSerialNumber;
        ino_ = (uint64_t{bh.nFileIndexHigh} << 32) | bh.nFileIndexLow;
        haveDev_ = true;
    }
    return haveDev_;
}

uint64_t Dir::Device() const {
    Facts();
    return dev_;
}

// Who may change a folder is an ACL's business here, which we do not read: every answer is
// "maybe", and every rename and delete goes through a handle on the examined file anyway.
bool Dir::OthersMayChange() const { return true; }

// What is made in a folder takes its inheritable ACL, as a copy by CopyFileW does.
bool Dir::GivesRights() const { return true; }

bool Dir::Info(FileInfo& out, Error* err) const { return HandleInfo(handle_, true, out, err); }

// The birth time comes with every look here: it is in the same record as the other times.
bool Dir::InfoAt(const char* name, bool followLink, FileInfo& out, Error* err, bool) const {
    const ULONG options = kSyncBackup | (followLink ? 0 : FILE_OPEN_REPARSE_POINT);
    HandleGuard h(OpenRelativeOwner(handle_, Wide(name), FILE_READ_ATTRIBUTES | SYNCHRONIZE, options, err, true));
    if (!h.ok()) return false;
    return HandleInfo(h.h, true, out, err);
}

// A root gets no mode here: the ACL the folder above hands down is what it has.
Dir Dir::MakeChildLike(const char* name, const Dir& like, Keep, Error* err, bool) const {
    Dir d;
    FileInfo src;
    if (!like.Info(src, err)) return d;
    if (Inject(testing::Call::MakeFolder)) {
        if (err) *err = LastError();
        return d;
    }
    // Made and opened in one step, so what we shape is what we made. It takes the ACL this
    // folder hands down, as a folder made by any other means here would.
    const std::wstring wname = Wide(name);
    d.handle_ = OpenRelative(handle_, wname, kFolderAccess | READ_CONTROL | FILE_WRITE_ATTRIBUTES, FILE_CREATE,
                             FILE_DIRECTORY_FILE | kSyncBackup, err);
    if (d.handle_ == kNoHandle) {
        if (err && err->Code() == ERROR_FILE_EXISTS) *err = Error::System(ERROR_ALREADY_EXISTS);
        return d;
    }
    const DWORD attrs = KeptAttributes(src.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (attrs != FILE_ATTRIBUTE_NORMAL) SetBasic(d.handle_, nullptr, attrs);
    d.path_ = Child(path_, wname);
    if (err) *err = {};
    return d;
}

// Adding a file is the right asked for: deleting one is the file's own DELETE right, which
// "Modify" grants on each file, while FILE_DELETE_CHILD on the folder comes only with full control.
bool Dir::Writable() const {
    HandleGuard h(LookRelative(handle_, L"", FILE_ADD_FILE | SYNCHRONIZE, FILE_OPEN,
                               FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr));
    return h.ok();
}

// Each copy that a move will delete the source of is flushed before it takes its name, so the
// batch is durable by then; where we may (an administrator may), the whole volume is flushed
// as well, which is what catches the folders' own entries.
Error Dir::SyncFileSystem() const {
    if (Inject(testing::Call::Sync)) return LastError();
    wchar_t mount[MAX_PATH + 1], volume[MAX_PATH + 1];
    if (path_.empty() || !::GetVolumePathNameW(path_.c_str(), mount, MAX_PATH) ||
        !::GetVolumeNameForVolumeMountPointW(mount, volume, MAX_PATH))
        return {};
    std::wstring v = volume;
    if (!v.empty() && v.back() == L'\\') v.pop_back();
    HandleGuard h(::CreateFileW(v.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr));
    if (!h.ok()) return {};
    if (::FlushFileBuffers(h.h)) return {};
    const Error e = LastError();
    return Unsupported(e) || e.Code() == ERROR_ACCESS_DENIED ? Error() : e;
}

bool InfoPath(const std::string& path, bool followLink, FileInfo& out, Error* err) {
    const std::wstring p = SystemPath(path);
    // The folder-exists test's own question first, on the text as given.
    const DWORD attrs = ::GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        if (err) *err = LastError();
        return false;
    }
    HandleGuard h(OpenPath(p, FILE_READ_ATTRIBUTES,
                           FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), true));
    if (h.ok()) return HandleInfo(h.h, true, out, err);
    const Error e = LastError();
    if (followLink && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (err) *err = e;  // the link's target cannot be reached
        return false;
    }
    // Seen but not opened (access denied): what the attributes tell, without an identity.
    out = FileInfo();
    FillCommon(out, attrs, attrs & FILE_ATTRIBUTE_REPARSE_POINT ? IO_REPARSE_TAG_SYMLINK : 0, 0, 0, 0, 0);
    if (err) *err = {};
    return true;
}

// Opened as the folder-exists test opens a link: read access, read sharing, backup semantics.
Error ProbeFolder(const std::string& path) {
    if (Inject(testing::Call::Open)) return LastError();
    HANDLE h = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    ::CloseHandle(h);
    return {};
}

Error MakeFolder(const std::string& path) {
    if (Inject(testing::Call::MakeFolder)) return LastError();
    return ::CreateDirectoryW(SystemPath(path).c_str(), nullptr) ? Error() : LastError();
}

}  // namespace os
