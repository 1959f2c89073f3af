// The operating-system layer on Windows, through the Unicode calls.
//
// Everything that acts on a file reaches it through the folder handle it was listed in: a
// child is opened with NtCreateFile relative to that handle, never by resolving a whole path
// again, and a delete or rename goes through a handle on the very file that was examined
// (SetFileInformationByHandle), opened without following a reparse point. So a name swapped for
// a junction while we look at it cannot send an action outside the tree, and trees deeper than
// MAX_PATH work without any path being built for them.
//
// Names are UTF-16 at the system's boundary and WTF-8 inside (Wtf8.h). Every call of a kind the
// test seam names (opens, data copies, writes, renames, deletes...) asks the fault hook first,
// at the same points as the POSIX layer, so tests can make ERROR_DISK_FULL or
// ERROR_NOT_SAME_DEVICE happen where the real system will not.
#include "os.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>
// The layer's own names, not the system's A/W macros.
#undef CopyFile
#undef DeleteFile
#undef MoveFile

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Wtf8.h"

#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif
#ifndef ERROR_STOPPED_ON_SYMLINK
#define ERROR_STOPPED_ON_SYMLINK 681L
#endif

namespace os {

namespace {

inline bool Inject(testing::Call c) {
    const testing::Fault f = testing::Asked(c);
    if (f == testing::Fault::None) return false;
    ::SetLastError(static_cast<DWORD>(testing::ErrorOf(f)));
    return true;
}

Error LastError() { return static_cast<Error>(::GetLastError()); }


struct HandleGuard {
    HANDLE h = INVALID_HANDLE_VALUE;
    HandleGuard() = default;
    explicit HandleGuard(HANDLE x) : h(x) {}
    ~HandleGuard() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE x = h;
        h = INVALID_HANDLE_VALUE;
        return x;
    }
};

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What a folder is opened with: listing, reaching children, its facts and its owner.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG kSyncBackup = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT;

// Opens name relative to the open folder (or file, for a stream) `root`; an empty name opens
// root itself again, with other rights. INVALID_HANDLE_VALUE and *err on failure. Opens made
// only to look (facts, a check before a delete) are not the seam's Open: the POSIX layer looks
// without opening.
HANDLE LookRelative(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG disposition, ULONG options,
                    Error* err, ULONG share = kShareAll) {
    if (name.size() > 32767) {
        if (err) *err = ERROR_FILENAME_EXCED_RANGE;
        return INVALID_HANDLE_VALUE;
    }
    UNICODE_STRING us;
    us.Buffer = const_cast<PWSTR>(name.data());
    us.Length = us.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK io = {};
    HANDLE h = nullptr;
    const NTSTATUS st = ::NtCreateFile(&h, access, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                       disposition, options, nullptr, 0);
    if (st < 0) {
        if (err) *err = static_cast<Error>(::RtlNtStatusToDosError(st));
        return INVALID_HANDLE_VALUE;
    }
    if (err) *err = 0;
    return h;
}

HANDLE OpenRelative(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG disposition, ULONG options,
                    Error* err, ULONG share = kShareAll) {
    if (Inject(testing::Call::Open)) {
        if (err) *err = LastError();
        return INVALID_HANDLE_VALUE;
    }
    return LookRelative(root, name, access, disposition, options, err, share);
}

// What a source is opened with while it is read for a copy, or just before its deletion: no one
// may write to it meanwhile, and a file someone has open for writing cannot be opened so
// (kInUse). Delete sharing lets the run's own deletion through. A runner that may have no such
// use of the file (the seam's Lease) shares everything, and the file's facts are all it checks.
ULONG SourceShare() {
    return Inject(testing::Call::Lease) ? kShareAll : FILE_SHARE_READ | FILE_SHARE_DELETE;
}

Error InUseIfShared(Error e) { return e == ERROR_SHARING_VIOLATION ? kInUse : e; }

// The same with READ_CONTROL asked for first, so that the owner can be read; where it is
// refused, without it (the owner then stays unknown, which trusts no one).
HANDLE OpenRelativeOwner(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG options, Error* err,
                         bool look = false) {
    auto open = look ? LookRelative : OpenRelative;
    Error e = 0;
    HANDLE h = open(root, name, access | READ_CONTROL, FILE_OPEN, options, &e, kShareAll);
    if (h == INVALID_HANDLE_VALUE && e == ERROR_ACCESS_DENIED)
        h = open(root, name, access, FILE_OPEN, options, &e, kShareAll);
    if (err) *err = e;
    return h;
}

HANDLE OpenPath(const std::wstring& path, DWORD access, DWORD flags, bool look = false) {
    if (!look && Inject(testing::Call::Open)) return INVALID_HANDLE_VALUE;
    HANDLE h = ::CreateFileW(path.c_str(), access | READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
        h = ::CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    return h;
}

Timestamp FromFileTime(int64_t ft) {
    const int64_t t = ft - INT64_C(116444736000000000);
    int64_t sec = t / 10000000, rem = t % 10000000;
    if (rem < 0) {
        rem += 10000000;
        --sec;
    }
    return {sec, static_cast<int32_t>(rem * 100)};
}

// Reparse points that are sockets or WSL's FIFOs and device nodes: not files to age out.
bool SpecialTag(DWORD tag) { return tag == IO_REPARSE_TAG_AF_UNIX || (tag >= 0x80000024 && tag <= 0x80000026); }

// Only name surrogates (symbolic links, junctions, mount points) lead elsewhere; other reparse
// points (cloud placeholders, deduplicated files) are the file or folder they look like.
Kind KindOf(DWORD attrs, DWORD tag) {
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
        // No tag is no answer (Wine lists Unix links so): judged as a link, not entered as a folder.
        if (tag == 0 || IsReparseTagNameSurrogate(tag)) return Kind::Link;
        if (SpecialTag(tag)) return Kind::Special;
    }
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return Kind::Folder;
    if (attrs & FILE_ATTRIBUTE_DEVICE) return Kind::Special;
    return Kind::File;
}

void FillCommon(FileInfo& out, DWORD attrs, DWORD tag, int64_t atime, int64_t mtime, int64_t ctime, int64_t size) {
    out.kind = KindOf(attrs, tag);
    out.link = out.kind != Kind::Link          ? LinkKind::None
               : tag == IO_REPARSE_TAG_MOUNT_POINT ? LinkKind::Junction
                                                   : LinkKind::Symbolic;
    out.attributes = attrs;
    // The POSIX reading of the same facts, for what only looks at the bits.
    out.mode = (attrs & FILE_ATTRIBUTE_READONLY ? 0444u : 0666u) | (out.kind == Kind::Folder ? 0111u : 0u);
    out.size = out.kind == Kind::File ? size : 0;
    out.atime = FromFileTime(atime);
    out.mtime = FromFileTime(mtime);
    out.ctime = FromFileTime(ctime);
}

// A 64-bit digest of a security identifier (FNV-1a), never 0, which stands for "unknown".
Owner DigestOf(PSID sid) {
    if (!sid || !::IsValidSid(sid)) return {};
    const auto* p = static_cast<const unsigned char*>(sid);
    uint64_t h = 0xcbf29ce484222325ull;
    for (DWORD i = 0, n = ::GetLengthSid(sid); i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return {h ? h : 1};
}

Owner OwnerOf(HANDLE h) {
    PSID sid = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr, nullptr, nullptr, &sd) !=
        ERROR_SUCCESS)
        return {};
    const Owner o = DigestOf(sid);
    ::LocalFree(sd);
    return o;
}

