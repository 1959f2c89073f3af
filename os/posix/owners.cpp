// The operating-system layer on Linux and other POSIX systems: who owns what.
#include <pwd.h>

#include "posix.h"

namespace os {

bool IsTrusted(Owner o) { return o.id == 0 || o.id == ::geteuid(); }

bool IsRunner(Owner o) { return o.id == ::geteuid(); }

// Root gives each copy its source's owner; anyone else's copies are their own.
bool OwnsCopies(Owner o) { return ::geteuid() != 0 && o.id == ::geteuid(); }

std::string OwnerName(Owner o) {
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (::getpwuid_r(static_cast<uid_t>(o.id), &pw, buf, sizeof buf, &found) == 0 && found) return pw.pw_name;
    return "user " + std::to_string(o.id);
}

}  // namespace os
