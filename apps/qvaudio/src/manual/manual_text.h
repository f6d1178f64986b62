// Character helpers of the manual module: UTF-8 stepping, the white-space
// and word-character classes of the markup, and Unicode case mapping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qva::manual_text {

struct Char {
    char32_t cp;      // U+FFFD for a byte that starts no valid sequence
    std::size_t len;  // bytes taken (1 for an invalid byte)
};

// The character that starts at byte i (i < s.size()).
Char char_at(std::string_view s, std::size_t i);
// The character that ends just before byte i (i > 0).
Char char_before(std::string_view s, std::size_t i);

// Unicode White_Space plus U+001C..U+001F.
bool is_white(char32_t cp);
// A letter or digit of any script, "*" or "_".
bool is_word(char32_t cp);

// Full case mappings (unconditional ones); invalid bytes become U+FFFD.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

}  // namespace qva::manual_text
