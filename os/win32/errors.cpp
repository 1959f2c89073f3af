// The operating-system layer on Windows, through the Unicode calls: what the system's error codes
// mean.
#include <string>

#include "win32.h"

namespace os {

// Exactly the reasons that mean "not found or unreachable" for the folder-exists test.
bool IsNotFound(Error e) {
    // kNotFollowed is compared as a whole error before its code is read, and it also counts as not
    // found.
    if (e == kNotFollowed) return true;
    switch (e.Code()) {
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

bool IsCrossDevice(Error e) { return e.Code() == ERROR_NOT_SAME_DEVICE; }
bool IsAlreadyThere(Error e) { return e.Code() == ERROR_ALREADY_EXISTS || e.Code() == ERROR_FILE_EXISTS; }
bool IsOutOfHandles(Error e) { return e.Code() == ERROR_TOO_MANY_OPEN_FILES || e.Code() == ERROR_NO_SYSTEM_RESOURCES; }

// Conditions get their own text; a system code gets the system's US English message, which the
// call allocates and LocalFree releases.
std::string ErrorText(Error e) {
    if (e.IsCondition()) return ConditionText(e.AsCondition());
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
        static_cast<DWORD>(e.Code()), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0,
        nullptr);
    // n counts wide characters, and a failed lookup gives 0, so the empty string here leads to the
    // numeric fallback below.
    std::wstring w = n && text ? std::wstring(text, n) : std::wstring();
    if (text) ::LocalFree(text);
    // The system's texts end in a full stop and a line break; a record's reasons do not.
    while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.pop_back();
    // Only one stop is dropped, after the line break: "Access is denied.\r\n" becomes "Access is
    // denied".
    if (!w.empty() && w.back() == L'.') w.pop_back();
    // The code passes through DWORD, so a code with no message prints unsigned, as "error 1234".
    if (w.empty()) return "error " + std::to_string(static_cast<unsigned long>(static_cast<DWORD>(e.Code())));
    return ToUtf8(w);
}

// ERROR_INVALID_NAME also satisfies IsNotFound, so one error can match both tests; SyncFileSystem
// turns any of these codes into no error.
bool Unsupported(Error e) {
    return e.Code() == ERROR_INVALID_PARAMETER || e.Code() == ERROR_NOT_SUPPORTED || e.Code() == ERROR_INVALID_FUNCTION ||
           e.Code() == ERROR_INVALID_NAME || e.Code() == ERROR_CALL_NOT_IMPLEMENTED;
}

// Each test fault becomes one typical system code, so the Is… tests above classify injected faults
// as they would real ones.
Error testing::ErrorOf(Fault f) {
    switch (f) {
    case Fault::None: return {};
    case Fault::NotFound: return Error::System(ERROR_FILE_NOT_FOUND);
    case Fault::CrossDevice: return Error::System(ERROR_NOT_SAME_DEVICE);
    case Fault::NoSpace: return Error::System(ERROR_DISK_FULL);
    case Fault::IO: return Error::System(ERROR_IO_DEVICE);
    case Fault::Denied: return Error::System(ERROR_ACCESS_DENIED);
    case Fault::NotPermitted: return Error::System(ERROR_PRIVILEGE_NOT_HELD);
    case Fault::Unsupported: return Error::System(ERROR_NOT_SUPPORTED);
    }
    // A value outside the listed enumerators ends here as a general failure.
    return Error::System(ERROR_GEN_FAILURE);
}

}  // namespace os