// A junction whose target is a volume rather than a folder is a mount point.
bool IsVolumeMount(HANDLE h) {
    union {
        struct {
            ULONG tag;
            USHORT length, reserved;
            USHORT subOffset, subLength, printOffset, printLength;
            WCHAR path[1];
        } r;
        unsigned char bytes[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
    } data;
    DWORD got = 0;
    if (!::DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, &data, sizeof data, &got, nullptr)) return false;
    const std::wstring_view sub(data.r.path + data.r.subOffset / sizeof(WCHAR), data.r.subLength / sizeof(WCHAR));
    return sub.substr(0, 11) == L"\\??\\Volume{";
}

// The facts of an open file or folder; its owner only for a folder or link and when asked.
bool HandleInfo(HANDLE h, bool wantOwner, FileInfo& out, Error* err) {
    BY_HANDLE_FILE_INFORMATION bh;
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandle(h, &bh) ||
        !::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        if (err) *err = LastError();
        return false;
    }
    DWORD tag = 0;
    FILE_ATTRIBUTE_TAG_INFO ti;
    if ((bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &ti, sizeof ti))
        tag = ti.ReparseTag;
    out = FileInfo();
    FillCommon(out, bh.dwFileAttributes, tag, basic.LastAccessTime.QuadPart, basic.LastWriteTime.QuadPart,
               basic.ChangeTime.QuadPart,
               static_cast<int64_t>((uint64_t{bh.nFileSizeHigh} << 32) | bh.nFileSizeLow));
    out.btime = FromFileTime(basic.CreationTime.QuadPart);
    out.hasBirth = true;
    out.dev = bh.dwVolumeSerialNumber;
    out.ino = (uint64_t{bh.nFileIndexHigh} << 32) | bh.nFileIndexLow;
    if (out.link == LinkKind::Junction && IsVolumeMount(h)) out.link = LinkKind::MountPoint;
    if (wantOwner && (out.kind == Kind::Folder || out.kind == Kind::Link)) out.owner = OwnerOf(h);
    return true;
}

// A name from above, for a relative open: "." is the folder itself, which NT names as no name
// at all. An empty or over-long name is refused by the system itself.
std::wstring Wide(const char* name) {
    const std::string_view n = name ? std::string_view(name) : std::string_view();
    return n == "." ? std::wstring() : ToWide(n);
}

// The full \\?\ form of a path: made absolute and its "." and ".." resolved by the system's
// own rules (which also turn "/" into "\"), then prefixed. Already prefixed texts and device
// paths are left as they are; a text the system cannot make full stays unchanged.
std::wstring LongForm(const std::wstring& text) {
    if (text.rfind(L"\\\\?\\", 0) == 0 || text.rfind(L"\\\\.\\", 0) == 0 || text.rfind(L"\\??\\", 0) == 0)
        return text;
    std::wstring full(text.size() + MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return text;
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n + 1);
    }
    if (full.rfind(L"\\\\.\\", 0) == 0 || full.rfind(L"\\\\?\\", 0) == 0) return full;  // a device: NUL, COM1
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Below this length every call takes a path as it stands (CreateDirectoryW's limit is the
// lowest: MAX_PATH less room for an 8.3 name).
constexpr size_t kShortPath = MAX_PATH - 12;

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

Error CheckTarget(const Dir& to, const char* name, const FileInfo& src) {
    FileInfo there;
    Error err = 0;
    if (!to.InfoAt(name, false, there, &err)) return IsNotFound(err) ? 0 : err;
    return RefusalError(TargetRule(there, src));
}

std::wstring Child(const std::wstring& parent, const std::wstring& name) {
    if (parent.empty()) return {};
    return parent.back() == L'\\' ? parent + name : parent + L'\\' + name;
}

Error RenameWith(HANDLE h, HANDLE dir, const std::wstring& name, bool replace) {
    std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* ri = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    ri->ReplaceIfExists = replace;
    ri->RootDirectory = dir;
    ri->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(ri->FileName, name.data(), ri->FileNameLength);
    return ::SetFileInformationByHandle(h, FileRenameInfo, ri, static_cast<DWORD>(buf.size())) ? 0 : LastError();
}

// Gives the open file h the name `name` in the open folder dir. Windows takes the folder's
// handle; where a system does not (Wine 8), the folder's name as its handle tells it now.
// `call` is the seam's name for it: Rename for a move, Link for a copy taking its name.
Error RenameTo(HANDLE h, HANDLE dir, const std::wstring& name, bool replace, testing::Call call) {
    if (Inject(call)) return LastError();
    const Error e = RenameWith(h, dir, name, replace);
    if (e != ERROR_INVALID_PARAMETER) return e;
    // The folder's name as the system knows it now, in its own form, as long as it is.
    std::vector<unsigned char> buf(sizeof(UNICODE_STRING) + 65536);
    ULONG len = 0;
    if (::NtQueryObject(dir, static_cast<OBJECT_INFORMATION_CLASS>(1), buf.data(), static_cast<ULONG>(buf.size()),
                        &len) < 0)  // ObjectNameInformation
        return e;
    const auto* us = reinterpret_cast<const UNICODE_STRING*>(buf.data());
    const std::wstring path(us->Buffer, us->Length / sizeof(wchar_t));
    return RenameWith(h, nullptr, Child(path, name), replace);
}

Error Dispose(HANDLE h) {
    if (Inject(testing::Call::Unlink)) return LastError();
    FILE_DISPOSITION_INFO d = {TRUE};
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d) ? 0 : LastError();
}

