#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "PathPattern.h"

#ifndef _WIN32
#include <fnmatch.h>
#endif

namespace {

constexpr PatternRules kPosix{false, false};
constexpr PatternRules kWindows{true, true};

PathPattern Compiled(std::string_view text, PatternRules rules) {
    PathPattern p;
    std::string why;
    EXPECT_TRUE(PathPattern::Compile(text, p, why, rules)) << text << ": " << why;
    return p;
}

struct Case {
    const char* pattern;
    const char* parent;  // the folder below the root, "" for the root
    const char* name;
    bool folder;
    bool matches;
};

// Cases with lower-case names and "/" alone, which read the same under either platform's rules.
const Case kCommon[] = {
    // Floating: the name at any depth, and the name only.
    {"*.keep", "", "a.keep", false, true},
    {"*.keep", "x/y", "a.keep", false, true},
    {"*.keep", "x.keep", "a", false, false},
    {"*.keep", "", ".keep", false, true},  // a leading dot is nothing special
    {"*", "", ".git", true, true},
    {".git", "src/lib", ".git", true, true},
    {".git", "src/lib", ".github", true, false},
    {".git", ".git", "config", false, false},  // the folder's contents are the walker's business
    {"a?c", "", "abc", false, true},
    {"a?c", "", "ac", false, false},
    {"a?c", "", "abbc", false, false},
    {"*b*", "", "abc", false, true},
    {"*b*", "", "ac", false, false},
    {"a**c", "", "abbc", false, true},  // within a level, "**" is "*"
    {"**", "x/y", "z", false, true},
    {"*x*y", "", "axxbxy", false, true},  // a star taken back after a partial match
    {"*x*y", "", "axxbxz", false, false},
    // Sets, their negation, ranges and the members that look like syntax.
    {"[abc].txt", "", "b.txt", false, true},
    {"[abc].txt", "", "d.txt", false, false},
    {"[!abc].txt", "", "d.txt", false, true},
    {"[^abc].txt", "", "a.txt", false, false},
    {"file[0-9]", "", "file7", false, true},
    {"file[0-9]", "", "filex", false, false},
    {"[[]1]", "", "[1]", false, true},  // "[[]" is a literal "["
    {"[[]1]", "", "11]", false, false},
    {"[]]", "", "]", false, true},
    {"[!]]", "", "]", false, false},
    {"[!]]", "", "a", false, true},
    {"[a-]", "", "-", false, true},
    {"[-a]", "", "-", false, true},
    {"[*]", "", "*", false, true},
    {"[*]", "", "a", false, false},
    {"[?]", "", "a", false, false},
    {"[z-a]", "", "m", false, false},  // a range backwards holds nothing
    {"a]b", "", "a]b", false, true},   // a "]" outside a set is itself
    {"!a", "", "!a", false, true},
    // Anchored: the whole path below the root, level for level.
    {"logs/old", "logs", "old", true, true},
    {"logs/old", "logs", "old", false, true},
    {"logs/old", "x/logs", "old", true, false},
    {"logs/old", "", "old", true, false},
    {"logs/old", "logs/old", "a", false, false},
    {"/build", "", "build", true, true},  // a leading separator just anchors
    {"/build", "src", "build", true, false},
    {"logs/*.txt", "logs", "a.txt", false, true},
    {"logs/*.txt", "logs/sub", "a.txt", false, false},  // "*" stays within one level
    {"*/*.txt", "logs", "a.txt", false, true},
    {"*/*.txt", "", "a.txt", false, false},
    {"l?gs/[a-c]*", "logs", "bee", false, true},
    {"logs//old", "logs", "old", false, true},  // repeated separators count as one
    {"logs/old", "logs/", "old", false, true},  // a walker's folder text, separator and all
    {"logs/old", "logs//", "old", false, true},
    // "**": zero or more levels, one or more as the last level.
    {"a/**/b", "a", "b", false, true},
    {"a/**/b", "a/x", "b", false, true},
    {"a/**/b", "a/x/y/z", "b", false, true},
    {"a/**/b", "x/a", "b", false, false},
    {"a/**/b", "a/b", "c", false, false},
    {"**/b", "", "b", false, true},
    {"**/b", "x/y", "b", false, true},
    {"**/b", "b", "x", false, false},
    {"**/target/", "a/b", "target", true, true},
    {"**/target/", "target", "x", true, false},
    {"**/a/b", "x/a", "b", false, true},
    {"**/a/b", "a/x", "b", false, false},
    {"[ab]c", "", "bc", false, true},  // a glob's last character, seen first
    {"[ab]c", "", "bd", false, false},
    {"a[bc]", "", "ac", false, true},
    {"a/**", "a", "x", false, true},
    {"a/**", "a/x/y", "z", true, true},
    {"a/**", "", "a", true, false},  // what lies below a, not a itself
    {"a/**/**/b", "a", "b", false, true},
    {"**/x/**/y", "p/x/q/r", "y", false, true},
    {"**/x/**/y", "p/x/q/r", "z", false, false},
    {"a/**/b/*.log", "a/b/c/b", "f.log", false, true},  // the last "**" taken back
    {"/**", "x", "y", false, true},
    // A trailing separator: folders only, floating or anchored.
    {"cache/", "", "cache", true, true},
    {"cache/", "a/b", "cache", true, true},
    {"cache/", "a/b", "cache", false, false},
    {"logs/cache/", "logs", "cache", true, true},
    {"logs/cache/", "logs", "cache", false, false},
    {"logs/cache/", "x/logs", "cache", true, false},
    {"**/", "a", "b", true, true},
    {"a/**/", "a", "b", false, false},
    // Characters, not bytes: "?" and a set take a whole UTF-8 sequence.
    {"caf?", "", "caf\xc3\xa9", false, true},
    {"caf?", "", "caf\xc3\xa9\xc3\xa9", false, false},
    {"caf[\xc3\xa0-\xc3\xaa]", "", "caf\xc3\xa9", false, true},
    {"caf[!\xc3\xa9]", "", "caf\xc3\xa9", false, false},
    {"caf\xc3\xa9/*", "caf\xc3\xa9", "x", false, true},
    {"*\xc3\xa9", "", "caf\xc3\xa9", false, true},
    {"?", "", "\xe2\x82\xac", false, true},        // three bytes
    {"?", "", "\xf0\x9f\x98\x80", false, true},    // four bytes
    {"??", "", "\xff\xfe", false, true},           // bytes that begin no sequence count alone
    {"?", "", "\xc3", false, true},
    {"\xa9", "", "\xc3\xa9", false, false},
    {"*\xa9", "", "\xc3\xa9", false, false},  // no match in the middle of a character
    {"?\xa9", "", "\xc3\xa9", false, false},
};

}  // namespace

