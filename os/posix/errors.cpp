// The operating-system layer on Linux and other POSIX systems: what the system's error codes mean.
#include <locale.h>

#include <cerrno>
#include <cstring>

#include "posix.h"

namespace os {

bool IsNotFound(Error e) {
    if (e == kNotFollowed) return true;
    switch (e.Code()) {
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

bool IsCrossDevice(Error e) { return e.Code() == EXDEV; }

bool IsAlreadyThere(Error e) { return e.Code() == EEXIST; }

bool IsOutOfHandles(Error e) { return e.Code() == EMFILE || e.Code() == ENFILE; }

std::string ErrorText(Error e) {
    if (e.IsCondition()) return ConditionText(e.AsCondition());
    // strerror speaks the locale's language; the "C" locale's texts are the English ones.
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c ? ::strerror_l(e.Code(), c) : std::strerror(e.Code());
}

Error testing::ErrorOf(Fault f) {
    switch (f) {
    case Fault::None: return {};
    case Fault::NotFound: return Error::System(ENOENT);
    case Fault::CrossDevice: return Error::System(EXDEV);
    case Fault::NoSpace: return Error::System(ENOSPC);
    case Fault::IO: return Error::System(EIO);
    case Fault::Denied: return Error::System(EACCES);
    case Fault::NotPermitted: return Error::System(EPERM);
    case Fault::Unsupported: return Error::System(EOPNOTSUPP);
    }
    return Error::System(EIO);
}

}  // namespace os
