// The operating-system layer on Windows, through the Unicode calls: who owns what.
#include <string>
#include <vector>

#include "win32.h"

namespace os {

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

}  // namespace os
