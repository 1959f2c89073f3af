// The text routines on arbitrary bytes: no crash, and the results keep their promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "QvStringManip.h"
#include "os.h"
#include "Wtf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    // The first NUL splits the input into a text and a second operand.
    const size_t cut = all.find('\0');
    const std::string_view s = all.substr(0, cut);
    const std::string_view sub = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);

    std::string out;
    TextAfter(s, sub, out);
    if (out.size() > s.size()) std::abort();
    if (!out.empty() && s.substr(s.size() - out.size()) != out) std::abort();
    if (Contains(s, sub) != (!s.empty() && !sub.empty() && s.find(sub) != std::string_view::npos)) std::abort();

    StripChars(s, sub, out);
    for (char c : out)
        if (sub.find(c) != std::string_view::npos) std::abort();

    const std::string t = Trim(s);
    if (!t.empty() && (static_cast<unsigned char>(t.front()) <= 0x20 || static_cast<unsigned char>(t.back()) <= 0x20))
        std::abort();
    if (UpperCase(s).size() != s.size() || LowerCase(UpperCase(s)) != LowerCase(s)) std::abort();

    // A Windows command line: word 0 always, no empty parameter, never more than was given.
    const std::vector<std::string> words = os::SplitCommandLine(all);
    size_t bytes = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0 && words[i].empty()) std::abort();
        bytes += words[i].size();
    }
    if (words.empty() || bytes > s.size()) std::abort();

    // Whatever UTF-16 the bytes decode to comes back whole from its WTF-8.
    const std::wstring wide = os::ToWide(all);
    if (os::ToWide(os::ToUtf8(wide)) != wide) std::abort();
    return 0;
}
