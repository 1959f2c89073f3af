// The operating-system layer on Windows, through the Unicode calls: opening relative to a handle,
// the facts of what a handle is open on, names and paths, renames and deletions by handle.
#include <cstring>
#include <vector>

#include "win32.h"

namespace os {

HANDLE LookRelative(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG disposition, ULONG options,
                    Error* err, ULONG share) {
    if (name.size() > 32767) {
        if (err) *err = Error::System(ERROR_FILENAME_EXCED_RANGE);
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
        if (err) *err = Error::System(static_cast<int>(::RtlNtStatusToDosError(st)));
        return INVALID_HANDLE_VALUE;
    }
    if (err) *err = {};
    return h;
}

HANDLE OpenRelative(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG disposition, ULONG options,
                    Error* err, ULONG share) {
    if (Inject(testing::Call::Open)) {
        if (err) *err = LastError();
        return INVALID_HANDLE_VALUE;
    }
    return LookRelative(root, name, access, disposition, options, err, share);
}

HANDLE OpenRelativeOwner(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG options, Error* err,
                         bool look) {
    auto open = look ? LookRelative : OpenRelative;
    Error e;
    HANDLE h = open(root, name, access | READ_CONTROL, FILE_OPEN, options, &e, kShareAll);
    if (h == INVALID_HANDLE_VALUE && e.Code() == ERROR_ACCESS_DENIED)
        h = open(root, name, access, FILE_OPEN, options, &e, kShareAll);
    if (err) *err = e;
    return h;
}

HANDLE OpenPath(const std::wstring& path, DWORD access, DWORD flags, bool look) {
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

namespace {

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


}  // namespace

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

namespace {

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


}  // namespace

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

std::wstring SystemPath(const std::string& path) {
    const std::wstring wide = ToWide(path);
    return wide.size() < kShortPath ? wide : LongForm(wide);
}

std::wstring Child(const std::wstring& parent, const std::wstring& name) {
    if (parent.empty()) return {};
    return parent.back() == L'\\' ? parent + name : parent + L'\\' + name;
}

namespace {

Error RenameWith(HANDLE h, HANDLE dir, const std::wstring& name, bool replace) {
    std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* ri = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    ri->ReplaceIfExists = replace;
    ri->RootDirectory = dir;
    ri->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(ri->FileName, name.data(), ri->FileNameLength);
    return ::SetFileInformationByHandle(h, FileRenameInfo, ri, static_cast<DWORD>(buf.size())) ? Error() : LastError();
}


}  // namespace

// Gives the open file h the name `name` in the open folder dir. Windows takes the folder's
// handle; where a system does not (Wine 8), the folder's name as its handle tells it now.
// `call` is the seam's name for it: Rename for a move, Link for a copy taking its name.
Error RenameTo(HANDLE h, HANDLE dir, const std::wstring& name, bool replace, testing::Call call) {
    if (Inject(call)) return LastError();
    const Error e = RenameWith(h, dir, name, replace);
    if (e.Code() != ERROR_INVALID_PARAMETER) return e;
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
    return ::SetFileInformationByHandle(h, FileDispositionInfo, &d, sizeof d) ? Error() : LastError();
}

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
    return ::SetFileInformationByHandle(h, FileBasicInfo, &b, sizeof b) ? Error() : LastError();
}

}  // namespace os
