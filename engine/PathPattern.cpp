#include "PathPattern.h"

namespace {

// One character of a name or pattern: a UTF-8 sequence, or a byte that begins none and then
// stands alone, its value put above every code point so it equals only itself.
struct Unit {
    uint32_t value;
    uint32_t size;
};

constexpr uint32_t kLoneByte = 0x110000;

bool Continues(unsigned char b) { return (b & 0xC0) == 0x80; }

Unit UnitAt(std::string_view s, size_t i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1};
    // Lead bytes of two, three and four bytes, and the second byte's range each allows: no
    // overlong forms, nothing past 10FFFF. Surrogates are let through (WTF-8 names).
    uint32_t more = 0, value = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        more = 1, value = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        more = 2, value = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;
    } else if (b >= 0xF0 && b <= 0xF4) {
        more = 3, value = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return {kLoneByte + b, 1};
    }
    if (s.size() - i <= more) return {kLoneByte + b, 1};
    const unsigned char second = static_cast<unsigned char>(s[i + 1]);
    if (second < lo || second > hi) return {kLoneByte + b, 1};
    for (uint32_t k = 1; k <= more; ++k) {
        const unsigned char c = static_cast<unsigned char>(s[i + k]);
        if (!Continues(c)) return {kLoneByte + b, 1};
        value = (value << 6) | (c & 0x3F);
    }
    return {value, more + 1};
}

