// Names on Windows are UTF-16 at the system's boundary and UTF-8 inside the program. Windows
// lets a name hold a lone surrogate, which no UTF-8 text can: such a name is carried as WTF-8
// (the surrogate encoded like any other code point, three bytes from ED A0 80 to ED BF BF), so
// it comes back from the round trip exactly as it was, and a file so named is still found.
// Platform-neutral, so the tests run everywhere: a wchar_t is one UTF-16 code unit on every
// platform (where wchar_t is wider, ToUtf8 also takes a value above FFFF as its code point).
#pragma once

#include <string>
#include <string_view>

namespace os {

// UTF-16 to WTF-8. Every input has an answer, and ToWide gives the input back.
std::string ToUtf8(std::wstring_view wide);
// WTF-8 to UTF-16. Bytes that are not WTF-8 (a stray continuation byte, a cut-off or overlong
// sequence, a value past 10FFFF) become U+FFFD, one for each maximal bad part, as UTF-8
// decoders do. Two surrogates written as three-byte sequences each give their code unit, so a
// lead and a trail so written make a pair.
std::wstring ToWide(std::string_view utf8);

}  // namespace os