TEST(PathPattern, MatchesByItsLevelsAndWildcards) {
    for (PatternRules rules : {kPosix, kWindows, kPlatformPatternRules}) {
        for (const Case& c : kCommon) {
            const PathPattern p = Compiled(c.pattern, rules);
            EXPECT_EQ(p.Matches(c.parent, c.name, c.folder), c.matches)
                << c.pattern << " against " << c.parent << " | " << c.name << (c.folder ? " (folder)" : "")
                << (rules.ignoreCase ? ", Windows rules" : ", POSIX rules");
        }
    }
}

TEST(PathPattern, SaysWhetherItIsAnchoredOrForFoldersOnly) {
    struct Shape {
        const char* pattern;
        bool anchored, foldersOnly;
    } shapes[] = {
        {"*.keep", false, false}, {"cache/", false, true},   {"logs/old", true, false},
        {"/build", true, false},  {"logs/cache/", true, true}, {"**", false, false},
        {"**/", false, true},     {"a/**", true, false},     {"**/target/", false, true},
        {"**/a/b", true, false},
    };
    for (const Shape& s : shapes) {
        const PathPattern p = Compiled(s.pattern, kPosix);
        EXPECT_EQ(p.Anchored(), s.anchored) << s.pattern;
        EXPECT_EQ(p.FoldersOnly(), s.foldersOnly) << s.pattern;
        EXPECT_EQ(p.Text(), s.pattern);
    }
}