// The attributes a copy keeps and may be given; 0 asks for none to change, so NORMAL for none.
DWORD KeptAttributes(DWORD attrs) {
    attrs &= FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    return attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
}

Error SetBasic(HANDLE h, const FileInfo* times, DWORD attrs) {
    FILE_BASIC_INFO b = {};
    if (times) {
        b.LastAccessTime.QuadPart = ToFileTime(times->atime);
        b.LastWriteTime.QuadPart = ToFileTime(times->mtime);
    }
    b.FileAttributes = attrs;
    if (Inject(testing::Call::SetAttr)) return LastError();
    return ::SetFileInformationByHandle(h, FileBasicInfo, &b, sizeof b) ? 0 : LastError();
}

// Copies from both handles' positions on, `limit` bytes or to the end of the source.
Error CopyStream(HANDLE in, HANDLE out, std::vector<char>& buf, int64_t limit = INT64_MAX) {
    while (limit > 0) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<int64_t>(limit, static_cast<int64_t>(buf.size())));
        if (Inject(testing::Call::CopyData) || !::ReadFile(in, buf.data(), want, &n, nullptr)) return LastError();
        if (n == 0) return 0;
        limit -= n;
        for (DWORD done = 0; done < n;) {
            DWORD w = 0;
            if (Inject(testing::Call::Write) || !::WriteFile(out, buf.data() + done, n - done, &w, nullptr))
                return LastError();
            done += w;
        }
    }
    return 0;
}

// Copies a sparse file's data and leaves its holes unwritten, so that a 1 TiB file holding
// 4 KiB (anyone may make one) costs 4 KiB at the destination, not a full disk. False in
// *copied where the target cannot be sparse or the source will not tell its ranges: then the
// caller copies it whole, from the start.
Error CopySparse(HANDLE in, HANDLE out, int64_t size, std::vector<char>& buf, bool& copied) {
    copied = false;
    DWORD got = 0;
    if (!::DeviceIoControl(out, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr)) return 0;
    std::vector<FILE_ALLOCATED_RANGE_BUFFER> ranges(256);
    FILE_ALLOCATED_RANGE_BUFFER ask = {};
    ask.Length.QuadPart = size;
    for (bool more = true; more && ask.Length.QuadPart > 0;) {
        more = !::DeviceIoControl(in, FSCTL_QUERY_ALLOCATED_RANGES, &ask, sizeof ask, ranges.data(),
                                  static_cast<DWORD>(ranges.size() * sizeof ranges[0]), &got, nullptr);
        if (more && ::GetLastError() != ERROR_MORE_DATA) {
            if (ask.FileOffset.QuadPart != 0) return LastError();  // some data copied already
            return 0;
        }
        const size_t n = got / sizeof ranges[0];
        if (more && n == 0) return ERROR_MORE_DATA;
        for (size_t i = 0; i < n; ++i) {
            const int64_t at = ranges[i].FileOffset.QuadPart;
            if (!::SetFilePointerEx(in, ranges[i].FileOffset, nullptr, FILE_BEGIN) ||
                !::SetFilePointerEx(out, ranges[i].FileOffset, nullptr, FILE_BEGIN))
                return LastError();
            if (Error e = CopyStream(in, out, buf, ranges[i].Length.QuadPart)) return e;
            const int64_t end = at + ranges[i].Length.QuadPart;
            ask.Length.QuadPart -= end - ask.FileOffset.QuadPart;
            ask.FileOffset.QuadPart = end;
        }
    }
    FILE_END_OF_FILE_INFO eof;
    eof.EndOfFile.QuadPart = size;
    if (!::SetFileInformationByHandle(out, FileEndOfFileInfo, &eof, sizeof eof)) return LastError();
    copied = true;
    return 0;
}

bool Unsupported(Error e) {
    return e == ERROR_INVALID_PARAMETER || e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION ||
           e == ERROR_INVALID_NAME || e == ERROR_CALL_NOT_IMPLEMENTED;
}

// Copies the alternate data streams, as CopyFileW does. A target that cannot hold them (FAT)
// drops them, and says so in lost.
Error CopyAlternateStreams(HANDLE in, HANDLE out, std::vector<char>& buf, unsigned& lost) {
    std::vector<unsigned char> list(16 * 1024);
    while (!::GetFileInformationByHandleEx(in, FileStreamInfo, list.data(), static_cast<DWORD>(list.size()))) {
        const Error e = LastError();
        if (e == ERROR_MORE_DATA && list.size() < (1u << 22)) {
            list.resize(list.size() * 4);
            continue;
        }
        return e == ERROR_HANDLE_EOF || Unsupported(e) ? 0 : e;  // no streams, or none to have
    }
    for (size_t at = 0;;) {
        const auto* s = reinterpret_cast<const FILE_STREAM_INFO*>(list.data() + at);
        const std::wstring name(s->StreamName, s->StreamNameLength / sizeof(wchar_t));
        if (name != L"::$DATA") {
            Error e = 0;
            HandleGuard from(LookRelative(in, name, FILE_GENERIC_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, &e));
            if (!from.ok()) return e;
            HandleGuard to(LookRelative(out, name, FILE_GENERIC_WRITE, FILE_OVERWRITE_IF, FILE_SYNCHRONOUS_IO_NONALERT, &e));
            if (!to.ok() && !Unsupported(e)) return e;
            if (!to.ok()) lost |= kLostAttribute;
            if (to.ok())
                if (Error c = CopyStream(from.h, to.h, buf)) return c;
        }
        if (s->NextEntryOffset == 0) return 0;
        at += s->NextEntryOffset;
    }
}

