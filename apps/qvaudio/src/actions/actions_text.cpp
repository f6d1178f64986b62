/*
 * Decodes UTF-8 one code point at a time, so cuts and white-space tests never act on half a
 * character. Both public functions walk the text through next_char, which returns at least 1, so
 * their loops advance even over malformed bytes. Bytes that are kept are copied unchanged, invalid
 * ones included.
 */
#include "actions_text.h"

#include <cstdint>

namespace qva {

namespace {

// Length of the UTF-8 sequence at p and its code point; a malformed or cut
// sequence is one byte with no code point (never white space).
std::size_t next_char(std::string_view s, std::size_t i, std::uint32_t& cp) {
    const auto b = static_cast<unsigned char>(s[i]);
    cp = 0xFFFFFFFFu;
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    const std::size_t n = b >= 0xF8 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || s.size() - i < n) return 1;
    // The mask keeps the lead byte's payload bits: for n = 2 it is 0x1F, so C3 B1 gives 3, then (3
    // << 6) | 0x31 = 0xF1, the letter ñ.
    std::uint32_t c = b & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) return 1;
        c = (c << 6) | (cb & 0x3Fu);
    }
    cp = c;
    return n;
}

bool is_white(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

std::string utf8_prefix(std::string_view text, std::size_t max_chars) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < max_chars; ++count) {
        std::uint32_t cp;
        i += next_char(text, i, cp);
    }
    return std::string(text.substr(0, i));
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    bool pending_blank = false;
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp;
        const std::size_t n = next_char(text, i, cp);
        if (is_white(cp)) {
            // The blank waits for the next visible character, so " a  b " becomes "a b".
            pending_blank = !out.empty();
        } else {
            if (pending_blank) out.push_back(' ');
            pending_blank = false;
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

} // namespace qva