TEST(PathPattern, LettersAndSeparatorsFollowThePlatform) {
    struct RuleCase {
        const char* pattern;
        const char* parent;
        const char* name;
        bool posix, windows;
    } cases[] = {
        {"*.TXT", "", "a.txt", false, true},
        {"Logs/Old", "logs", "OLD", false, true},
        {"[A-C]x", "", "bX", false, true},
        {"[a-c]x", "", "BX", false, true},
        {"[!a]", "", "A", true, false},
        {"[Z-a]", "", "_", true, true},    // a range is of code points, case or not
        {"caf\xc3\x89", "", "caf\xc3\xa9", false, false},  // only ASCII letters fold
        {"logs\\old", "logs", "old", false, true},
        {"logs/old", "logs", "old", true, true},
        {"a\\b", "", "a\\b", true, false},          // on POSIX a backslash is part of a name
        {"logs\\old", "logs\\", "old", false, true},
        {"logs/**/c", "logs\\a\\b", "c", false, true},
        {"x\\", "", "x", false, true},               // a trailing "\": folders only on Windows
    };
    for (const RuleCase& c : cases) {
        EXPECT_EQ(Compiled(c.pattern, kPosix).Matches(c.parent, c.name, true), c.posix) << c.pattern;
        EXPECT_EQ(Compiled(c.pattern, kWindows).Matches(c.parent, c.name, true), c.windows) << c.pattern;
    }
    EXPECT_FALSE(Compiled("x\\", kWindows).Matches("", "x", false));
    EXPECT_FALSE(Compiled("x\\", kPosix).Matches("", "x", false));  // the name is "x\" there
    EXPECT_TRUE(Compiled("x\\", kPosix).Matches("", "x\\", false));
    // Without rules named, the platform's own.
    PathPattern p;
    std::string why;
    ASSERT_TRUE(PathPattern::Compile("*.TXT", p, why));
#ifdef _WIN32
    EXPECT_TRUE(p.Matches("a\\b", "x.txt", false));
#else
    EXPECT_FALSE(p.Matches("a", "x.txt", false));
    EXPECT_TRUE(p.Matches("a", "x.TXT", false));
#endif
}

TEST(PathPattern, RefusesWhatIsNoPattern) {
    const char* bad[] = {
        "",        "/",          "//",        "[abc",    "a[",       "[!]",  "[]",
        "[a/b]",   "logs/[x",    "[[:alpha:]]", "[[.a.]]", "[[=a=]]", ".",    "..",
        "a/../b",  "./a",        "a/./",
    };
    for (PatternRules rules : {kPosix, kWindows}) {
        for (const char* text : bad) {
            PathPattern p = Compiled("kept", rules);
            std::string why;
            EXPECT_FALSE(PathPattern::Compile(text, p, why, rules)) << text;
            EXPECT_FALSE(why.empty()) << text;
            EXPECT_EQ(p.Text(), "kept") << text;  // untouched
        }
    }
    // "\" is a separator on Windows only, so these are bad there and a name's characters here.
    PathPattern p;
    std::string why;
    EXPECT_FALSE(PathPattern::Compile("\\", p, why, kWindows));
    EXPECT_FALSE(PathPattern::Compile("[a\\b]", p, why, kWindows));
    EXPECT_TRUE(PathPattern::Compile("[a\\b]", p, why, kPosix));
    EXPECT_TRUE(p.Matches("", "\\", false));
    // What only looks like a class is a set.
    EXPECT_TRUE(PathPattern::Compile("[[:]", p, why, kPosix));
    EXPECT_TRUE(p.Matches("", ":", false));
}