// A name for a temporary file that cannot be mistaken for a user's file.
std::wstring TempName() {
    static std::atomic<unsigned> counter{0};
    wchar_t text[64];
    std::swprintf(text, 64, L".kolvex-%lu-%u.tmp", ::GetCurrentProcessId(), ++counter);
    return text;
}

}  // namespace

// Exactly the reasons that mean "not found or unreachable" for the folder-exists test.
bool IsNotFound(Error e) {
    switch (e) {
    case kNotFollowed:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return true;
    default:
        return false;
    }
}

bool IsCrossDevice(Error e) { return e == ERROR_NOT_SAME_DEVICE; }
bool IsAlreadyThere(Error e) { return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS; }
bool IsOutOfHandles(Error e) { return e == ERROR_TOO_MANY_OPEN_FILES || e == ERROR_NO_SYSTEM_RESOURCES; }

std::string ErrorText(Error e) {
    if (e < 0) return ConditionText(e);
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
        static_cast<DWORD>(e), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0,
        nullptr);
    std::wstring w = n && text ? std::wstring(text, n) : std::wstring();
    if (text) ::LocalFree(text);
    // The system's texts end in a full stop and a line break; a record's reasons do not.
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.pop_back();
    if (!w.empty() && w.back() == L'.') w.pop_back();
    if (w.empty()) return "error " + std::to_string(static_cast<unsigned long>(static_cast<DWORD>(e)));
    return ToUtf8(w);
}

std::string LocalTimeText() {
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    TIME_ZONE_INFORMATION tz;
    const DWORD id = ::GetTimeZoneInformation(&tz);
    long bias = tz.Bias + (id == TIME_ZONE_ID_DAYLIGHT ? tz.DaylightBias : id == TIME_ZONE_ID_STANDARD ? tz.StandardBias : 0);
    if (id == TIME_ZONE_ID_INVALID) bias = 0;
    const long offset = -bias;
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, offset < 0 ? '-' : '+', (offset < 0 ? -offset : offset) / 60,
                  (offset < 0 ? -offset : offset) % 60);
    return text;
}

bool FileInfo::WriteProtected() const { return (attributes & FILE_ATTRIBUTE_READONLY) != 0; }
bool FileInfo::Hidden() const { return (attributes & FILE_ATTRIBUTE_HIDDEN) != 0; }

std::wstring SystemPath(const std::string& path) {
    const std::wstring wide = ToWide(path);
    return wide.size() < kShortPath ? wide : LongForm(wide);
}

namespace {

// The accounts the layer knows by name: who runs us, the owner its token gives what it makes
// (the Administrators group for an elevated administrator), and the system's own.
struct Account {
    Owner owner;
    std::string name;
    bool runner;   // the runner, or the owner of what the runner makes
};

std::string NameOf(PSID sid) {
    wchar_t name[256], domain[256];
    DWORD n = 256, d = 256;
    SID_NAME_USE use;
    if (!::LookupAccountSidW(nullptr, sid, name, &n, domain, &d, &use)) return "another user";
    return ToUtf8(std::wstring_view(name, n));
}

const std::vector<Account>& Accounts() {
    static const std::vector<Account> accounts = [] {
        std::vector<Account> a;
        HANDLE token = nullptr;
        if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
            for (TOKEN_INFORMATION_CLASS cls : {TokenUser, TokenOwner}) {
                std::vector<unsigned char> buf(256);
                DWORD len = 0;
                if (!::GetTokenInformation(token, cls, buf.data(), static_cast<DWORD>(buf.size()), &len) &&
                    ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
                    buf.resize(len);
                    if (!::GetTokenInformation(token, cls, buf.data(), len, &len)) continue;
                }
                PSID sid = cls == TokenUser ? reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid
                                            : reinterpret_cast<TOKEN_OWNER*>(buf.data())->Owner;
                a.push_back({DigestOf(sid), NameOf(sid), true});
            }
            ::CloseHandle(token);
        }
        for (WELL_KNOWN_SID_TYPE type : {WinBuiltinAdministratorsSid, WinLocalSystemSid}) {
            unsigned char sid[SECURITY_MAX_SID_SIZE];
            DWORD size = sizeof sid;
            if (::CreateWellKnownSid(type, nullptr, sid, &size)) a.push_back({DigestOf(sid), NameOf(sid), false});
        }
        PSID installer = nullptr;
        if (::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &installer)) {
            a.push_back({DigestOf(installer), "TrustedInstaller", false});
            ::LocalFree(installer);
        }
        return a;
    }();
    return accounts;
}

}  // namespace

bool IsTrusted(Owner o) {
    if (o.id == 0) return false;
    for (const Account& a : Accounts())
        if (a.owner == o) return true;
    return false;
}

bool IsRunner(Owner o) {
    if (o.id == 0) return false;
    for (const Account& a : Accounts())
        if (a.runner && a.owner == o) return true;
    return false;
}

// A copy here does not keep its source's owner: it belongs to whoever the token makes files for.
bool OwnsCopies(Owner o) { return IsRunner(o); }

