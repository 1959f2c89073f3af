// How a command line handed over whole is cut into words: the rule scripts written for the
// original program rely on, which is neither CommandLineToArgvW's nor the C runtime's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QvStringManip.h"
#include "os.h"

TEST(CommandLine, SplitsByTheProgramsOwnRule) {
    using Words = std::vector<std::string>;
    struct Case {
        const char* line;
        Words want;  // word 0, the program, first
    } cases[] = {
        {"", {""}},
        {"   \t ", {""}},
        {"kolvex.exe", {"kolvex.exe"}},
        {"kolvex.exe C:\\Logs D:\\Archive 30 *.log;*.txt /auto",
         {"kolvex.exe", "C:\\Logs", "D:\\Archive", "30", "*.log;*.txt", "/auto"}},
        // Every character up to U+0020 separates, not only blanks and tabs.
        {"k\ta\r\nb\x01" "c\x1f" "d", {"k", "a", "b", "c", "d"}},
        // An empty quoted argument is no parameter: the ones after it move up a place.
        {"k C:\\Src \"\" 30", {"k", "C:\\Src", "30"}},
        {"k \"\" \"\" a", {"k", "a"}},
        {"k a \"\"", {"k", "a"}},
        {"k \"\"\"\"a", {"k", "a"}},
        // Only where a word begins: inside a word the pair is an empty run, so nothing at all.
        {"k ab\"\"cd", {"k", "abcd"}},
        // A pair where a word begins followed at once by more text is passed over, not joined.
        {"k \"\"x y", {"k", "x", "y"}},
        // Quotes are dropped and their run, blanks included, joins the rest of its word.
        {"k \"C:\\My Files\" x", {"k", "C:\\My Files", "x"}},
        {"k pre\"a b\"post next", {"k", "prea bpost", "next"}},
        {"k \"a\"\"b\"", {"k", "ab"}},
        {"k \" \"", {"k", " "}},
        // A backslash is an ordinary character: it neither escapes a quote nor doubles.
        {"k \"C:\\My Files\\\" x", {"k", "C:\\My Files\\", "x"}},
        {"k a\\\"b c\"", {"k", "a\\b c"}},
        {"k \\\\server\\share\\logs", {"k", "\\\\server\\share\\logs"}},
        // An unclosed quote runs to the end of the line.
        {"k \"a b", {"k", "a b"}},
        {"k a \"", {"k", "a"}},
        {"k \"\"\"", {"k"}},
        // The program's own word follows the same rule.
        {"\"C:\\Program Files\\Kolvex\\kolvex.exe\" /d", {"C:\\Program Files\\Kolvex\\kolvex.exe", "/d"}},
        {"\"\" k a", {"k", "a"}},
        // UTF-8 passes through whole: no byte of a multi-byte character is a separator.
        {"k \xc3\xa9t\xc3\xa9 \"\xe6\x97\xa5 \xe6\x9c\xac\" \xed\xa0\x80", {"k", "\xc3\xa9t\xc3\xa9", "\xe6\x97\xa5 \xe6\x9c\xac", "\xed\xa0\x80"}},
    };
    for (const Case& c : cases) EXPECT_EQ(os::SplitCommandLine(c.line), c.want) << "line: " << c.line;
}

TEST(CommandLine, EndsAtANul) {
    const std::string line("k a\0b c", 7);
    EXPECT_EQ(os::SplitCommandLine(line), (std::vector<std::string>{"k", "a"}));
    EXPECT_EQ(os::SplitCommandLine(std::string("k \"a\0b\"", 7)), (std::vector<std::string>{"k", "a"}));
}