TEST(PathPattern, AListMatchesWhenAnyOfItsPatternsDoes) {
    EXPECT_FALSE(PathPattern().Matches("", "a", true));  // never compiled

    PatternList list;
    EXPECT_TRUE(list.Empty());
    EXPECT_FALSE(list.Matches("", "a", false));
    std::string why;
    ASSERT_TRUE(list.Add("*.keep", why, kPosix));
    ASSERT_TRUE(list.Add("logs/old/", why, kPosix));
    EXPECT_FALSE(list.Add("[x", why, kPosix));
    EXPECT_EQ(list.Patterns().size(), 2u);
    EXPECT_TRUE(list.Matches("a/b", "x.keep", false));
    EXPECT_TRUE(list.Matches("logs", "old", true));
    EXPECT_FALSE(list.Matches("logs", "old", false));
    EXPECT_FALSE(list.Matches("logs", "x", false));
}

#ifndef _WIN32
// fnmatch(3) with FNM_PATHNAME reads these patterns as we do: no "**" as a level, no escapes,
// anchored patterns against the whole path, floating ones against the name.
TEST(PathPattern, AgreesWithFnmatchWhereBothMeanTheSame) {
    const char* anchored[] = {
        "a/b",     "a/*",      "*/b",      "*/*",     "a?/b*",    "[ab]/[!c]*", "a/[[]x]",
        "[a-c]*/*.log", "*a*/*b*", "a/b/c",  "a*/b/*",  "*/x/*",   "[]a]/?",   "[!]]*/*",
        "a/[b-]",  "?/?/?",    "*.d/*.log", "a/**b",   "a**/b",
    };
    const char* floating[] = {
        "*",      "?",     "*.log",  "a*",    "*a",      "[ab]*",   "[!a-c]?", "*[0-9]",
        ".*",     "a?c*",  "[]]",    "[[]*",  "x*y*z",   "*.tar.gz", "[-]x",   "**.log",
    };
    const char* paths[] = {
        "a/b",    "a/c",      "ab/b1",    "a/b/c",     "b/a.log",  "ab/x/y",   "a/[x]",
        "c.d/x.log", "]/a",   "x/y/z",    "a/-",       "a/b/.log", ".a/b",     "a.log/b.log",
        "aa/bb",  "xay/zbz",  "a1/bb",    "d/e",       "a",        "]]/x",
    };
    const char* names[] = {
        "a",      "abc",   "a.log",  ".log",  ".hidden", "x1",  "]",    "[x",     "xyz",
        "xaybz",  "-x",    "b.tar.gz", "ac",  "d9",      "",    "x.log.log",
    };
    for (const char* pattern : anchored) {
        const PathPattern p = Compiled(pattern, kPosix);
        for (const char* path : paths) {
            const std::string_view whole(path);
            const size_t cut = whole.rfind('/');
            const std::string_view parent = cut == std::string_view::npos ? "" : whole.substr(0, cut);
            const std::string_view name = cut == std::string_view::npos ? whole : whole.substr(cut + 1);
            const bool want = ::fnmatch(pattern, path, FNM_PATHNAME | FNM_NOESCAPE) == 0;
            EXPECT_EQ(p.Matches(parent, name, false), want) << pattern << " against " << path;
        }
    }
    for (const char* pattern : floating) {
        const PathPattern p = Compiled(pattern, kPosix);
        for (const char* name : names) {
            if (!*name) continue;  // no entry has an empty name
            const bool want = ::fnmatch(pattern, name, FNM_PATHNAME | FNM_NOESCAPE) == 0;
            EXPECT_EQ(p.Matches("some/folder", name, false), want) << pattern << " against " << name;
        }
    }
}
#endif