// Owners are kept as digests: only the accounts the layer knows have a name.
std::string OwnerName(Owner o) {
    for (const Account& a : Accounts())
        if (a.owner == o) return a.name;
    return "another user";
}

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
        if (err) *err = ERROR_PATH_NOT_FOUND;
    } else if (!mayBeLink && (bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
               ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &ti, sizeof ti) &&
               IsReparseTagNameSurrogate(ti.ReparseTag)) {
        if (err) *err = ERROR_STOPPED_ON_SYMLINK;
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
    if (err) *err = 0;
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
            if (err) *err = ERROR_PATH_NOT_FOUND;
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
        if (err) *err = 0;
        return d;
    }
    d.handle_ = OpenRelativeOwner(handle_, wname, kFolderAccess, options, err);
    if (d.handle_ == kNoHandle) {
        if (err && *err == ERROR_DIRECTORY) *err = ERROR_PATH_NOT_FOUND;
        return d;
    }
    if (!KeepIfFolder(d.handle_, followLink, err)) return d;
    d.path_ = wname.empty() ? path_ : Child(path_, wname);
    if (err) *err = 0;
    return d;
}

Dir Dir::PassChild(const char* name, Error* err) const {
    Dir d;
    const std::wstring wname = Wide(name);
    constexpr ACCESS_MASK kPass = FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    if (wname == L"..") {
        const std::wstring up = ParentOf(path_);
        if (up.empty()) {
            if (err) *err = ERROR_PATH_NOT_FOUND;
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
            if (err && *err == ERROR_DIRECTORY) *err = ERROR_PATH_NOT_FOUND;
            return d;
        }
        d.path_ = wname.empty() ? path_ : Child(path_, wname);
    }
    if (!KeepIfFolder(d.handle_, false, err)) return Dir();
    if (err) *err = 0;
    return d;
}

Dir Dir::Listable(Error* err) const {
    Dir d;
    d.handle_ = OpenRelativeOwner(handle_, L"", kFolderAccess, FILE_DIRECTORY_FILE | kSyncBackup, err);
    if (d.handle_ == kNoHandle) return d;
    d.path_ = path_;
    if (err) *err = 0;
    return d;
}

bool Dir::ReadLink(const char* name, std::string& target, FileInfo& info, Error* err) const {
    HandleGuard h(OpenRelativeOwner(handle_, Wide(name), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_OPEN_REPARSE_POINT | kSyncBackup, err, true));
    if (!h.ok() || !HandleInfo(h.h, true, info, err)) return false;
    if (info.kind != Kind::Link) {
        if (err) *err = ERROR_NOT_A_REPARSE_POINT;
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
        if (err) *err = ERROR_NOT_A_REPARSE_POINT;
        return false;
    }
    const size_t header = symbolic ? 20 : 16;  // where the names start
    if (header + data.r.subOffset + data.r.subLength > got) {
        if (err) *err = ERROR_INVALID_REPARSE_DATA;
        return false;
    }
    std::wstring sub(reinterpret_cast<const wchar_t*>(data.bytes + header + data.r.subOffset),
                     data.r.subLength / sizeof(wchar_t));
    if (sub.rfind(L"\\??\\", 0) == 0) sub[1] = L'\\';  // the NT form, \??\, as \\?\ for PathStart
    target = ToUtf8(sub);
    if (err) *err = 0;
    return true;
}

Error Dir::MakeChild(const char* name) const {
    if (Inject(testing::Call::MakeFolder)) return LastError();
    Error e = 0;
    HandleGuard h(LookRelative(handle_, Wide(name), FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_CREATE,
                               FILE_DIRECTORY_FILE | kSyncBackup, &e));
    return e == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : e;
}

// A deletion here goes through a handle on the file itself, so the name cannot be swapped
// between the look and the removal: nothing needs to be taken aside.
Error Dir::RemoveIfStill(const char* name, const FileInfo& examined) const {
    Error e = 0;
    HandleGuard h(LookRelative(handle_, Wide(name), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                               FILE_OPEN_REPARSE_POINT | kSyncBackup, &e));
    if (!h.ok()) return e;
    FileInfo now;
    if (!HandleInfo(h.h, false, now, &e)) return e;
    if (!now.SameFile(examined)) return ERROR_FILE_NOT_FOUND;
    return Dispose(h.h);
}

bool IsAsideName(const char*) { return false; }

Error Dir::RemoveChild(const char* name, const FileInfo& examined) const {
    Error e = 0;
    HandleGuard h(LookRelative(handle_, Wide(name), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                               FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | kSyncBackup, &e));
    if (!h.ok()) return e;
    FileInfo now;
    if (!HandleInfo(h.h, false, now, &e)) return e;
    if (now.kind != Kind::Folder || !now.SameFile(examined)) return ERROR_FILE_NOT_FOUND;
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
    return 0;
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
    if (err) *err = 0;
    return d;
}

bool IsRelative(const std::string& path) { return StartOf(ToWide(path)) == 0; }

bool Dir::Stream() {
    if (!stream_ && handle_ != kNoHandle) stream_ = new (std::nothrow) Listing();
    return stream_ != nullptr;
}

