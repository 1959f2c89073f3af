// The operating-system layer on Windows, through the Unicode calls: the lock a run holds.
#include <string>

#include "win32.h"

namespace os {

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
    if (folder.empty()) return Error::System(ERROR_PATH_NOT_FOUND);
    if (folder == L"?") return kNotFollowed;
    // Shared with no one, and gone when closed: a second run cannot open it while we hold it.
    const std::wstring path = folder + L"\\" + ToWide(name);
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const Error e = LastError();
        if (e.Code() == ERROR_SHARING_VIOLATION) return kInUse;
        if (why) *why = ToUtf8(path) + ": " + ErrorText(e);
        return e;
    }
    out = RunLock();
    out.handle_ = h;
    return {};
}

}  // namespace os
