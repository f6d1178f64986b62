// Code page 437 decoding: ASCII kept, the upper half through the table, and
// the widths of the UTF-8 forms it produces.
#include <gtest/gtest.h>

#include "cp437.h"

namespace {

TEST(Cp437, BytesDecodeToTheirCharacters) {
    struct Case {
        std::string_view in;
        std::string_view utf8;
    } const cases[] = {
        {"", ""},
        {std::string_view("a\0~\x7F", 4), std::string_view("a\0~\x7F", 4)},  // ASCII, NUL included
        {"\x80", "\xC3\x87"},                 // first of the table: Ç
        {"\x82t\x82", "\xC3\xA9t\xC3\xA9"},   // é around ASCII
        {"\x9E", "\xE2\x82\xA7"},             // peseta sign, three bytes
        {"\x9F", "\xC6\x92"},                 // ƒ
        {"\xA4\xA5", "\xC3\xB1\xC3\x91"},     // ñ Ñ
        {"\xB0\xDB", "\xE2\x96\x91\xE2\x96\x88"},  // shade and full block
        {"\xE1", "\xC3\x9F"},                 // ß
        {"\xE3", "\xCF\x80"},                 // π
        {"\xFE\xFF", "\xE2\x96\xA0\xC2\xA0"},  // last two: square, no-break space
    };
    for (const auto& c : cases) EXPECT_EQ(cp437_to_utf8(c.in), c.utf8) << testing::PrintToString(std::string(c.in));
}

}  // namespace
