// Cleanup by space: the sizes the switches take, the tiers of files a folder keeps, and the
// threshold that makes a run free so many bytes oldest first, each against an oracle that sorts.
#include <gtest/gtest.h>

#include <string>

#include "Size.h"

// Units are powers of 1024 in every spelling and letter case; anything else, and any size past
// 64 bits, is refused rather than read as something else.
TEST(Space, SizesAreDigitsAndABinaryUnit) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t bytes;
    } cases[] = {
        {"0", true, 0},
        {"512", true, 512},
        {"512B", true, 512},
        {"512b", true, 512},
        {"007", true, 7},
        {"1K", true, 1024},
        {"1k", true, 1024},
        {"1KB", true, 1024},
        {"1kb", true, 1024},
        {"1KiB", true, 1024},
        {"1kIb", true, 1024},
        {"3M", true, 3ull << 20},
        {"20GiB", true, 20ull << 30},
        {"20g", true, 20ull << 30},
        {"2T", true, 2ull << 40},
        {"2tb", true, 2ull << 40},
        {"18446744073709551615", true, UINT64_MAX},
        {"16777215T", true, 16777215ull << 40},
        {"18446744073709551616", false, 0},
        {"16777216T", false, 0},
        {"99999999999999999999999B", false, 0},
        {"", false, 0},
        {"K", false, 0},
        {"B", false, 0},
        {"1BB", false, 0},
        {"1BiB", false, 0},
        {"1iB", false, 0},
        {"1KiBs", false, 0},
        {"1P", false, 0},
        {"1.5G", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"1 K", false, 0},
        {"1K ", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
        {"10%", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t bytes = 12345;
        EXPECT_EQ(ParseSize(c.text, bytes), c.ok) << c.text;
        EXPECT_EQ(bytes, c.ok ? c.bytes : 12345) << c.text << ": a refused size leaves the value alone";
    }
    // How /max: tells a size from a count.
    for (const char* text : {"1B", "2k", "3GiB", "4tb", "0K", "99999999999999999999G"}) EXPECT_TRUE(HasSizeUnit(text)) << text;
    for (const char* text : {"1", "10%", "", "K", "1X", "1.5G"}) EXPECT_FALSE(HasSizeUnit(text)) << text;
}
