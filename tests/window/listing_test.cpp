// The escaping of names in a preview's lines.
#include <gtest/gtest.h>

#include "Listing.h"
#include "Unescape.h"

// Each case pairs raw name bytes with their expected escaped form. Valid UTF-8 passes through, as
// do no-break spaces. C0 and C1 controls, DEL, backslashes and each byte of an invalid, overlong
// or cut-off sequence become escapes.
TEST(Listing, NamesAreEscapedOnlyWhereTheyMustBe) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "/srv/logs/a b-c_d.log", "/srv/logs/a b-c_d.log"},
        {"backslash", "a\\b", "a\\\\b"},
        {"text that looks like an escape", "a\\x41\\n", "a\\\\x41\\\\n"},
        {"tab, line feed, carriage return", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"other C0 controls and DEL", std::string("\x01\x1b[31m\x7f", 7), "\\x01\\x1b[31m\\x7f"},
        {"two, three and four byte UTF-8", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x93\x81",
         "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x93\x81"},
        {"no-break space is shown", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        {"C1 control (CSI)", "a\xc2\x9b" "b", "a\\xc2\\x9b" "b"},
        {"Latin-1 byte", "caf\xe9", "caf\\xe9"},
        {"a bad lead byte takes only itself", "\xe9t\xc3", "\\xe9t\\xc3"},
        {"lone continuation byte", "\x80", "\\x80"},
        {"cut-off sequence", "\xe6\x97", "\\xe6\\x97"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"last code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    };
    // Each case is checked both ways: escaping in must give out, and unescaping out must give back
    // in. For "a\\b", the single backslash doubles, and reading it back halves it again.
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeName(c.in), c.out) << c.name;
        EXPECT_EQ(Unescape(c.out), c.in) << c.name;
    }
}

// Every name of up to two bytes reads back exactly, and no escaped name holds a byte that
// could end a line or a field, or move a terminal's cursor.
TEST(Listing, EscapedNamesReadBackAndHoldNoControls) {
    // The loop on a starts at 1, and a b of 0 adds no second byte. Together the loops cover 255
    // one-byte and 65,025 two-byte names, none holding a zero byte.
    for (int a = 1; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            std::string name(1, static_cast<char>(a));
            if (b) name += static_cast<char>(b);
            const std::string escaped = EscapeName(name);
            ASSERT_EQ(Unescape(escaped), name) << a << " " << b;
            // Bytes at or above 0x80 may remain here, because valid UTF-8 is left unescaped.
            for (unsigned char ch : escaped) ASSERT_TRUE(ch >= 0x20 && ch != 0x7f) << a << " " << b;
        }
    }
}

TEST(Listing, LinesSeparateTheirFieldsByTabs) {
    // An empty target adds no field, and a tab inside a name becomes a backslash and t, so it
    // cannot split the line's fields.
    EXPECT_EQ(ActionLine("delete", "/s/a\tb", ""), "delete\t/s/a\\tb");
    EXPECT_EQ(ActionLine("move", "/s/a", "/d/a"), "move\t/s/a\t/d/a");
    EXPECT_EQ(ActionLine("copy", "/s/\n", "/d/\n"), "copy\t/s/\\n\t/d/\\n");
    // The backslash in the name is doubled, and the trailing slash is kept as it is.
    EXPECT_EQ(CreateLine("/d/x\\y/"), "would create\t/d/x\\\\y/");
}
