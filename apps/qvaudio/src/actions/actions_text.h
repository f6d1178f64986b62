// Text helpers of the backend actions that count Unicode code points, not
// bytes, so a cut never splits an accented letter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qva {

// The first `max_chars` code points of a UTF-8 text (a byte that starts no
// valid sequence counts as one character).
std::string utf8_prefix(std::string_view text, std::size_t max_chars);

// Runs of white space (the set that strip_white_space removes) become one
// blank; leading and trailing white space is dropped.
std::string collapse_white_space(std::string_view text);

} // namespace qva