bool Dir::Next(Entry& e, Error* err) {
    if (err) *err = 0;
    if (!Stream()) {
        if (err) *err = handle_ == kNoHandle ? ERROR_INVALID_HANDLE : ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    Listing& l = *static_cast<Listing*>(stream_);
    for (;;) {
        if (!l.filled) {
            const FILE_INFO_BY_HANDLE_CLASS cls = l.started ? FileIdBothDirectoryInfo : FileIdBothDirectoryRestartInfo;
            l.started = true;
            if (!::GetFileInformationByHandleEx(handle_, cls, l.buf, Listing::kSize)) {
                const Error why = LastError();
                if (why != ERROR_NO_MORE_FILES) {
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
        if (err && *err == ERROR_FILE_EXISTS) *err = ERROR_ALREADY_EXISTS;
        return d;
    }
    const DWORD attrs = KeptAttributes(src.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (attrs != FILE_ATTRIBUTE_NORMAL) SetBasic(d.handle_, nullptr, attrs);
    d.path_ = Child(path_, wname);
    if (err) *err = 0;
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
        return 0;
    std::wstring v = volume;
    if (!v.empty() && v.back() == L'\\') v.pop_back();
    HandleGuard h(::CreateFileW(v.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                0, nullptr));
    if (!h.ok()) return 0;
    if (::FlushFileBuffers(h.h)) return 0;
    const Error e = LastError();
    return Unsupported(e) || e == ERROR_ACCESS_DENIED ? 0 : e;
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
    if (err) *err = 0;
    return true;
}

// Opened as the folder-exists test opens a link: read access, read sharing, backup semantics.
Error ProbeFolder(const std::string& path) {
    if (Inject(testing::Call::Open)) return LastError();
    HANDLE h = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    ::CloseHandle(h);
    return 0;
}

Error MakeFolder(const std::string& path) {
    if (Inject(testing::Call::MakeFolder)) return LastError();
    return ::CreateDirectoryW(SystemPath(path).c_str(), nullptr) ? 0 : LastError();
}

// Deletes through a handle on the file itself, opened without following a reparse point, and
// only while it is the file examined and not changed since: a file renamed in its place, or
// written to, is not ours to delete.
Error DeleteFile(const Dir& dir, const char* name, const FileInfo& info) {
    if (!MayDelete(info)) return ERROR_ACCESS_DENIED;
    Error e = 0;
    HandleGuard h(LookRelative(dir.Handle(), Wide(name), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                               FILE_OPEN_REPARSE_POINT | kSyncBackup, &e));
    if (!h.ok()) return e;
    FileInfo now;
    if (!HandleInfo(h.h, false, now, &e)) return e;
    if (now.kind == Kind::Folder) return ERROR_DIRECTORY_NOT_SUPPORTED;
    if (!now.SameFile(info) || now.ctime.sec != info.ctime.sec || now.ctime.nsec != info.ctime.nsec)
        return kSourceChanged;
    // Tested here and not left to the system: Wine, run as root, deletes read-only files.
    if (!MayDelete(now)) return ERROR_ACCESS_DENIED;
    return Dispose(h.h);
}

Error DeleteCopied(const Dir& dir, const char* name, const FileInfo& expected, FileInfo* after) {
    if (!MayDelete(expected)) return ERROR_ACCESS_DENIED;
    Error e = 0;
    HandleGuard h(LookRelative(dir.Handle(), Wide(name), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                               FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | kSyncBackup, &e, SourceShare()));
    if (!h.ok()) return InUseIfShared(e);
    FileInfo now;
    if (!HandleInfo(h.h, false, now, &e)) return e;
    if (!now.Unchanged(expected)) return kSourceChanged;
    if (!MayDelete(now)) return ERROR_ACCESS_DENIED;
    if (after) *after = now;
    return Dispose(h.h);
}

Error CopyFile(const Dir& from, const char* name, const FileInfo& src, const Dir& to, Keep keep, unsigned* lostOut,
               FileInfo* made) {
    if (src.kind != Kind::File) return ERROR_INVALID_PARAMETER;
    Error e = 0;
    // No one writes to it while it is read: a file being written could be copied torn or empty.
    const ULONG share = SourceShare();
    HandleGuard in(OpenRelative(from.Handle(), Wide(name), FILE_GENERIC_READ, FILE_OPEN,
                                FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SEQUENTIAL_ONLY | kSyncBackup,
                                &e, share));
    if (!in.ok()) return InUseIfShared(e);
    FileInfo now;
    if (!HandleInfo(in.h, false, now, &e)) return e;
    if (now.kind != Kind::File || !now.SameFile(src)) return ERROR_INVALID_PARAMETER;
    if (now.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A file whose data its file system's filter gives (deduplicated, a cloud placeholder):
        // read past the filter it would copy as a stub. Opened again through it, and checked.
        ::CloseHandle(in.release());
        HandleGuard through(OpenRelative(from.Handle(), Wide(name), FILE_GENERIC_READ, FILE_OPEN,
                                         FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY | kSyncBackup, &e, share));
        if (!through.ok()) return InUseIfShared(e);
        if (!HandleInfo(through.h, false, now, &e)) return e;
        if (!now.SameFile(src)) return ERROR_INVALID_PARAMETER;
        in.h = through.release();
    }
    // Tested first so that a refused copy leaves no trace; the system would not refuse a
    // read-only or hidden target for Wine run as root, and a copy onto the file itself would
    // destroy it.
    if (Error r = CheckTarget(to, name, src)) return r;

    const std::wstring wname = Wide(name);
    std::wstring temp;
    HandleGuard out;
    do {
        temp = TempName();
        out.h = OpenRelative(to.Handle(), temp, FILE_GENERIC_WRITE | DELETE, FILE_CREATE,
                             FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY | kSyncBackup, &e);
    } while (!out.ok() && e == ERROR_FILE_EXISTS);
    if (!out.ok()) return e;
    auto fail = [&](Error why) {
        SetBasic(out.h, nullptr, FILE_ATTRIBUTE_NORMAL);  // a read-only file would not go
        Dispose(out.h);
        return why;
    };

    unsigned lost = 0;
    std::vector<char> buf(1 << 20);
    bool sparse = false;
    if (now.attributes & FILE_ATTRIBUTE_SPARSE_FILE)
        if (Error c = CopySparse(in.h, out.h, now.size, buf, sparse)) return fail(c);
    if (!sparse)
        if (Error c = CopyStream(in.h, out.h, buf)) return fail(c);
    if (Error c = CopyAlternateStreams(in.h, out.h, buf, lost)) return fail(c);
    if (Error c = SetBasic(out.h, &src, KeptAttributes(now.attributes))) return fail(c);
    // A move deletes the source after this: its copy must be on stable storage first.
    // (The seam's Sync is the batch's flush, SyncFileSystem, which this stands in for.)
    if (keep == Keep::Move && !::FlushFileBuffers(out.h)) return fail(LastError());

    // The last look before the copy takes a name: a source written to meanwhile (a torn copy,
    // old start and new end) must not replace a good target.
    if (!HandleInfo(in.h, false, now, &e)) return fail(e);
    if (!now.Unchanged(src)) return fail(kSourceChanged);
    if (made && !HandleInfo(out.h, false, *made, &e)) return fail(e);
    if (Error r = CheckTarget(to, name, src)) return fail(r);
    if (Error r = RenameTo(out.h, to.Handle(), wname, true, testing::Call::Link)) return fail(r);
    if (lostOut) *lostOut = lost;
    if (Inject(testing::Call::Close)) {
        ::CloseHandle(out.release());
        return LastError();
    }
    return 0;
}

Error TargetRefusal(const Dir& to, const char* name, const FileInfo& src) { return CheckTarget(to, name, src); }

// The listing does not tell how many names a file has (every FileInfo from it says 0), so the
// walk never asks for a link here: each name of a file is copied as a file of its own.
Error LinkFile(const Dir&, const char*, const FileInfo&, const Dir&, const char*, const FileInfo&) {
    return ERROR_NOT_SUPPORTED;
}

// A rename of the examined file through a handle on it. A read-only file is not moved by
// rename, though Windows would rename it: the copy and delete this stands for would leave it.
Error MoveFile(const Dir& from, const char* name, const FileInfo& src, const Dir& to) {
    if (src.kind != Kind::File) return ERROR_INVALID_PARAMETER;
    if (!MayDelete(src)) return ERROR_ACCESS_DENIED;
    // A rename onto itself would answer success and move nothing.
    if (from.SameFolder(to)) return kTargetItself;
    if (from.Device() != to.Device()) return ERROR_NOT_SAME_DEVICE;
    Error e = 0;
    HandleGuard h(OpenRelative(from.Handle(), Wide(name), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                               FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | kSyncBackup, &e));
    if (!h.ok()) return e;
    FileInfo now;
    if (!HandleInfo(h.h, false, now, &e)) return e;
    if (now.kind != Kind::File || !now.SameFile(src)) return ERROR_INVALID_PARAMETER;
    if (!MayDelete(now)) return ERROR_ACCESS_DENIED;
    const std::wstring wname = Wide(name);
    FileInfo there;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Error why = 0;
        const bool exists = to.InfoAt(name, false, there, &why);
        if (!exists && !IsNotFound(why)) return why;
        if (exists)
            if (Error r = RefusalError(TargetRule(there, src))) return r;
        // Replacing only what the rules have just passed: a target made since is judged again.
        e = RenameTo(h.h, to.Handle(), wname, exists, testing::Call::Rename);
        if (!IsAlreadyThere(e)) return e;
    }
    return e;
}

RunLock::~RunLock() {
    if (handle_ != kNoHandle) ::CloseHandle(handle_);  // the file goes with its handle
}

RunLock& RunLock::operator=(RunLock&& o) noexcept {
    if (this != &o) {
        if (handle_ != kNoHandle) ::CloseHandle(handle_);
        handle_ = o.handle_;
        path_ = std::move(o.path_);
        o.handle_ = kNoHandle;
    }
    return *this;
}

namespace {

bool IsAdministrator() {
    unsigned char sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    BOOL member = FALSE;
    return ::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) &&
           ::CheckTokenMembership(nullptr, sid, &member) && member;
}

std::wstring Environment(const wchar_t* name) {
    wchar_t buf[MAX_PATH * 2];
    const DWORD n = ::GetEnvironmentVariableW(name, buf, MAX_PATH * 2);
    return n > 0 && n < MAX_PATH * 2 ? std::wstring(buf, n) : std::wstring();
}

// The folder for locks: for an administrator one that only administrators and the system may
// write, made so when missing, and refused when it belongs to anyone else.
std::wstring LockFolder(std::string* why) {
    const bool admin = IsAdministrator();
    const std::wstring base = Environment(admin ? L"ProgramData" : L"LOCALAPPDATA");
    if (base.empty()) {
        if (why) *why = admin ? "no %ProgramData% to keep locks in" : "no %LOCALAPPDATA% to keep locks in";
        return {};
    }
    const std::wstring folder = base + L"\\Kolvex";
    if (admin) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
        if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)",
                                                                    SDDL_REVISION_1, &sd, nullptr))
            sa.lpSecurityDescriptor = sd;
        ::CreateDirectoryW(folder.c_str(), &sa);
        if (sd) ::LocalFree(sd);
        HandleGuard h(::CreateFileW(folder.c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!h.ok() || !IsTrusted(OwnerOf(h.h))) {
            if (why) *why = ToUtf8(folder) + " is not the administrators' alone, so no lock is kept there";
            return L"?";
        }
    } else {
        ::CreateDirectoryW(folder.c_str(), nullptr);
    }
    return folder;
}

}  // namespace

