// The Windows layer's own helpers, shared by its files and by nothing else: os.h is the layer's
// face.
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
#pragma once

#include "os.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>
// The layer's own names, not the system's A/W macros.
#undef CopyFile
#undef DeleteFile
#undef MoveFile

#include <string>
#include <string_view>

#include "Wtf8.h"

#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif
#ifndef ERROR_STOPPED_ON_SYMLINK
#define ERROR_STOPPED_ON_SYMLINK 681L
#endif

namespace os {

inline bool Inject(testing::Call c) {
    const testing::Fault f = testing::Asked(c);
    if (f == testing::Fault::None) return false;
    ::SetLastError(static_cast<DWORD>(testing::ErrorOf(f).Code()));
    return true;
}

inline Error LastError() { return Error::System(static_cast<int>(::GetLastError())); }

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
                    Error* err, ULONG share = kShareAll);
HANDLE OpenRelative(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG disposition, ULONG options,
                    Error* err, ULONG share = kShareAll);
// The same with READ_CONTROL asked for first, so that the owner can be read; where it is
// refused, without it (the owner then stays unknown, which trusts no one).
HANDLE OpenRelativeOwner(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG options, Error* err,
                         bool look = false);
HANDLE OpenPath(const std::wstring& path, DWORD access, DWORD flags, bool look = false);

Timestamp FromFileTime(int64_t ft);
void FillCommon(FileInfo& out, DWORD attrs, DWORD tag, int64_t atime, int64_t mtime, int64_t ctime, int64_t size);
// The facts of an open file or folder; its owner only for a folder or link and when asked.
bool HandleInfo(HANDLE h, bool wantOwner, FileInfo& out, Error* err);
// A 64-bit digest of a security identifier (FNV-1a), never 0, which stands for "unknown".
Owner DigestOf(PSID sid);
Owner OwnerOf(HANDLE h);

// A name from above, for a relative open: "." is the folder itself, which NT names as no name
// at all. An empty or over-long name is refused by the system itself.
std::wstring Wide(const char* name);
// The full \\?\ form of a path (see handles.cpp).
std::wstring LongForm(const std::wstring& text);
// Below this length every call takes a path as it stands (CreateDirectoryW's limit is the
// lowest: MAX_PATH less room for an 8.3 name).
constexpr size_t kShortPath = MAX_PATH - 12;

std::wstring Child(const std::wstring& parent, const std::wstring& name);
// Gives the open file h the name `name` in the open folder dir (see handles.cpp).
Error RenameTo(HANDLE h, HANDLE dir, const std::wstring& name, bool replace, testing::Call call);
Error Dispose(HANDLE h);
// The attributes a copy keeps and may be given; 0 asks for none to change, so NORMAL for none.
DWORD KeptAttributes(DWORD attrs);
Error SetBasic(HANDLE h, const FileInfo* times, DWORD attrs);
// What a file system that cannot do what was asked answers.
bool Unsupported(Error e);

}  // namespace os
