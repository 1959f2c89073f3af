// Patterns over paths below a source root, for the exclude and include filters: read once per
// run, then asked about every entry the walk meets without allocating anything.
//
// A pattern is a glob over the levels of a path, the levels separated by "/" (on Windows by "\"
// or "/"):
//   *      any run of characters within one level, the empty run included; a leading dot is
//          nothing special, so "*" matches ".git" and "*.keep" matches ".keep"
//   ?      one character (one UTF-8 sequence; a byte that is not part of one counts alone)
//   [...]  one character of a set: single characters and ranges (a-z, by code point); "!" or
//          "^" first negates it; "]" first, after any negation, is a member, as is "-" first or
//          last; so "[[]" is a literal "[", "[]]" a literal "]", "[*]" a literal "*". Named
//          classes such as [:alpha:] are not supported, and a text that would be one is
//          refused, not read as a set of letters.
//   **     as a whole level: zero or more levels ("a/**/b" matches "a/b" and "a/x/y/b"); as
//          the last level one or more, so "logs/**" is everything below logs, not logs itself.
//          Within a level ("a**b") it is the same as "*".
// There are no escapes: "\" is a separator on Windows and an ordinary character elsewhere, and
// a set is the one way to take a wildcard literally.
//
// Where it applies:
//   - a pattern with a separator anywhere but at its end is anchored: it must match the whole
//     path below the root, level for level ("logs/old" is the folder or file old in the root's
//     logs; a leading separator just anchors: "/build");
//   - one without a separator (but for a trailing one) is floating: it must match the entry's
//     own name, at any depth (".git", "*.keep");
//   - one ending in a separator matches folders only ("cache/" at any depth, "logs/cache/"
//     anchored).
// A pattern matches an entry by the entry's own path; whether a match on a folder covers what
// lies below it is the walker's business (a folder excluded is simply not entered).
//
// Letters compare as the platform's file systems compare names: exactly on POSIX; on Windows
// without case for the 26 ASCII letters only (an "É" in a pattern does not match an "é").
//
// Refused, with a reason: an empty pattern or one of separators alone, a "[" never closed within
// its level, a named class, a level "." or "..". Repeated separators count as one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How a pattern and a path are read; the platform's rules unless a test asks for another's.
struct PatternRules {
    bool ignoreCase = false;          // ASCII letters compared without case
    bool backslashSeparates = false;  // "\" between levels as well as "/"
};

#ifdef _WIN32
inline constexpr PatternRules kPlatformPatternRules{true, true};
#else
inline constexpr PatternRules kPlatformPatternRules{false, false};
#endif

// An ASCII letter in lower case; any other byte as it is.
inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

class PathPattern {
public:
    // Reads a pattern. On a text that is no pattern, false, with out untouched and a short
    // reason in why ("a [ that is never closed"), for a "bad value" message.
    static bool Compile(std::string_view text, PathPattern& out, std::string& why,
                        PatternRules rules = kPlatformPatternRules);

    // Whether the entry called name, in the folder relParent, matches. relParent is that folder's
    // path below the source root, its levels separated as the rules say: "" for the root itself,
    // "logs" or "logs/2024", a trailing separator allowed ("logs/2024/"), so a walker may hand
    // over a slice of the folder text it keeps anyway. name is a bare name, without separators.
    // Nothing is allocated. A pattern made but never compiled matches nothing.
    bool Matches(std::string_view relParent, std::string_view name, bool isFolder) const {
        // Most entries fail on what costs nothing to see: their kind, or their last character.
        if ((foldersOnly_ && !isFolder) || name.empty()) return false;
        if (last_ && (rules_.ignoreCase ? LowerAscii(name.back()) : name.back()) != last_) return false;
        return PathMatches(relParent, name);
    }

    // Whether the answer depends on the folder as well as the name: "**/x" is x at any depth,
    // and so looks at the name alone, as "x" does.
    bool Anchored() const { return anchored_; }
    bool FoldersOnly() const { return foldersOnly_; }
    // The text it was read from, as given.
    const std::string& Text() const { return text_; }

private:
    enum class Kind : uint8_t {
        Exact,      // no wildcard: the level equals the text
        Suffix,     // "*" and then no wildcard: the level ends with the text ("*" alone: any)
        Glob,       // anything else within one level
        AnyLevels,  // "**": zero or more levels
    };
    struct Level {
        Kind kind;
        char last;       // Glob: the ASCII character every match ends in (folded), or 0
        uint32_t begin;  // its text within globs_ (for Suffix, without the "*")
        uint32_t size;
    };
    bool PathMatches(std::string_view relParent, std::string_view name) const;
    bool LevelMatches(const Level& l, std::string_view text) const;

    std::string text_;
    std::string globs_;  // the levels' texts, one after the other
    std::vector<Level> levels_;
    PatternRules rules_;
    char last_ = 0;  // the byte every matching name ends in (folded), or 0 when there is none
    bool anchored_ = false;
    bool foldersOnly_ = false;
};

// The patterns of one filter, in the order given.
class PatternList {
public:
    // Adds a pattern; false, with the list unchanged and why filled, for a bad one.
    bool Add(std::string_view text, std::string& why, PatternRules rules = kPlatformPatternRules);
    bool Empty() const { return patterns_.empty(); }
    const std::vector<PathPattern>& Patterns() const { return patterns_; }
    // Whether any pattern of the list matches (see PathPattern::Matches).
    bool Matches(std::string_view relParent, std::string_view name, bool isFolder) const;

private:
    std::vector<PathPattern> patterns_;
};
