// The operating-system layer on Windows, through the Unicode calls: small files read whole.
#include <string>

#include "win32.h"

namespace os {

// Windows reads the file as given. Its sound equivalent of root's check (an owner among the
// administrators or SYSTEM, and no write access in the file's or any folder's DACL for anyone
// else) is not made: the tool runs there with the rights of whoever schedules it.
bool ReadSafeFile(const std::string& path, size_t limit, std::string& text, std::string& why) {
    text.clear();
    why.clear();
    HandleGuard file(::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) {
        why = "cannot read: " + ErrorText(Error::System(static_cast<int>(::GetLastError())));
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
            why = "cannot read: " + ErrorText(Error::System(static_cast<int>(::GetLastError())));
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

}  // namespace os
