/*
 * Decodes UTF-8 one character at a time, then classifies characters or maps their case. The other
 * functions build on char_at: char_before steps back and lets it confirm the sequence, and
 * map_case walks whole texts with it. A bad byte yields U+FFFD with length 1, so a scan moves on
 * and picks up again at the next byte. The binary searches need the included tables sorted by code
 * point.
 */
#include "manual_text.h"

#include "json_text.h"  // append_utf8

#include <algorithm>
#include <iterator>

namespace qva::manual_text {
namespace {

#include "manual_text_tables.inc"

constexpr Char kBad{0xFFFD, 1};

bool cont(unsigned char c) { return (c & 0xC0) == 0x80; }

template <std::size_t N>
const CaseMapping* find_mapping(const CaseMapping (&table)[N], char32_t cp) {
    // Finds the first entry whose source isn't below cp; a null result means that the character
    // maps to itself.
    const CaseMapping* end = std::end(table);
    const CaseMapping* it =
        std::lower_bound(std::begin(table), end, cp, [](const CaseMapping& m, char32_t c) { return m.from < c; });
    return it != end && it->from == cp ? it : nullptr;
}

template <std::size_t N>
std::string map_case(std::string_view text, const CaseMapping (&table)[N], bool lower) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {  // ASCII maps within ASCII: no table search
            char up = static_cast<char>(b >= 'a' && b <= 'z' ? b - 32 : b);
            char down = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
            out.push_back(lower ? down : up);
            ++i;
            continue;
        }
        // A bad byte is written out as the three bytes of U+FFFD, so the result can outgrow the
        // reserved size. A real U+FFFD in the text comes out unchanged.
        Char c = char_at(text, i);
        if (const CaseMapping* m = find_mapping(table, c.cp)) {
            // A full mapping can give several characters, as U+00DF gives "SS" in upper case; zero
            // slots are unused.
            for (char32_t to : m->to)
                if (to) ::append_utf8(out, to);
        } else if (c.cp == 0xFFFD) {
            ::append_utf8(out, 0xFFFD);
        } else {
            out.append(text.substr(i, c.len));
        }
        i += c.len;
    }
    return out;
}

}  // namespace

Char char_at(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c0 = b(i);
    if (c0 < 0x80) return {c0, 1};
    std::size_t n = s.size() - i;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII. Example: C3 B1
    // gives (3 << 6) | 0x31 = U+00F1.
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        if (n >= 2 && cont(b(i + 1))) return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(i + 1) & 0x3F)), 2};
        return kBad;
    }
    if (c0 >= 0xE0 && c0 <= 0xEF) {
        if (n < 3 || !cont(b(i + 1)) || !cont(b(i + 2))) return kBad;
        char32_t cp = ((c0 & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
        // Refuses overlong forms, such as E0 80 80, and the surrogate range.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return kBad;
        return {cp, 3};
    }
    if (c0 >= 0xF0 && c0 <= 0xF4) {
        if (n < 4 || !cont(b(i + 1)) || !cont(b(i + 2)) || !cont(b(i + 3))) return kBad;
        char32_t cp = ((c0 & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
        // F4 90 80 80 would decode to 0x110000, just past the last code point.
        if (cp < 0x10000 || cp > 0x10FFFF) return kBad;
        return {cp, 4};
    }
    return kBad;
}

Char char_before(std::string_view s, std::size_t i) {
    // Steps back over at most three continuation bytes. For the bytes 61 C3 A9 and i = 3, start
    // goes from 2 to 1, and the two-byte character found there ends at 3, so it is taken. For i =
    // 2 the same character ends past i, which gives U+FFFD.
    std::size_t start = i - 1;
    while (start > 0 && i - start < 4 && cont(static_cast<unsigned char>(s[start]))) --start;
    Char c = char_at(s, start);
    if (start + c.len == i) return c;
    return kBad;  // the last byte belongs to no valid sequence ending here
}

bool is_white(char32_t cp) {
    if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F);
    if (cp < 0x85) return false;
    return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool is_word(char32_t cp) {
    if (cp < 0x80)
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '*' ||
               cp == '_';
    const WordRange* end = std::end(kWordRanges);
    // Finds the first range that starts after cp, so the range before it is the only one that can
    // hold cp. This needs ranges that don't overlap.
    const WordRange* it = std::upper_bound(std::begin(kWordRanges), end, cp,
                                           [](char32_t c, const WordRange& r) { return c < r.first; });
    if (it == std::begin(kWordRanges)) return false;
    --it;
    return cp <= it->last;
}

std::string to_lower(std::string_view text) { return map_case(text, kLowerMap, true); }
std::string to_upper(std::string_view text) { return map_case(text, kUpperMap, false); }

}  // namespace qva::manual_text
