// Path patterns on arbitrary text: a byte of flags (bit 0: the entry is a folder), a pattern, a
// NUL, then a path whose last level is the entry's name. No crash under either platform's
// rules; answers that do not change where they must not; and, where fnmatch(3) with
// FNM_PATHNAME reads the pattern as we do, its answer.
#include <fnmatch.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "PathPattern.h"

namespace {

constexpr PatternRules kPosix{false, false};
constexpr PatternRules kWindows{true, true};

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

bool Ascii(std::string_view s) {
    for (char c : s)
        if (c == 0 || static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Whether fnmatch means what we mean by this pattern on this path: plain ASCII, no "**" as a
// level (one level to fnmatch), no named class, no empty level, and a path of real names.
bool SameReading(std::string_view pattern, std::string_view path) {
    if (!Ascii(pattern) || !Ascii(path)) return false;
    if (pattern.find("//") != std::string_view::npos || path.find("//") != std::string_view::npos) return false;
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    for (const char* named : {"[:", "[.", "[="})
        if (pattern.find(named) != std::string_view::npos) return false;
    for (size_t b = 0; b <= pattern.size();) {
        size_t e = pattern.find('/', b);
        if (e == std::string_view::npos) e = pattern.size();
        if (pattern.substr(b, e - b) == "**") return false;
        b = e + 1;
    }
    return true;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool folder = data[0] & 1;
    const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t cut = all.find('\0');
    const std::string_view pattern = all.substr(0, cut);
    const std::string_view path = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);

    for (PatternRules rules : {kPosix, kWindows}) {
        PathPattern p;
        std::string why;
        if (!PathPattern::Compile(pattern, p, why, rules)) {
            Check(!why.empty());
            continue;
        }
        // Split as a walker would hand it over: the folder, then the bare name.
        const size_t last = rules.backslashSeparates ? path.find_last_of("/\\") : path.rfind('/');
        const std::string_view parent = last == std::string_view::npos ? std::string_view() : path.substr(0, last);
        const std::string_view name = last == std::string_view::npos ? path : path.substr(last + 1);
        if (name.empty()) continue;
        const bool matches = p.Matches(parent, name, folder);

        if (p.FoldersOnly() && !folder) Check(!matches);
        if (!p.Anchored()) Check(p.Matches("", name, folder) == matches);
        // A trailing separator on the folder is the walker's to leave or drop.
        Check(p.Matches(std::string(parent) + "/", name, folder) == matches);
        if (rules.ignoreCase) Check(p.Matches(Lower(parent), Lower(name), folder) == matches);
        PatternList list;
        Check(list.Add(pattern, why, rules));
        Check(list.Matches(parent, name, folder) == matches);

        if (rules.ignoreCase || !SameReading(pattern, path)) continue;
        std::string plain(pattern);
        while (!plain.empty() && plain.back() == '/') plain.pop_back();
        if (!plain.empty() && plain.front() == '/') plain.erase(0, 1);
        if (p.FoldersOnly() && !folder) continue;
        const std::string subject(p.Anchored() ? path : name);
        const bool want = ::fnmatch(plain.c_str(), subject.c_str(), FNM_PATHNAME | FNM_NOESCAPE) == 0;
        Check(want == matches);
    }
    return 0;
}
