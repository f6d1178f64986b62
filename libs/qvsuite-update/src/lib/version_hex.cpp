/*
 * Reads version strings and hex text by first decoding UTF-8 into code points, so that white
 * space, digits and error positions are judged by character and not by byte. Versions are trimmed,
 * split at dots and turned into integer lists, which are then compared element by element. One
 * unreadable part turns the whole version into a list holding just 0, while bad hex gives an error
 * text or no value. Malformed UTF-8 does not stop the decoding: it becomes U+FFFD, which counts as
 * neither digit nor white space, so the later steps refuse it.
 */
#include "version_hex.h"

#include <algorithm>

namespace qvu {

namespace {

// One code point of UTF-8 text at `i`, moving `i` past it; a byte that does
// not start a valid sequence counts as one U+FFFD.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
    // The caller must keep i below s.size(), because this first byte is read without a bounds
    // check. Later bytes go through cont before bits reads them, so a sequence cut off at the end
    // of the text falls through to the U+FFFD case.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    auto bits = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (c < 0x80) {
        ++i;
        return c;
    }
    // Lead bytes 0xC0 and 0xC1 could only spell ASCII in two bytes, so the range starts at 0xC2.
    if (c >= 0xC2 && c < 0xE0 && cont(1)) {
        const std::uint32_t cp = ((c & 0x1Fu) << 6) | bits(1);
        i += 2;
        return cp;
    }
    if (c >= 0xE0 && c < 0xF0 && cont(1) && cont(2)) {
        const std::uint32_t cp = ((c & 0x0Fu) << 12) | (bits(1) << 6) | bits(2);
        // Refuses values that fit in fewer bytes, and the surrogates, which are not characters of
        // their own.
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
            i += 3;
            return cp;
        }
    }
    if (c >= 0xF0 && c < 0xF5 && cont(1) && cont(2) && cont(3)) {
        const std::uint32_t cp = ((c & 0x07u) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            i += 4;
            return cp;
        }
    }
    // Just one byte is skipped, so the bytes after it are examined afresh: the surrogate form ED
    // A0 80 yields three U+FFFD.
    ++i;
    return 0xFFFD;
}

std::vector<std::uint32_t> code_points(std::string_view s) {
    std::vector<std::uint32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out.push_back(next_code_point(s, i));
    return out;
}

bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code points from `first` to `last` without white space at either end.
template <class It>
std::vector<std::uint32_t> trim(It first, It last) {
    first = std::find_if_not(first, last, is_white_space);
    // The backward search stops at the already advanced first, so all-blank text gives an empty
    // range. base() turns the reverse position into the one just past the last code point kept.
    last = std::find_if_not(std::make_reverse_iterator(last), std::make_reverse_iterator(first), is_white_space).base();
    return std::vector<std::uint32_t>(first, last);
}

std::vector<std::uint32_t> trimmed_code_points(std::string_view s) {
    const std::vector<std::uint32_t> cps = code_points(s);
    return trim(cps.begin(), cps.end());
}

// Value of a decimal digit (ASCII or one of the Unicode digit blocks), or -1.
int digit_value(std::uint32_t c) {
    static constexpr std::uint32_t kZeros[] = {0x0030, 0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6,
                                               0x0B66, 0x0BE6, 0x0C66, 0x0CE6, 0x0D66, 0x0DE6, 0x0E50, 0x0ED0,
                                               0x0F20, 0x1040, 0x1090, 0x17E0, 0x1810, 0xFF10};
    // Each block holds ten consecutive digits, so U+0665 minus its zero U+0660 gives 5.
    for (std::uint32_t zero : kZeros) {
        if (c >= zero && c <= zero + 9) return static_cast<int>(c - zero);
    }
    return -1;
}