Error TakeRunLock(const std::string& name, RunLock& out, std::string* why) {
    const std::wstring folder = LockFolder(why);
    if (folder.empty()) return ERROR_PATH_NOT_FOUND;
    if (folder == L"?") return kNotFollowed;
    // Shared with no one, and gone when closed: a second run cannot open it while we hold it.
    const std::wstring path = folder + L"\\" + ToWide(name);
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const Error e = LastError();
        if (e == ERROR_SHARING_VIOLATION) return kInUse;
        if (why) *why = ToUtf8(path) + ": " + ErrorText(e);
        return e;
    }
    out = RunLock();
    out.handle_ = h;
    return 0;
}

bool ZoneBias(int& biasMinutes) {
    TIME_ZONE_INFORMATION tz;
    switch (::GetTimeZoneInformation(&tz)) {
    case TIME_ZONE_ID_UNKNOWN:
    case TIME_ZONE_ID_STANDARD:
        biasMinutes = static_cast<int>(tz.Bias);
        return true;
    case TIME_ZONE_ID_DAYLIGHT:
        biasMinutes = static_cast<int>(tz.Bias + tz.DaylightBias);
        return true;
    default:
        return false;
    }
}

bool LocalToday(Date& out) {
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    out = {t.wYear, t.wMonth, t.wDay};
    return true;
}

