// The operating-system layer on Linux and other POSIX systems: what the system's error codes mean.
#include <locale.h>

#include <cerrno>
#include <cstring>

#include "posix.h"

namespace os {

bool IsNotFound(Error e) {
    switch (e) {
    case kNotFollowed:
    case ENOENT:
    case ENOTDIR:
    case ELOOP:  // a link that cannot be followed
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:  // drive not ready
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

bool IsCrossDevice(Error e) { return e == EXDEV; }

bool IsAlreadyThere(Error e) { return e == EEXIST; }

bool IsOutOfHandles(Error e) { return e == EMFILE || e == ENFILE; }

std::string ErrorText(Error e) {
    if (e < 0) return ConditionText(e);
    // strerror speaks the locale's language; the "C" locale's texts are the English ones.
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c ? ::strerror_l(e, c) : std::strerror(e);
}

Error testing::ErrorOf(Fault f) {
    switch (f) {
    case Fault::None: return 0;
    case Fault::NotFound: return ENOENT;
    case Fault::CrossDevice: return EXDEV;
    case Fault::NoSpace: return ENOSPC;
    case Fault::IO: return EIO;
    case Fault::Denied: return EACCES;
    case Fault::NotPermitted: return EPERM;
    case Fault::Unsupported: return EOPNOTSUPP;
    }
    return EIO;
}

}  // namespace os
