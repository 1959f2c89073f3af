// The operating-system layer on Windows, through the Unicode calls: copies, moves and deletions.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "win32.h"

namespace os {

namespace {

// What a source is opened with while it is read for a copy, or just before its deletion: no one
// may write to it meanwhile, and a file someone has open for writing cannot be opened so
// (kInUse). Delete sharing lets the run's own deletion through. A runner that may have no such
// use of the file (the seam's Lease) shares everything, and the file's facts are all it checks.
ULONG SourceShare() {
    return Inject(testing::Call::Lease) ? kShareAll : FILE_SHARE_READ | FILE_SHARE_DELETE;
}

Error InUseIfShared(Error e) { return e.Code() == ERROR_SHARING_VIOLATION ? kInUse : e; }

Error CheckTarget(const Dir& to, const char* name, const FileInfo& src) {
    FileInfo there;
    Error err;
    if (!to.InfoAt(name, false, there, &err)) return IsNotFound(err) ? Error() : err;
    return RefusalError(TargetRule(there, src));
}

// Copies from both handles' positions on, `limit` bytes or to the end of the source.
Error CopyStream(HANDLE in, HANDLE out, std::vector<char>& buf, int64_t limit = INT64_MAX) {
    while (limit > 0) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<int64_t>(limit, static_cast<int64_t>(buf.size())));
        if (Inject(testing::Call::CopyData) || !::ReadFile(in, buf.data(), want, &n, nullptr)) return LastError();
        if (n == 0) return {};
        limit -= n;
        for (DWORD done = 0; done < n;) {
            DWORD w = 0;
            if (Inject(testing::Call::Write) || !::WriteFile(out, buf.data() + done, n - done, &w, nullptr))
                return LastError();
            done += w;
        }
    }
    return {};
}