bool LocalTimeAt(FileTime t, LocalTime& out) {
    // The zone's rules for the year of the moment, where the system keeps them by the year (its
    // dynamic zone data), not this year's. (A change of clocks never falls on New Year, so the
    // year of the moment in UTC has the rules of its local time too.)
    if (t < 0) return false;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(t));
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) >> 32);
    SYSTEMTIME utc, local;
    DYNAMIC_TIME_ZONE_INFORMATION dynamic;
    TIME_ZONE_INFORMATION year;
    FILETIME back;
    if (!::FileTimeToSystemTime(&ft, &utc) || ::GetDynamicTimeZoneInformation(&dynamic) == TIME_ZONE_ID_INVALID ||
        !::GetTimeZoneInformationForYear(utc.wYear, &dynamic, &year) ||
        !::SystemTimeToTzSpecificLocalTime(&year, &utc, &local) || !::SystemTimeToFileTime(&local, &back))
        return false;
    // The local time as if it were UTC, less the moment: the offset, to the millisecond.
    const int64_t ahead = ((static_cast<int64_t>(back.dwHighDateTime) << 32 | back.dwLowDateTime) -
                           (t - t % 10000)) / 10000;
    out.date = {local.wYear, local.wMonth, local.wDay};
    out.hour = local.wHour;
    out.minute = local.wMinute;
    out.second = local.wSecond;
    out.biasMinutes = static_cast<int>(-ahead / 60000);
    return true;
}

// Windows has no per-process limit on open files worth the name.
void RaiseOpenFileLimit() {}
uint64_t OpenFileLimit() { return 0; }

// What the program itself asks of the system: its command line, its standard streams and
// whether anyone can see a window.
namespace {

// Where a standard stream's text goes, found when it is first written.
struct Sink {
    HANDLE handle = nullptr;  // none: the text has nowhere to go
    bool console = false;     // a console, which takes UTF-16; anything else takes bytes
    bool asked = false;
};

// A GUI program started from a command prompt has no standard handles of its own (unless they
// were redirected); its text goes to the console of the program that started it, if any.
bool AttachParentConsole() {
    static const bool attached =
        AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED;  // has one
    return attached;
}

Sink& SinkOf(Stream s) {
    static Sink sinks[2];
    Sink& sink = sinks[s == Stream::Output ? 0 : 1];
    if (sink.asked) return sink;
    sink.asked = true;
    HANDLE h = GetStdHandle(s == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) {
        if (!AttachParentConsole()) return sink;
        h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return sink;
    }
    DWORD mode = 0;
    sink.console = GetConsoleMode(h, &mode);
    // The progress line is redrawn with terminal escapes; consoles since Windows 10 follow them.
    if (sink.console) SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    sink.handle = h;
    return sink;
}

bool WriteBytes(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() < (1u << 30) ? static_cast<DWORD>(bytes.size()) : (1u << 30);
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// Consoles have taken at most 64 KiB in one call; a pair of surrogates is never cut apart.
bool WriteConsoleText(HANDLE h, std::wstring_view text) {
    constexpr size_t kChunk = 8192;
    while (!text.empty()) {
        size_t n = text.size() < kChunk ? text.size() : kChunk;
        if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
        DWORD written = 0;
        if (!WriteConsoleW(h, text.data(), static_cast<DWORD>(n), &written, nullptr) || written == 0)
            return false;
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace

bool IsTerminal(Stream s) { return SinkOf(s).console; }

int TerminalWidth(Stream s) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    const Sink& sink = SinkOf(s);
    if (!sink.console || !::GetConsoleScreenBufferInfo(sink.handle, &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool WriteStream(Stream s, std::string_view utf8) {
    const Sink& sink = SinkOf(s);
    if (!sink.handle) return false;
    return sink.console ? WriteConsoleText(sink.handle, ToWide(utf8)) : WriteBytes(sink.handle, utf8);
}

// The C runtime's argv follows another rule (backslashes before a quote, "" as a parameter):
// the whole line is split here instead.
std::vector<std::string> ProgramArguments(int, char**) { return SplitCommandLine(ToUtf8(GetCommandLineW())); }

// Windows reads the file as given. Its sound equivalent of root's check (an owner among the
// administrators or SYSTEM, and no write access in the file's or any folder's DACL for anyone
// else) is not made: the tool runs there with the rights of whoever schedules it.
bool ReadSafeFile(const std::string& path, size_t limit, std::string& text, std::string& why) {
    text.clear();
    why.clear();
    HandleGuard file(::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) {
        why = "cannot read: " + ErrorText(static_cast<Error>(::GetLastError()));
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(file.h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        why = "not a regular file";
        return false;
    }
    char buf[4096];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.h, buf, sizeof buf, &n, nullptr)) {
            why = "cannot read: " + ErrorText(static_cast<Error>(::GetLastError()));
            return false;
        }
        if (n == 0) return true;
        text.append(buf, n);
        if (text.size() > limit) {
            why = "longer than " + std::to_string(limit) + " bytes";
            return false;
        }
    }
}

// A window station that is not visible (a task run whether its user is logged on or not, a
// service) shows nothing to anyone. Where the question cannot be answered the answer is no: a
// run that ends without asking is better than one that waits for ever.
bool HasVisibleDesktop() {
    USEROBJECTFLAGS flags = {};
    HWINSTA station = GetProcessWindowStation();
    return station && GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
           (flags.dwFlags & WSF_VISIBLE);
}


Error testing::ErrorOf(Fault f) {
    switch (f) {
    case Fault::None: return 0;
    case Fault::NotFound: return ERROR_FILE_NOT_FOUND;
    case Fault::CrossDevice: return ERROR_NOT_SAME_DEVICE;
    case Fault::NoSpace: return ERROR_DISK_FULL;
    case Fault::IO: return ERROR_IO_DEVICE;
    case Fault::Denied: return ERROR_ACCESS_DENIED;
    case Fault::NotPermitted: return ERROR_PRIVILEGE_NOT_HELD;
    case Fault::Unsupported: return ERROR_NOT_SUPPORTED;
    }
    return ERROR_GEN_FAILURE;
}

}  // namespace os
