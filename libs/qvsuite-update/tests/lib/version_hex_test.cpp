/*
 * Checks how version texts become lists of numbers and how those lists compare, and how
 * hexadecimal texts become bytes. Versions that cannot be parsed turn into the list [0] instead of
 * an error, so comparisons have a defined result for them too. The hex tests cover both the
 * general decoder, which reports the position of the first problem, and the stricter form that
 * demands 32 bytes.
 */
#include "version_hex.h"

#include <gtest/gtest.h>

using namespace qvu;

TEST(ParseVersion, Table) {
    struct Case {
        const char* text;
        const char* list;
    };
    // One bad part spoils the whole text: "2.0.x" gives [0], not [2, 0]. Parts follow Python's
    // int(): blanks around a part, a sign directly before the digits, single underscores between
    // digits and other scripts' digits are accepted. The largest part is 2^127 - 1. Some literals
    // are split in two because a hex escape would otherwise swallow the digits after it.
    const Case cases[] = {
        {"2.0.83", "[2, 0, 83]"},
        {"v2.0.83", "[2, 0, 83]"},
        {"vv2.0.83", "[2, 0, 83]"},
        {"V2.0.83", "[0]"},
        {" 2.1\t\n", "[2, 1]"},
        {"\xE2\x80\x83" "2.1\xC2\xA0", "[2, 1]"},  // em space and no-break space around
        {"2.0.x", "[0]"},
        {"2..0", "[0]"},
        {"2.0.", "[0]"},
        {"", "[0]"},
        {"None", "[0]"},
        {"1_0.2", "[10, 2]"},
        {"1__0", "[0]"},
        {"_1", "[0]"},
        {"1_", "[0]"},
        {"-1.5", "[-1, 5]"},
        {"+7", "[7]"},
        {"+ 1", "[0]"},
        {"+", "[0]"},
        {"2. 1 .3", "[2, 1, 3]"},
        {"\xD9\xA3.\xEF\xBC\x95", "[3, 5]"},  // Arabic-Indic three, fullwidth five
        {"170141183460469231731687303715884105727", "[170141183460469231731687303715884105727]"},
        {"170141183460469231731687303715884105728", "[0]"},
        {"99999999999999999999999999999999999999999.1", "[0]"},
        {"1 0", "[0]"},
    };
    for (const Case& c : cases) EXPECT_EQ(version_list_text(parse_version(c.text)), c.list) << c.text;
}

TEST(ParseVersion, OrderIsNumericPartByPart) {
    // With an equal prefix the longer list is newer, even if the extra part is 0.
    EXPECT_TRUE(version_newer("2.0.83.0", "2.0.83"));
    EXPECT_TRUE(version_newer("2.0.100", "2.0.99"));
    EXPECT_FALSE(version_newer("2.0.9", "2.0.83"));
    EXPECT_FALSE(version_newer("2.0.83", "2.0.83"));
    EXPECT_FALSE(version_newer("v2.0.83", "2.0.83"));
    EXPECT_TRUE(version_newer("2.0.84", "2.0.83"));
    // "garbage" becomes [0], which is shorter than [0, 0] and therefore not newer.
    EXPECT_FALSE(version_newer("garbage", "0.0"));
    EXPECT_EQ(compare_versions(parse_version("1.-1"), parse_version("1")), 1);  // longer wins after equal prefix
    // The second parts decide before length matters: -1 is less than 0.
    EXPECT_EQ(compare_versions(parse_version("1.-1"), parse_version("1.0")), -1);
}

TEST(FromHex, Table) {
    struct Case {
        const char* text;
        const char* bytes_hex;  // nullptr: failure at `position`
        int position;
    };
    // Blanks may stand between pairs but not inside one: "0 a" fails at 1, where the second digit
    // should be. An odd digit count fails at the end of the text, so "abc" gives 3. The vertical
    // tab is refused although form feed is accepted.
    const Case cases[] = {
        {"0a 0B", "0a0b", 0},
        {"  DEADbeef\r\n\t\f", "deadbeef", 0},
        {"", "", 0},
        {"0 a", nullptr, 1},
        {"abc", nullptr, 3},
        {"zz", nullptr, 0},
        {"0a\v0b", nullptr, 2},
        {"0a\xC3\xA9", nullptr, 2},
        {"\xC3\xA9" "0a", nullptr, 0},
        {"0a \xC3\xA9 zz", nullptr, 3},  // counted in characters, not bytes
        {"a\xC3\xA9", nullptr, 1},
    };
    for (const Case& c : cases) {
        const FromHexResult r = fromhex(c.text);
        if (c.bytes_hex) {
            ASSERT_TRUE(r.ok()) << c.text << ": " << r.error;
            std::string h;
            for (unsigned char b : r.bytes) {
                static const char d[] = "0123456789abcdef";
                h += d[b >> 4];
                h += d[b & 15];
            }
            EXPECT_EQ(h, c.bytes_hex);
        } else {
            EXPECT_EQ(r.error, "non-hexadecimal number found in fromhex() arg at position " + std::to_string(c.position))
                << c.text;
        }
    }
}

TEST(Hex32, AcceptsOnlyExactlyThirtyTwoBytes) {
    const std::string key64 = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
    const auto key = hex32(key64 + "\n");
    ASSERT_TRUE(key);
    EXPECT_EQ((*key)[0], 0xd7);
    EXPECT_EQ((*key)[31], 0x1a);
    EXPECT_TRUE(hex32(" \t" + key64 + "\r\n\xE2\x80\xA8"));
    // 62 digits are 31 bytes; the next line tries 33.
    EXPECT_FALSE(hex32(key64.substr(0, 62)));
    EXPECT_FALSE(hex32(key64 + "00"));
    // Cutting after 31 digits separates the two digits of the sixteenth byte; cutting after 32
    // falls between bytes.
    EXPECT_FALSE(hex32(key64.substr(0, 31) + " " + key64.substr(31)));  // blank inside a pair
    EXPECT_TRUE(hex32(key64.substr(0, 32) + " " + key64.substr(32)));   // blank between pairs
    EXPECT_FALSE(hex32("\xEF\xBB\xBF" + key64));                        // a byte-order mark is not white space
}