// Copies a sparse file's data and leaves its holes unwritten, so that a 1 TiB file holding
// 4 KiB (anyone may make one) costs 4 KiB at the destination, not a full disk. False in
// *copied where the target cannot be sparse or the source will not tell its ranges: then the
// caller copies it whole, from the start.
Error CopySparse(HANDLE in, HANDLE out, int64_t size, std::vector<char>& buf, bool& copied) {
    copied = false;
    DWORD got = 0;
    if (!::DeviceIoControl(out, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr)) return {};
    std::vector<FILE_ALLOCATED_RANGE_BUFFER> ranges(256);
    FILE_ALLOCATED_RANGE_BUFFER ask = {};
    ask.Length.QuadPart = size;
    for (bool more = true; more && ask.Length.QuadPart > 0;) {
        more = !::DeviceIoControl(in, FSCTL_QUERY_ALLOCATED_RANGES, &ask, sizeof ask, ranges.data(),
                                  static_cast<DWORD>(ranges.size() * sizeof ranges[0]), &got, nullptr);
        if (more && ::GetLastError() != ERROR_MORE_DATA) {
            if (ask.FileOffset.QuadPart != 0) return LastError();  // some data copied already
            return {};
        }
        const size_t n = got / sizeof ranges[0];
        if (more && n == 0) return Error::System(ERROR_MORE_DATA);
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
    return {};
}

// Copies the alternate data streams, as CopyFileW does. A target that cannot hold them (FAT)
// drops them, and says so in lost.
Error CopyAlternateStreams(HANDLE in, HANDLE out, std::vector<char>& buf, unsigned& lost) {
    std::vector<unsigned char> list(16 * 1024);
    while (!::GetFileInformationByHandleEx(in, FileStreamInfo, list.data(), static_cast<DWORD>(list.size()))) {
        const Error e = LastError();
        if (e.Code() == ERROR_MORE_DATA && list.size() < (1u << 22)) {
            list.resize(list.size() * 4);
            continue;
        }
        return e.Code() == ERROR_HANDLE_EOF || Unsupported(e) ? Error() : e;  // no streams, or none to have
    }
    for (size_t at = 0;;) {
        const auto* s = reinterpret_cast<const FILE_STREAM_INFO*>(list.data() + at);
        const std::wstring name(s->StreamName, s->StreamNameLength / sizeof(wchar_t));
        if (name != L"::$DATA") {
            Error e;
            HandleGuard from(LookRelative(in, name, FILE_GENERIC_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, &e));
            if (!from.ok()) return e;
            HandleGuard to(LookRelative(out, name, FILE_GENERIC_WRITE, FILE_OVERWRITE_IF, FILE_SYNCHRONOUS_IO_NONALERT, &e));
            if (!to.ok() && !Unsupported(e)) return e;
            if (!to.ok()) lost |= kLostAttribute;
            if (to.ok())
                if (Error c = CopyStream(from.h, to.h, buf)) return c;
        }
        if (s->NextEntryOffset == 0) return {};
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

// Deletes through a handle on the file itself, opened without following a reparse point, and
// only while it is the file examined and not changed since: a file renamed in its place, or
// written to, is not ours to delete.
Error DeleteFile(const Dir& dir, const char* name, const FileInfo& info) {
    if (!MayDelete(info)) return Error::System(ERROR_ACCESS_DENIED);
    Error e;
    HandleGuard h(LookRelative(dir.Handle(), Wide(name), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                               FILE_OPEN_REPARSE_POINT | kSyncBackup, &e));
    if (!h.ok()) return e;
    FileInfo now;
    if (!HandleInfo(h.h, false, now, &e)) return e;
    if (now.kind == Kind::Folder) return Error::System(ERROR_DIRECTORY_NOT_SUPPORTED);
    if (!now.SameFile(info) || now.ctime.sec != info.ctime.sec || now.ctime.nsec != info.ctime.nsec)
        return kSourceChanged;
    // Tested here and not left to the system: Wine, run as root, deletes read-only files.
    if (!MayDelete(now)) return Error::System(ERROR_ACCESS_DENIED);
    return Dispose(h.h);
}

Error DeleteCopied(const Dir& dir, const char* name, const FileInfo& expected, FileInfo* after) {
    if (!MayDelete(expected)) return Error::System(ERROR_ACCESS_DENIED);
    Error e;
    HandleGuard h(LookRelative(dir.Handle(), Wide(name), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                               FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | kSyncBackup, &e, SourceShare()));
    if (!h.ok()) return InUseIfShared(e);
    FileInfo now;
    if (!HandleInfo(h.h, false, now, &e)) return e;
    if (!now.Unchanged(expected)) return kSourceChanged;
    if (!MayDelete(now)) return Error::System(ERROR_ACCESS_DENIED);
    if (after) *after = now;
    return Dispose(h.h);
}

Error CopyFile(const Dir& from, const char* name, const FileInfo& src, const Dir& to, Keep keep, unsigned* lostOut,
               FileInfo* made, bool replace) {
    if (src.kind != Kind::File) return Error::System(ERROR_INVALID_PARAMETER);
    Error e;
    // No one writes to it while it is read: a file being written could be copied torn or empty.
    const ULONG share = SourceShare();
    HandleGuard in(OpenRelative(from.Handle(), Wide(name), FILE_GENERIC_READ, FILE_OPEN,
                                FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SEQUENTIAL_ONLY | kSyncBackup,
                                &e, share));
    if (!in.ok()) return InUseIfShared(e);
    FileInfo now;
    if (!HandleInfo(in.h, false, now, &e)) return e;
    if (now.kind != Kind::File || !now.SameFile(src)) return Error::System(ERROR_INVALID_PARAMETER);
    if (now.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A file whose data its file system's filter gives (deduplicated, a cloud placeholder):
        // read past the filter it would copy as a stub. Opened again through it, and checked.
        ::CloseHandle(in.release());
        HandleGuard through(OpenRelative(from.Handle(), Wide(name), FILE_GENERIC_READ, FILE_OPEN,
                                         FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY | kSyncBackup, &e, share));
        if (!through.ok()) return InUseIfShared(e);
        if (!HandleInfo(through.h, false, now, &e)) return e;
        if (!now.SameFile(src)) return Error::System(ERROR_INVALID_PARAMETER);
        in.h = through.release();
    }
    // Tested first so that a refused copy leaves no trace; the system would not refuse a
    // read-only or hidden target for Wine run as root, and a copy onto the file itself would
    // destroy it.
    if (Error r = CheckTarget(to, name, src)) return r;
    FileInfo existing;
    if (!replace && to.InfoAt(name, false, existing, nullptr)) return Error::System(ERROR_ALREADY_EXISTS);

    const std::wstring wname = Wide(name);
    std::wstring temp;
    HandleGuard out;
    do {
        temp = TempName();
        out.h = OpenRelative(to.Handle(), temp, FILE_GENERIC_WRITE | DELETE, FILE_CREATE,
                             FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY | kSyncBackup, &e);
    } while (!out.ok() && e.Code() == ERROR_FILE_EXISTS);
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
    if (Error r = RenameTo(out.h, to.Handle(), wname, replace, testing::Call::Link)) return fail(r);
    if (lostOut) *lostOut = lost;
    if (Inject(testing::Call::Close)) {
        ::CloseHandle(out.release());
        return LastError();
    }
    return {};
}

Error TargetRefusal(const Dir& to, const char* name, const FileInfo& src) { return CheckTarget(to, name, src); }

// The listing does not tell how many names a file has (every FileInfo from it says 0), so the
// walk never asks for a link here: each name of a file is copied as a file of its own.
Error LinkFile(const Dir&, const char*, const FileInfo&, const Dir&, const char*, const FileInfo&, bool) {
    return Error::System(ERROR_NOT_SUPPORTED);
}

// A rename of the examined file through a handle on it. A read-only file is not moved by
// rename, though Windows would rename it: the copy and delete this stands for would leave it.
Error MoveFile(const Dir& from, const char* name, const FileInfo& src, const Dir& to, bool replace) {
    if (src.kind != Kind::File) return Error::System(ERROR_INVALID_PARAMETER);
    if (!MayDelete(src)) return Error::System(ERROR_ACCESS_DENIED);
    // A rename onto itself would answer success and move nothing.
    if (from.SameFolder(to)) return kTargetItself;
    if (from.Device() != to.Device()) return Error::System(ERROR_NOT_SAME_DEVICE);
    Error e;
    HandleGuard h(OpenRelative(from.Handle(), Wide(name), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_OPEN,
                               FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | kSyncBackup, &e));
    if (!h.ok()) return e;
    FileInfo now;
    if (!HandleInfo(h.h, false, now, &e)) return e;
    if (now.kind != Kind::File || !now.SameFile(src)) return Error::System(ERROR_INVALID_PARAMETER);
    if (!MayDelete(now)) return Error::System(ERROR_ACCESS_DENIED);
    const std::wstring wname = Wide(name);
    FileInfo there;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Error why;
        const bool exists = to.InfoAt(name, false, there, &why);
        if (!exists && !IsNotFound(why)) return why;
        if (exists && !replace) return Error::System(ERROR_ALREADY_EXISTS);
        if (exists)
            if (Error r = RefusalError(TargetRule(there, src))) return r;
        // Replacing only what the rules have just passed: a target made since is judged again.
        e = RenameTo(h.h, to.Handle(), wname, exists, testing::Call::Rename);
        if (!IsAlreadyThere(e)) return e;
    }
    return e;
}

}  // namespace os