uint32_t Lower(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
uint32_t Upper(uint32_t c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

// Byte for byte, which for texts without wildcards is character for character: both sides are
// cut the same way, and case folding touches ASCII alone.
bool SameText(std::string_view a, std::string_view b, bool ignoreCase) {
    if (a.size() != b.size()) return false;
    if (!ignoreCase) return a == b;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

bool IsSeparator(char c, const PatternRules& rules) {
    return c == '/' || (rules.backslashSeparates && c == '\\');
}

// The end of the set that opens at p[i] (the index just past its "]"), or npos when it does not
// close. A named class inside it ("[:alpha:]", "[.a.]", "[=a=]") is reported through named.
size_t SetEnd(std::string_view p, size_t i, bool* named = nullptr) {
    size_t j = i + 1;
    if (j < p.size() && (p[j] == '!' || p[j] == '^')) ++j;
    if (j < p.size() && p[j] == ']') ++j;
    for (; j < p.size(); ++j) {
        if (p[j] == ']') return j + 1;
        if (named && p[j] == '[' && j + 1 < p.size() &&
            (p[j + 1] == ':' || p[j + 1] == '.' || p[j + 1] == '=')) {
            const char close[] = {p[j + 1], ']', 0};
            if (p.find(close, j + 2) != std::string_view::npos) *named = true;
        }
    }
    return std::string_view::npos;
}

// Whether c is in the set that opens at p[i]; the set is known to close, at end.
bool InSet(std::string_view p, size_t i, size_t end, uint32_t c, bool ignoreCase) {
    size_t j = i + 1;
    bool negated = false;
    if (p[j] == '!' || p[j] == '^') negated = true, ++j;
    // Its members lie before the closing "]", never empty: a "]" first is one of them.
    const size_t last = end - 1;
    bool found = false;
    while (j < last) {
        const Unit lo = UnitAt(p, j);
        j += lo.size;
        uint32_t hi = lo.value;
        // A "-" just before the closing "]" is a member, not a range.
        if (j + 1 < last && p[j] == '-') {
            const Unit h = UnitAt(p, j + 1);
            hi = h.value;
            j += 1 + h.size;
        }
        if ((c >= lo.value && c <= hi) ||
            (ignoreCase && ((Lower(c) >= lo.value && Lower(c) <= hi) ||
                            (Upper(c) >= lo.value && Upper(c) <= hi))))
            found = true;
    }
    return found != negated;
}

// One level of a pattern against one level of a path. A star is taken back one character at a
// time when what follows it fails, only ever the last star seen: the pieces between stars are
// fixed in length, so the earliest place each fits is always a good one.
bool GlobMatches(std::string_view p, std::string_view s, bool ignoreCase) {
    size_t pi = 0, si = 0;
    size_t starP = std::string_view::npos, starS = 0;
    while (si < s.size()) {
        if (pi < p.size()) {
            if (p[pi] == '*') {
                while (pi < p.size() && p[pi] == '*') ++pi;
                starP = pi;
                starS = si;
                continue;
            }
            const Unit c = UnitAt(s, si);
            bool ok;
            size_t step;
            if (p[pi] == '?') {
                ok = true;
                step = 1;
            } else if (p[pi] == '[') {
                step = SetEnd(p, pi) - pi;
                ok = InSet(p, pi, pi + step, c.value, ignoreCase);
            } else {
                const Unit u = UnitAt(p, pi);
                step = u.size;
                ok = u.value == c.value || (ignoreCase && Lower(u.value) == Lower(c.value));
            }
            if (ok) {
                pi += step;
                si += c.size;
                continue;
            }
        }
        if (starP == std::string_view::npos) return false;
        starS += UnitAt(s, starS).size;
        pi = starP;
        si = starS;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

bool HasWildcard(std::string_view level) {
    return level.find_first_of("*?[") != std::string_view::npos;
}

// The levels of a path: the folder's below the root, then the entry's own name. A place is an
// index into the folder's text; at its end stands the name, and one past it nothing.
class PathLevels {
public:
    PathLevels(std::string_view parent, std::string_view name, const PatternRules& rules)
        : parent_(parent), name_(name), rules_(rules) {
        while (!parent_.empty() && IsSeparator(parent_.back(), rules_)) parent_.remove_suffix(1);
        size_t b = 0;
        while (b < parent_.size() && IsSeparator(parent_[b], rules_)) ++b;
        first_ = b;
    }
    size_t First() const { return first_; }
    bool AtEnd(size_t at) const { return at > parent_.size(); }
    std::string_view Text(size_t at) const {
        if (at == parent_.size()) return name_;
        return parent_.substr(at, LevelEnd(at) - at);
    }
    size_t Next(size_t at) const {
        if (at >= parent_.size()) return parent_.size() + 1;
        size_t e = LevelEnd(at);
        while (e < parent_.size() && IsSeparator(parent_[e], rules_)) ++e;
        return e;
    }

private:
    size_t LevelEnd(size_t at) const {
        while (at < parent_.size() && !IsSeparator(parent_[at], rules_)) ++at;
        return at;
    }
    std::string_view parent_;
    std::string_view name_;
    const PatternRules& rules_;
    size_t first_ = 0;
};

}  // namespace

bool PathPattern::Compile(std::string_view text, PathPattern& out, std::string& why,
                          PatternRules rules) {
    if (text.empty()) {
        why = "an empty pattern";
        return false;
    }
    PathPattern p;
    p.text_.assign(text);
    p.rules_ = rules;
    std::string_view rest = text;
    while (!rest.empty() && IsSeparator(rest.back(), rules)) {
        rest.remove_suffix(1);
        p.foldersOnly_ = true;
    }
    for (char c : rest)
        if (IsSeparator(c, rules)) p.anchored_ = true;

    size_t i = 0;
    while (i < rest.size()) {
        if (IsSeparator(rest[i], rules)) {
            ++i;
            continue;
        }
        size_t e = i;
        while (e < rest.size() && !IsSeparator(rest[e], rules)) ++e;
        const std::string_view level = rest.substr(i, e - i);
        i = e;
        if (level == "." || level == "..") {
            why = "a level \".\" or \"..\", which no path below the root has";
            return false;
        }
        for (size_t k = 0; k < level.size(); ++k) {
            if (level[k] != '[') continue;
            bool named = false;
            const size_t end = SetEnd(level, k, &named);
            if (end == std::string_view::npos) {
                why = "a [ that is never closed (a literal [ is written [[])";
                return false;
            }
            if (named) {
                why = "a named class such as [:alpha:], which patterns do not have";
                return false;
            }
            k = end - 1;
        }
        Level l{Kind::Glob, 0, static_cast<uint32_t>(p.globs_.size()), static_cast<uint32_t>(level.size())};
        if (p.anchored_ && level == "**") {
            // "**/**" is the same as "**".
            if (!p.levels_.empty() && p.levels_.back().kind == Kind::AnyLevels) continue;
            l.kind = Kind::AnyLevels;
            l.size = 0;
        } else if (!HasWildcard(level)) {
            l.kind = Kind::Exact;
        } else if (level[0] == '*' && !HasWildcard(level.substr(1)) &&
                   (level.size() == 1 || !Continues(static_cast<unsigned char>(level[1])))) {
            // A suffix that begins with a whole character ends on a character of the name too.
            l.kind = Kind::Suffix;
            ++l.begin;
            --l.size;
        } else {
            // Most names fail a glob on their last character, which costs one comparison to see.
            const unsigned char c = static_cast<unsigned char>(level.back());
            if (c < 0x80 && c != '*' && c != '?' && c != ']')
                l.last = rules.ignoreCase ? LowerAscii(static_cast<char>(c)) : static_cast<char>(c);
        }
        p.globs_.append(level);
        p.levels_.push_back(l);
    }
    if (p.levels_.empty()) {
        why = "a pattern of separators alone";
        return false;
    }
    // As the last level, "**" is what lies below: one level of any name, then any more.
    if (p.levels_.back().kind == Kind::AnyLevels) {
        const Level any{Kind::Suffix, 0, static_cast<uint32_t>(p.globs_.size()), 0};
        p.levels_.insert(p.levels_.end() - 1, any);
    }
    // "**/name" is the name at any depth: a floating pattern, which looks at the name alone.
    if (p.levels_.size() == 2 && p.levels_.front().kind == Kind::AnyLevels) {
        p.levels_.erase(p.levels_.begin());
        p.anchored_ = false;
    }
    // The name is matched by the last level, unless that is "**".
    const Level& last = p.levels_.back();
    if (last.kind == Kind::Glob) {
        p.last_ = last.last;
    } else if (last.kind != Kind::AnyLevels && last.size > 0) {
        const char c = p.globs_[last.begin + last.size - 1];
        p.last_ = rules.ignoreCase ? LowerAscii(c) : c;
    }
    out = std::move(p);
    return true;
}

bool PathPattern::LevelMatches(const Level& l, std::string_view text) const {
    const std::string_view glob = std::string_view(globs_).substr(l.begin, l.size);
    switch (l.kind) {
    case Kind::Exact: return SameText(glob, text, rules_.ignoreCase);
    case Kind::Suffix:
        return text.size() >= glob.size() &&
               SameText(glob, text.substr(text.size() - glob.size()), rules_.ignoreCase);
    case Kind::Glob:
        if (l.last && (text.empty() || (rules_.ignoreCase ? LowerAscii(text.back()) : text.back()) != l.last))
            return false;
        return GlobMatches(glob, text, rules_.ignoreCase);
    case Kind::AnyLevels: return true;
    }
    return false;
}

bool PathPattern::PathMatches(std::string_view relParent, std::string_view name) const {
    // A pattern never compiled matches nothing.
    if (levels_.empty()) return false;
    if (!anchored_) return LevelMatches(levels_.front(), name);

    // Levels against pattern levels as a glob's characters against its pattern's, "**" for "*":
    // only the last "**" seen is ever taken back, one level at a time.
    const PathLevels path(relParent, name, rules_);
    size_t pi = 0, at = path.First();
    size_t starP = SIZE_MAX, starAt = 0;
    while (!path.AtEnd(at)) {
        if (pi < levels_.size()) {
            if (levels_[pi].kind == Kind::AnyLevels) {
                starP = ++pi;
                starAt = at;
                continue;
            }
            if (LevelMatches(levels_[pi], path.Text(at))) {
                ++pi;
                at = path.Next(at);
                continue;
            }
        }
        if (starP == SIZE_MAX) return false;
        starAt = path.Next(starAt);
        pi = starP;
        at = starAt;
    }
    while (pi < levels_.size() && levels_[pi].kind == Kind::AnyLevels) ++pi;
    return pi == levels_.size();
}

bool PatternList::Add(std::string_view text, std::string& why, PatternRules rules) {
    PathPattern p;
    if (!PathPattern::Compile(text, p, why, rules)) return false;
    patterns_.push_back(std::move(p));
    return true;
}

bool PatternList::Matches(std::string_view relParent, std::string_view name, bool isFolder) const {
    for (const PathPattern& p : patterns_)
        if (p.Matches(relParent, name, isFolder)) return true;
    return false;
}