std::optional<VersionPart> read_part(const std::vector<std::uint32_t>& cps) {
    if (cps.empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (cps[0] == '+' || cps[0] == '-') {
        negative = cps[0] == '-';
        i = 1;
    }
    if (i == cps.size()) return std::nullopt;
    // An underscore may only stand between digits: 1_000 reads as 1000, while _1, +_1, 1_ and 1__0
    // are refused.
    if (cps[i] == '_' || cps.back() == '_') return std::nullopt;
    VersionPart value = 0;
    for (; i < cps.size(); ++i) {
        if (cps[i] == '_') {
            if (cps[i + 1] == '_') return std::nullopt;  // never the last: checked above
            continue;
        }
        const int d = digit_value(cps[i]);
        if (d < 0) return std::nullopt;
        // A number too large for VersionPart is refused rather than wrapped to a smaller one. The
        // magnitude is built as a non-negative value, so negating it at the end cannot overflow.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, d, &value)) return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace

std::optional<VersionPart> parse_version_part(std::string_view text) { return read_part(trimmed_code_points(text)); }

VersionList parse_version(std::string_view text) {
    std::vector<std::uint32_t> cps = trimmed_code_points(text);
    // Repeated lower-case v characters are skipped, so v1.2 and vv1.2 both give [1, 2]. A capital
    // V stays and makes the first part unreadable.
    std::size_t start = 0;
    while (start < cps.size() && cps[start] == 'v') ++start;
    VersionList out;
    for (;;) {
        std::size_t end = start;
        while (end < cps.size() && cps[end] != '.') ++end;
        // Each part is trimmed again, so blanks around a dot do no harm: "1 . 2" gives [1, 2].
        const std::optional<VersionPart> v = read_part(trim(cps.begin() + static_cast<std::ptrdiff_t>(start),
                                                            cps.begin() + static_cast<std::ptrdiff_t>(end)));
        // Parts already read are dropped too: 1.2.beta gives [0], not [1, 2]. An empty part counts
        // as unreadable, so 1..2 and 1. end here as well, and the result is never an empty list.
        if (!v) return VersionList{0};
        out.push_back(*v);
        if (end == cps.size()) break;
        start = end + 1;
    }
    return out;
}

int compare_versions(const VersionList& a, const VersionList& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    // When the common parts are equal the shorter list is the smaller one, so 1.2 ranks below
    // 1.2.0.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool version_newer(std::string_view candidate, std::string_view running) {
    return compare_versions(parse_version(candidate), parse_version(running)) > 0;
}

std::string version_list_text(const VersionList& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out.append(", ");
        VersionPart x = v[i];
        const bool negative = x < 0;
        // Negating in unsigned arithmetic gives the right magnitude even for the lowest value,
        // which has no positive counterpart in the signed type.
        unsigned __int128 u = negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(x)
                                       : static_cast<unsigned __int128>(x);
        std::string digits;
        // The digits come out last first and are reversed on appending. The body runs at least
        // once, so 0 prints as one digit.
        do {
            digits.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
            u /= 10;
        } while (u != 0);
        if (negative) digits.push_back('-');
        out.append(digits.rbegin(), digits.rend());
    }
    out.push_back(']');
    return out;
}

FromHexResult fromhex(std::string_view text) {
    const std::vector<std::uint32_t> cps = code_points(text);
    FromHexResult r;
    auto hex_value = [](std::uint32_t c) -> int {
        if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
        return -1;
    };
    auto fail = [&r](std::size_t pos) {
        // A failure leaves no partly decoded bytes behind.
        r.bytes.clear();
        r.error = "non-hexadecimal number found in fromhex() arg at position " + std::to_string(pos);
        return r;
    };
    for (std::size_t i = 0; i < cps.size();) {
        const std::uint32_t c = cps[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
            ++i;
            continue;
        }
        const int hi = hex_value(c);
        if (hi < 0) return fail(i);
        // Blanks are skipped only between pairs, so "a b" fails at position 1. A missing second
        // digit is reported one past the end: abc fails at position 3.
        const int lo = i + 1 < cps.size() ? hex_value(cps[i + 1]) : -1;
        if (lo < 0) return fail(i + 1);
        r.bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return r;
}

std::optional<std::array<std::uint8_t, 32>> hex32(std::string_view text) {
    const std::vector<std::uint32_t> cps = trimmed_code_points(text);
    std::string inner;
    for (std::uint32_t c : cps) {
        // Any code point that is not plain ASCII fails in fromhex anyway; a
        // stand-in byte keeps the position count right.
        inner.push_back(c < 0x80 ? static_cast<char>(c) : '\x01');
    }
    const FromHexResult r = fromhex(inner);
    // Exactly 64 hex digits are needed, with blanks permitted between pairs. Shorter or longer
    // input gives no key, not a padded or cut one.
    if (!r.ok() || r.bytes.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 32> key{};
    std::copy(r.bytes.begin(), r.bytes.end(), key.begin());
    return key;
}

}  // namespace qvu
