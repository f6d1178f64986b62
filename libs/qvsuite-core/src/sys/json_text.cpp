/*
 * Reads JSON text into JsonValue trees in a strict or a lenient mode, writes trees back as compact
 * text, and supplies UTF-8 and decimal number routines. Reading is a recursive descent over one
 * cursor: the parsing methods take the pointer by reference, move it past what they consumed and
 * return false once an error is recorded, so the first error travels up unchanged. The strict
 * entry points read a whole document and can turn that error into a message with line and column,
 * while json_read_value reads one value at the caller's offset and reports only success. Writing
 * recurses over the tree and appends to one string, with the digits of doubles coming from
 * shortest_digits.
 */
#include "json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numeric>
#include <vector>

namespace {

// ---- UTF-8 ----------------------------------------------------------------

// Length of the valid UTF-8 sequence starting at p (p < end), or 0 when the
// bytes there do not start one. `bad_len` receives the length of the maximal
// invalid subpart (at least 1) when 0 is returned.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end, std::size_t& bad_len) {
    unsigned char b0 = p[0];
    bad_len = 1;
    if (b0 < 0x80) return 1;
    std::size_t need;
    // These bounds narrow the first continuation byte only. After E0 it starts at A0 and after F0
    // at 90, which shuts out overlong forms; after ED it stops at 9F, which shuts out the
    // surrogates D800 to DFFF; after F4 it stops at 8F, which ends the range at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Continuation bytes 80 to BF, the overlong leads C0 and C1, and F5 and above cannot start
        // a sequence; bad_len stays 1.
        return 0;
    }
    const unsigned char* q = p + 1;
    for (std::size_t i = 0; i < need; ++i, ++q) {
        if (q >= end) {
            // The text ends inside a sequence that was valid so far: E2 82 at the end gives
            // bad_len 2, so utf8_sanitize writes one replacement for both bytes.
            bad_len = static_cast<std::size_t>(q - p);
            return 0;
        }
        unsigned char c = *q;
        unsigned char l = i == 0 ? lo : 0x80, h = i == 0 ? hi : 0xBF;
        if (c < l || c > h) {
            // The offending byte is not counted, as it may start something valid: E2 41 gives
            // bad_len 1 and the 41 is then read as "A".
            bad_len = static_cast<std::size_t>(q - p);
            return 0;
        }
    }
    return need + 1;
}

constexpr std::uint32_t kReplacement = 0xFFFD;

// ---- Numbers ----------------------------------------------------------------

// Decimal exponent of the leading significant digit of a number text that
// passed the grammar check ([-]digits[.digits][e[+-]digits], bare points
// allowed); used only to tell overflow from underflow.
long long leading_exponent(const char* b, const char* e) {
    const char* p = b;
    if (p < e && (*p == '-' || *p == '+')) ++p;
    long long int_digits = 0;
    long long first_nonzero = -1;  // position among all mantissa digits
    long long pos = 0;
    bool seen_point = false;
    long long point_at = -1;
    // For 0.00123e5 the mantissa digits are 000123, the point is at 1 and the first nonzero digit
    // at 3. That gives 1 - 3 - 1 = -3, and with the exponent 2, as in 1.23e2.
    for (; p < e && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            seen_point = true;
            point_at = pos;
            continue;
        }
        if (!seen_point) ++int_digits;
        if (first_nonzero < 0 && *p != '0') first_nonzero = pos;
        ++pos;
    }
    if (!seen_point) point_at = int_digits;
    long long exp = 0;
    if (p < e) {
        ++p;
        bool neg = false;
        if (p < e && (*p == '+' || *p == '-')) neg = *p++ == '-';
        for (; p < e; ++p) {
            // Further digits are ignored once exp reaches 100000000, so it stays below a thousand
            // million and an exponent of any length cannot overflow.
            if (exp < 100000000) exp = exp * 10 + (*p - '0');
        }
        if (neg) exp = -exp;
    }
    // A mantissa of zeros has no leading digit; the lowest value puts it on the underflow side
    // whatever its exponent.
    if (first_nonzero < 0) return std::numeric_limits<long long>::min();
    return point_at - first_nonzero - 1 + exp;
}

// Correctly rounded double of a number text that passed the grammar check;
// out-of-range values become an infinity or a zero of their sign.
double decimal_to_double(const char* b, const char* e) {
    bool neg = b < e && *b == '-';
    // std::from_chars takes a leading minus but not a plus.
    const char* start = (b < e && *b == '+') ? b + 1 : b;
    double v = 0;
    auto r = std::from_chars(start, e, v, std::chars_format::general);
    // from_chars gives the same code for too large and too small and leaves v alone, so the
    // magnitude is worked out from the text: 1e400 yields 400 and an infinity, 1e-400 yields -400
    // and a zero. The sign is applied to the zero too.
    if (r.ec == std::errc::result_out_of_range) {
        long long le = leading_exponent(b, e);
        double mag = le >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return neg ? -mag : mag;
    }
    return v;
}

// ---- Reader -------------------------------------------------------------------

enum class Err {
    none,
    eof_list,
    eof_object,
    eof_string,
    eof_value,
    expected_colon,
    expected_list_comma_or_end,
    expected_object_comma_or_end,
    expected_ident,
    expected_value,
    invalid_escape,
    invalid_number,
    number_out_of_range,
    invalid_unicode,
    control_character,
    key_must_be_string,
    lone_leading_surrogate,
    trailing_comma,
    trailing_characters,
    unexpected_end_of_hex,
    recursion_limit,
};

// The texts carry no position; message() appends line and column to them.
const char* err_text(Err e) {
    switch (e) {
        case Err::none: return "";
        case Err::eof_list: return "EOF while parsing a list";
        case Err::eof_object: return "EOF while parsing an object";
        case Err::eof_string: return "EOF while parsing a string";
        case Err::eof_value: return "EOF while parsing a value";
        case Err::expected_colon: return "expected `:`";
        case Err::expected_list_comma_or_end: return "expected `,` or `]`";
        case Err::expected_object_comma_or_end: return "expected `,` or `}`";
        case Err::expected_ident: return "expected ident";
        case Err::expected_value: return "expected value";
        case Err::invalid_escape: return "invalid escape";
        case Err::invalid_number: return "invalid number";
        case Err::number_out_of_range: return "number out of range";
        case Err::invalid_unicode: return "invalid unicode code point";
        case Err::control_character: return "control character (\\u0000-\\u001F) found while parsing a string";
        case Err::key_must_be_string: return "key must be a string";
        case Err::lone_leading_surrogate: return "lone leading surrogate in hex escape";
        case Err::trailing_comma: return "trailing comma";
        case Err::trailing_characters: return "trailing characters";
        case Err::unexpected_end_of_hex: return "unexpected end of hex escape";
        case Err::recursion_limit: return "recursion limit exceeded";
    }
    return "";
}

// The two limits count differently. In lenient mode any value, scalars included, fails when its
// depth is above 500. In strict mode only containers are tested, against the number that enclose
// them: starting from 0, 127 nested arrays pass, the 128th fails, and a number inside the 127th is
// still fine.
constexpr int kLenientMaxDepth = 500;
constexpr int kStrictMaxContainers = 127;

using ObjectMembers = JsonValue::object_t::Container;

// A repeated key keeps its first place and takes the last value. The reader
// appends every member as it comes and settles repeats once the object is
// complete: the map's own insert scans all keys each time, which made one
// object of n keys cost n squared. Small objects are compared pairwise; larger
// ones through an index sorted by key, n log n whatever the keys are.
// Kept out of line: the reader recurses once per nesting level, and this
// function's locals would otherwise sit in every level's frame.
[[gnu::noinline]] void settle_repeated_keys(ObjectMembers& members) {
    const std::size_t n = members.size();
    if (n < 2) return;
    constexpr std::size_t kPairwise = 32;
    // At most 32 * 31 / 2 = 496 comparisons, and an object without repeats leaves here with
    // nothing allocated.
    if (n <= kPairwise) {
        bool repeated = false;
        for (std::size_t i = 0; i < n && !repeated; ++i)
            for (std::size_t j = i + 1; j < n && !repeated; ++j) repeated = members[i].first == members[j].first;
        if (!repeated) return;
    }
    // Positions are sorted instead of the members, whose order must survive. Ties go by position,
    // so in a run of equal keys the first entry is the place to keep and the last one holds the
    // value to keep.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int c = members[a].first.compare(members[b].first);
        return c < 0 || (c == 0 && a < b);
    });
    std::vector<bool> dropped(n, false);
    std::size_t drops = 0;
    // For a:1, b:2, a:3 the order is 0, 2, 1. The run of "a" covers positions 0 and 2: member 0
    // takes the 3, member 2 is dropped, and the result is a:3, b:2.
    for (std::size_t run = 0; run < n;) {
        std::size_t end = run + 1;
        while (end < n && members[order[end]].first == members[order[run]].first) ++end;
        if (end - run > 1) {
            members[order[run]].second = std::move(members[order[end - 1]].second);
            for (std::size_t k = run + 1; k < end; ++k) dropped[order[k]] = true;
            drops += end - run - 1;
        }
        run = end;
    }
    if (drops == 0) return;
    // The map keeps its keys const, so members cannot be assigned over one another. The survivors
    // go into a new vector in their old order, with keys copied and values moved.
    ObjectMembers kept;
    kept.reserve(n - drops);
    for (std::size_t i = 0; i < n; ++i)
        if (!dropped[i]) kept.emplace_back(members[i].first, std::move(members[i].second));
    members = std::move(kept);
}

// Holds pointers into the text, which must outlive it. One Reader serves one read, since a
// recorded error is not cleared.
class Reader {
public:
    Reader(std::string_view text, JsonReadMode mode)
        : begin_(text.data()), end_(text.data() + text.size()), mode_(mode) {}

    const char* begin_;
    const char* end_;
    JsonReadMode mode_;
    Err err_ = Err::none;
    const char* err_at_ = nullptr;

    // Returns false so that callers can fail and return in one statement. The first error wins,
    // which keeps the innermost position.
    bool fail(Err e, const char* at) {
        if (err_ == Err::none) {
            err_ = e;
            err_at_ = at;
        }
        return false;
    }

    // The four characters JSON allows. std::isspace would also take vertical tab and form feed,
    // and depends on the locale.
    static bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    const char* skip_ws(const char* p) const {
        while (p < end_ && is_ws(*p)) ++p;
        return p;
    }

    // depth: lenient - depth of this value; strict - number of enclosing containers.
    bool value(const char*& p, int depth, JsonValue& out) {
        // The cursor must already stand on the value: whitespace is not skipped here and would end
        // as expected_value.
        if (mode_.lenient && depth > kLenientMaxDepth) return fail(Err::recursion_limit, p);
        if (p >= end_) return fail(Err::eof_value, p);
        switch (*p) {
            case '"': {
                std::string s;
                if (!string(p, s)) return false;
                out = JsonValue(std::move(s));
                return true;
            }
            case '[': return array(p, depth, out);
            case '{': return object(p, depth, out);
            case 't': return literal(p, "true", JsonValue(true), out);
            case 'f': return literal(p, "false", JsonValue(false), out);
            case 'n': return literal(p, "null", JsonValue(nullptr), out);
            case 'N':
                // JSON has no such numbers, so lenient mode accepts the words and stores null;
                // strict mode ends at expected_value.
                if (mode_.lenient) return literal(p, "NaN", JsonValue(nullptr), out);
                break;
            case 'I':
                if (mode_.lenient) return literal(p, "Infinity", JsonValue(nullptr), out);
                break;
            case '-':
                // Tested before number(), which would reject the "I" after the minus. The length
                // test keeps memcmp inside the text.
                if (mode_.lenient && end_ - p >= 9 && std::memcmp(p, "-Infinity", 9) == 0) {
                    p += 9;
                    out = JsonValue(nullptr);
                    return true;
                }
                return number(p, out);
            default:
                if (*p >= '0' && *p <= '9') return number(p, out);
                break;
        }
        return fail(Err::expected_value, p);
    }

    // A word cut off by the end of the text, such as "tru", gives eof_value, while "trux" gives
    // expected_ident at the x. What follows the word is not looked at: "truex" reads as true and
    // leaves the x to the caller.
    bool literal(const char*& p, const char* word, JsonValue v, JsonValue& out) {
        std::size_t n = std::strlen(word);
        for (std::size_t i = 0; i < n; ++i) {
            if (p + i >= end_) return fail(Err::eof_value, end_);
            if (p[i] != word[i]) return fail(Err::expected_ident, p + i);
        }
        p += n;
        out = std::move(v);
        return true;
    }

    bool container_depth_ok(const char* p, int depth) {
        // Lenient mode has its limit in value().
        if (!mode_.lenient && depth >= kStrictMaxContainers) return fail(Err::recursion_limit, p);
        return true;
    }

    bool array(const char*& p, int depth, JsonValue& out) {
        if (!container_depth_ok(p, depth)) return false;
        out = JsonValue::array();
        // Elements are parsed straight into out's own storage, so a failed read leaves a partial
        // tree there; the entry points report the failure.
        auto& arr = *out.get_ptr<JsonValue::array_t*>();
        ++p;
        p = skip_ws(p);
        if (p >= end_) return fail(Err::eof_list, p);
        if (*p == ']') {
            ++p;
            return true;
        }
        for (;;) {
            p = skip_ws(p);
            if (p >= end_) return fail(Err::eof_value, p);
            // Only reachable after a comma, as in [1,], because an empty array has returned above.
            if (*p == ']') return fail(Err::trailing_comma, p);
            // The element is added as null and then filled in place. The reference stays valid,
            // since the nested read touches only that element's own tree.
            arr.emplace_back();
            if (!value(p, depth + 1, arr.back())) return false;
            p = skip_ws(p);
            if (p >= end_) return fail(Err::eof_list, p);
            if (*p == ',') {
                ++p;
                continue;
            }
            if (*p == ']') {
                ++p;
                return true;
            }
            return fail(Err::expected_list_comma_or_end, p);
        }
    }

    bool object(const char*& p, int depth, JsonValue& out) {
        if (!container_depth_ok(p, depth)) return false;
        out = JsonValue::object();
        // This is the map's underlying vector, so emplace_back below appends without looking for
        // an equal key.
        ObjectMembers& obj = *out.get_ptr<JsonValue::object_t*>();
        ++p;
        p = skip_ws(p);
        if (p >= end_) return fail(Err::eof_object, p);
        if (*p == '}') {
            ++p;
            return true;
        }
        std::string key;
        for (;;) {
            p = skip_ws(p);
            if (p >= end_) return fail(Err::eof_value, p);
            if (*p == '}') return fail(Err::trailing_comma, p);
            if (*p != '"') return fail(Err::key_must_be_string, p);
            // The previous round moved from key. clear() puts it back in a known state, which
            // matters because string() appends.
            key.clear();
            if (!string(p, key)) return false;
            p = skip_ws(p);
            if (p >= end_) return fail(Err::eof_object, p);
            if (*p != ':') return fail(Err::expected_colon, p);
            ++p;
            // No end test is needed here: value() reports eof_value itself.
            p = skip_ws(p);
            obj.emplace_back(std::move(key), JsonValue());
            if (!value(p, depth + 1, obj.back().second)) return false;
            p = skip_ws(p);
            if (p >= end_) return fail(Err::eof_object, p);
            if (*p == ',') {
                ++p;
                continue;
            }
            if (*p == '}') {
                ++p;
                // Runs once per completed object, inner objects before the ones around them. Until
                // then the vector may hold the same key more than once.
                settle_repeated_keys(obj);
                return true;
            }
            return fail(Err::expected_object_comma_or_end, p);
        }
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits at p (behind "\u").
    bool hex4(const char*& p, std::uint32_t& v) {
        if (end_ - p < 4) return fail(Err::eof_string, end_);
        v = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex_value(p[i]);
            if (h < 0) return fail(Err::invalid_escape, p + i);
            v = v * 16 + static_cast<std::uint32_t>(h);
        }
        p += 4;
        return true;
    }

    // p at the opening quote; appends the decoded text to s.
    bool string(const char*& p, std::string& s) {
        ++p;
        for (;;) {
            // Plain ASCII is collected and appended in one piece. The scan stops only at bytes
            // that need a decision: a quote, a backslash, a control character or the start of a
            // multi-byte sequence.
            const char* run = p;
            while (p < end_) {
                unsigned char c = static_cast<unsigned char>(*p);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p;
            }
            s.append(run, p);
            if (p >= end_) return fail(Err::eof_string, p);
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"') {
                ++p;
                return true;
            }
            if (c == '\\') {
                if (!escape(p, s)) return false;
                continue;
            }
            if (c < 0x20) {
                // Lenient mode keeps raw control characters, line breaks and NUL included, as they
                // are.
                if (!mode_.lenient) return fail(Err::control_character, p);
                s.push_back(static_cast<char>(c));
                ++p;
                continue;
            }
            std::size_t bad = 0;
            std::size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(p),
                                          reinterpret_cast<const unsigned char*>(end_), bad);
            // Malformed UTF-8 is refused in both modes; utf8_sanitize is the routine that replaces
            // it.
            if (n == 0) return fail(Err::invalid_unicode, p);
            s.append(p, n);
            p += n;
        }
    }

    // p at the backslash.
    bool escape(const char*& p, std::string& s) {
        ++p;
        if (p >= end_) return fail(Err::eof_string, p);
        char c = *p++;
        switch (c) {
            case '"': s.push_back('"'); return true;
            case '\\': s.push_back('\\'); return true;
            case '/': s.push_back('/'); return true;
            case 'b': s.push_back('\b'); return true;
            case 'f': s.push_back('\f'); return true;
            case 'n': s.push_back('\n'); return true;
            case 'r': s.push_back('\r'); return true;
            case 't': s.push_back('\t'); return true;
            case 'u': break;
            // The cursor is already past the character, so p - 1 points at it.
            default: return fail(Err::invalid_escape, p - 1);
        }
        std::uint32_t cp = 0;
        if (!hex4(p, cp)) return false;
        // The second half of a surrogate pair without a first half. It names no character, and
        // encoding it would put invalid UTF-8 into s.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            if (!mode_.lenient) return fail(Err::lone_leading_surrogate, p - 1);
            append_utf8(s, kReplacement);
            return true;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p >= 2 && p[0] == '\\' && p[1] == 'u') {
                // A separate cursor, so that p moves only when both halves form a pair. A second
                // escape with bad hex digits fails in lenient mode as well.
                const char* q = p + 2;
                std::uint32_t lo = 0;
                if (!hex4(q, lo)) return false;
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    append_utf8(s, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
                    p = q;
                    return true;
                }
                if (!mode_.lenient) return fail(Err::lone_leading_surrogate, q - 1);
                // The second escape is read again on its own.
                append_utf8(s, kReplacement);
                return true;
            }
            if (!mode_.lenient) {
                // A first half with the text ending right after it, or after one more backslash,
                // is reported as the end of the string. Otherwise the position is the character
                // that should have been the backslash or the u.
                if (p >= end_ || (p[0] == '\\' && p + 1 >= end_)) return fail(Err::eof_string, end_);
                return fail(Err::unexpected_end_of_hex, p[0] == '\\' ? p + 1 : p);
            }
            append_utf8(s, kReplacement);
            return true;
        }
        append_utf8(s, cp);
        return true;
    }

    bool number(const char*& p, JsonValue& out) {
        // Kept because a double is converted from the number's whole text, not from the digits
        // gathered in mag.
        const char* start = p;
        bool neg = false;
        if (*p == '-') {
            neg = true;
            ++p;
        }
        if (p >= end_) return fail(Err::eof_value, p);
        if (*p < '0' || *p > '9') return fail(Err::invalid_number, p);
        std::uint64_t mag = 0;
        bool overflow = false;
        if (*p == '0') {
            ++p;
            // A leading zero must stand alone: 01 fails, while 0, 0.5 and 0e1 go on.
            if (p < end_ && *p >= '0' && *p <= '9') return fail(Err::invalid_number, p);
        } else {
            while (p < end_ && *p >= '0' && *p <= '9') {
                unsigned d = static_cast<unsigned>(*p - '0');
                if (!overflow) {
                    // Tests mag * 10 + d against the maximum without computing it. At
                    // 1844674407370955161 a further 5 just fits, giving 18446744073709551615, and
                    // a 6 sets overflow. The remaining digits are still consumed, and the number
                    // then becomes a double.
                    if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
                    else mag = mag * 10 + d;
                }
                ++p;
            }
        }
        bool is_float = false;
        if (p < end_ && *p == '.') {
            is_float = true;
            ++p;
            if (p >= end_) return fail(Err::eof_value, p);
            if (*p < '0' || *p > '9') return fail(Err::invalid_number, p);
            while (p < end_ && *p >= '0' && *p <= '9') ++p;
        }
        if (p < end_ && (*p == 'e' || *p == 'E')) {
            is_float = true;
            ++p;
            if (p < end_ && (*p == '+' || *p == '-')) ++p;
            if (p >= end_) return fail(Err::eof_value, p);
            if (*p < '0' || *p > '9') return fail(Err::invalid_number, p);
            while (p < end_ && *p >= '0' && *p <= '9') ++p;
        }
        // Integers that fit are stored exactly. A point or an exponent makes a double even for
        // whole values, so 1e2 is stored as 100.0.
        if (!is_float && !overflow) {
            if (!neg) {
                out = JsonValue(mag);
                return true;
            }
            // -0 is stored as unsigned 0 and loses its sign, while -0.0 takes the double path and
            // keeps it.
            if (mag == 0) {
                out = JsonValue(std::uint64_t{0});
                return true;
            }
            // The extra 1 admits -9223372036854775808, whose magnitude has no positive int64
            // counterpart. Subtracting in unsigned arithmetic wraps to the right bits without a
            // signed overflow; one further down becomes a double.
            if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                out = JsonValue(static_cast<std::int64_t>(0 - mag));
                return true;
            }
        }
        double v = decimal_to_double(start, p);
        if (!std::isfinite(v)) {
            // A number such as 1e400 is an error in strict mode, placed at its last character, and
            // null in lenient mode, the same as the word Infinity.
            if (!mode_.lenient) return fail(Err::number_out_of_range, p - 1);
            out = JsonValue(nullptr);
            return true;
        }
        out = JsonValue(v);
        return true;
    }

    // Valid only after a failure, since err_at_ is null until then.
    std::string message() const {
        std::size_t len = static_cast<std::size_t>(end_ - begin_);
        std::size_t at = static_cast<std::size_t>(err_at_ - begin_);
        std::size_t k = at < len ? at + 1 : len;
        std::size_t line = 1, sol = 0;
        for (std::size_t i = 0; i < k; ++i) {
            if (begin_[i] == '\n') {
                ++line;
                sol = i + 1;
            }
        }
        std::string m = err_text(err_);
        m += " at line ";
        m += std::to_string(line);
        m += " column ";
        m += std::to_string(k - sol);
        return m;
    }
};

// Shared body of both strict entry points.
bool parse_strict(std::string_view text, JsonValue& out, std::string* message) {
    Reader r(text, JsonReadMode{});
    const char* p = r.skip_ws(r.begin_);
    bool ok = r.value(p, 0, out);
    if (ok) {
        p = r.skip_ws(p);
        // A document is one value with whitespace around it, so {} x fails at the x.
        if (p != r.end_) ok = r.fail(Err::trailing_characters, p);
    }
    if (!ok && message) *message = r.message();
    return ok;
}

// ---- Writer ---------------------------------------------------------------

const char kHex[] = "0123456789abcdef";

void append_u64(std::string& out, std::uint64_t v) {
    // Room for the 20 digits of the largest value, so the conversion cannot fail and its error
    // code is not read. The same size covers the sign and 19 digits in append_i64.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Shortest round-trip form in the style of the ryu/serde writers:
// 1.0, 0.0001, 1e16, 1.5e-7, -0.0.
void append_compact_double(std::string& out, double x) {
    // signbit rather than x < 0, so that -0.0 keeps its minus; the digits themselves come without
    // a sign.
    if (std::signbit(x)) out.push_back('-');
    ShortestDigits d = shortest_digits(x);
    int n = d.count;
    int kk = d.exponent + 1;  // position of the decimal point after the first digit block
    // Whole values: 1200.0 has the digits 12 and kk 4, so two zeros are filled in. The ".0" makes
    // the text read back as a double and not as an integer.
    if (n <= kk && kk <= 16) {
        out.append(d.digits, static_cast<std::size_t>(n));
        out.append(static_cast<std::size_t>(kk - n), '0');
        out.append(".0");
    } else if (0 < kk && kk <= 16) {
        // The point falls inside the digits: 12.5 has 125 and kk 2.
        out.append(d.digits, static_cast<std::size_t>(kk));
        out.push_back('.');
        out.append(d.digits + kk, static_cast<std::size_t>(n - kk));
    } else if (-5 < kk && kk <= 0) {
        // Small values: 0.0001 has the digit 1 and kk -3, so three zeros follow the point. The
        // smallest power of ten written this way is 0.00001; 1e-6 takes the exponent form.
        out.append("0.");
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(d.digits, static_cast<std::size_t>(n));
    } else {
        // Exponent form without a plus sign or padding. 1e16 has kk 17 and a single digit, so it
        // gets no point; 1.5e-7 has the digits 15.
        out.push_back(d.digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(d.digits + 1, static_cast<std::size_t>(n - 1));
        }
        out.push_back('e');
        append_i64(out, kk - 1);
    }
}

void write_compact(const JsonValue& v, std::string& out) {
    switch (v.type()) {
        case JsonValue::value_t::null:
        // A discarded value is the library's mark for a failed parse; like binary data it has no
        // JSON form, so both are written as null.
        case JsonValue::value_t::discarded:
            out.append("null");
            return;
        case JsonValue::value_t::boolean:
            out.append(v.get_ref<const JsonValue::boolean_t&>() ? "true" : "false");
            return;
        case JsonValue::value_t::number_unsigned:
            append_u64(out, v.get_ref<const JsonValue::number_unsigned_t&>());
            return;
        case JsonValue::value_t::number_integer:
            append_i64(out, v.get_ref<const JsonValue::number_integer_t&>());
            return;
        case JsonValue::value_t::number_float: {
            double x = v.get_ref<const JsonValue::number_float_t&>();
            // JSON cannot express NaN or infinity. The test also keeps them from shortest_digits,
            // which expects the digits of a finite number.
            if (!std::isfinite(x)) out.append("null");
            else append_compact_double(out, x);
            return;
        }
        case JsonValue::value_t::string:
            json_escape_string(v.get_ref<const JsonValue::string_t&>(), out);
            return;
        case JsonValue::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : v.get_ref<const JsonValue::array_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                write_compact(item, out);
            }
            out.push_back(']');
            return;
        }
        case JsonValue::value_t::object: {
            out.push_back('{');
            bool first = true;
            // Members come out in their stored order; nothing is sorted.
            for (const auto& member : v.get_ref<const JsonValue::object_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                json_escape_string(member.first, out);
                out.push_back(':');
                write_compact(member.second, out);
            }
            out.push_back('}');
            return;
        }
        case JsonValue::value_t::binary:
            out.append("null");
            return;
    }
}

}  // namespace

JsonParseResult json_parse_strict(std::string_view text) {
    JsonParseResult r;
    JsonValue v;
    // The tree is handed over only on success, so a partly read one does not get out; the error
    // text is filled only on failure.
    if (parse_strict(text, v, &r.error)) r.value = std::move(v);
    return r;
}

std::optional<JsonValue> json_parse_strict_value(std::string_view text) {
    JsonValue v;
    // Without a message pointer the scan for line and column is skipped.
    if (!parse_strict(text, v, nullptr)) return std::nullopt;
    return v;
}

// pos is a byte offset that moves past the value on success and stays put on failure. Whitespace
// on either side is the caller's to skip. depth carries the caller's own nesting into the limits.
// A pos equal to the text's size is allowed and fails as the end of the text.
bool json_read_value(std::string_view text, std::size_t& pos, int depth, const JsonReadMode& mode, JsonValue& out) {
    if (pos > text.size()) return false;
    Reader r(text, mode);
    const char* p = r.begin_ + pos;
    if (!r.value(p, depth, out)) return false;
    pos = static_cast<std::size_t>(p - r.begin_);
    return true;
}

std::size_t json_escape_byte(unsigned char c, char* dst) {
    dst[0] = '\\';
    switch (c) {
        case '"': dst[1] = '"'; return 2;
        case '\\': dst[1] = '\\'; return 2;
        case '\b': dst[1] = 'b'; return 2;
        case '\f': dst[1] = 'f'; return 2;
        case '\n': dst[1] = 'n'; return 2;
        case '\r': dst[1] = 'r'; return 2;
        case '\t': dst[1] = 't'; return 2;
        default:
            dst[1] = 'u';
            dst[2] = '0';
            dst[3] = '0';
            dst[4] = kHex[c >> 4];
            dst[5] = kHex[c & 15];
            return 6;
    }
}

void json_escape_string(std::string_view text, std::string& out) {
    out.push_back('"');
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* run = p;
        while (p < end && !json_needs_escape(static_cast<unsigned char>(*p))) ++p;
        // Stretches that need no escape are appended in one piece; bytes are passed on without a
        // UTF-8 check.
        out.append(run, p);
        if (p >= end) break;
        char esc[6];
        // esc is filled before append reads it, because both arguments are evaluated before the
        // call.
        out.append(esc, json_escape_byte(static_cast<unsigned char>(*p++), esc));
    }
    out.push_back('"');
}

// Appends to out without clearing it, so a caller can build a larger text around the value.
void json_write_compact(const JsonValue& value, std::string& out) { write_compact(value, out); }

std::string json_compact(const JsonValue& value) {
    std::string out;
    write_compact(value, out);
    return out;
}

namespace {

// Settings documents are full of values with a few decimals (-2.5, 0.75,
// 1765958703.25); their digits come from one multiply and one divide instead
// of the general shortest-digits search. y = |x| * 10^k below 2^40 keeps the
// rounding error of the multiply and the spacing of doubles near x under
// 2^-13 * 10^-k, so the nearest integer m of y is the only k-decimal
// candidate that can read back as x; m / 10^k (both exact) is correctly
// rounded, so comparing it with |x| is exactly the read-back check; and the
// first k that passes gives the fewest digits.
constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
// At this limit y still has more than ten bits below the point, enough to add a half exactly.
constexpr double kFastLimit = 1099511627776.0;  // 2^40

// For 0.75, k = 0 gives m = 1 and k = 1 gives m = 8, and neither 1 nor 0.8 matches. At k = 2, m =
// 75 and 75 / 100 does, so the digits are 75 with exponent 2 - 1 - 2 = -1. d is written only on
// success, so shortest_digits can go on with it after a false.
bool short_decimal_digits(double ax, ShortestDigits& d) {
    for (int k = 0; k < static_cast<int>(std::size(kPow10)); ++k) {
        const double y = ax * kPow10[k];
        // Written with a negation so that NaN also leaves here. y grows with k, so once it is too
        // large no later k can help.
        if (!(y < kFastLimit)) return false;
        // Nearest integer; y + 0.5 is exact below 2^40.
        const std::uint64_t m = static_cast<std::uint64_t>(y + 0.5);
        // Zero rounds to m == 0 at every k and ends up in the general path.
        if (m == 0 || static_cast<double>(m) / kPow10[k] != ax) continue;
        auto r = std::to_chars(d.digits, d.digits + sizeof d.digits, m);
        const int len = static_cast<int>(r.ptr - d.digits);
        d.count = len;
        while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
        // Uses the length before the zeros were cut: 1200 has len 4 and k 0, so it becomes the
        // digits 12 with exponent 3.
        d.exponent = len - 1 - k;
        return true;
    }
    return false;
}

}  // namespace

// Digits and exponent of |x|, which must be finite; the caller writes the sign. The exponent is
// the power of ten of the first digit.
ShortestDigits shortest_digits(double x) {
    ShortestDigits d;
    if (short_decimal_digits(std::fabs(x), d)) return d;
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same double.
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    // Form: d[.ddd]e(+|-)XX
    const char* p = buf;
    while (p < r.ptr && *p != 'e') {
        if (*p != '.') d.digits[d.count++] = *p;
        ++p;
    }
    int exp = 0;
    if (p < r.ptr) {
        ++p;
        // to_chars writes a sign in front of the exponent each time, so one character is skipped
        // whichever it is: 1.5e-07 gives the digits 15 and exponent -7.
        bool neg = *p == '-';
        ++p;
        for (; p < r.ptr; ++p) exp = exp * 10 + (*p - '0');
        if (neg) exp = -exp;
    }
    // to_chars never leaves trailing zeros in the shortest form except "0e+00".
    while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
    d.exponent = exp;
    return d;
}

// Checks the whole text by hand first, because from_chars alone would stop quietly at the x of 12x
// and would take words such as inf.
std::optional<double> parse_decimal_double(std::string_view text, bool allow_bare_point) {
    const char* b = text.data();
    const char* e = b + text.size();
    const char* p = b;
    if (p < e && (*p == '+' || *p == '-')) ++p;
    const char* int_start = p;
    while (p < e && *p >= '0' && *p <= '9') ++p;
    std::size_t int_digits = static_cast<std::size_t>(p - int_start);
    std::size_t frac_digits = 0;
    bool point = false;
    if (p < e && *p == '.') {
        point = true;
        ++p;
        const char* f = p;
        while (p < e && *p >= '0' && *p <= '9') ++p;
        frac_digits = static_cast<std::size_t>(p - f);
    }
    // At least one digit is needed on either side of the point: an empty text, a lone sign, "."
    // and "e5" are refused.
    if (int_digits + frac_digits == 0) return std::nullopt;
    // "5." and ".5" pass only when the caller allows them.
    if (!allow_bare_point && point && (int_digits == 0 || frac_digits == 0)) return std::nullopt;
    if (p < e && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < e && (*p == '+' || *p == '-')) ++p;
        const char* x = p;
        while (p < e && *p >= '0' && *p <= '9') ++p;
        if (p == x) return std::nullopt;
    }
    // Anything left over, a trailing space included, refuses the text.
    if (p != e) return std::nullopt;
    // Too large is not a refusal: 1e999 returns an infinity, which the caller must test for if it
    // matters.
    return decimal_to_double(b, e);
}

bool utf8_valid(std::string_view text) {
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    auto end = p + text.size();
    while (p < end) {
        // A shortcut for ASCII that saves a call per byte. An empty text is valid.
        if (*p < 0x80) {
            ++p;
            continue;
        }
        std::size_t bad = 0;
        std::size_t n = utf8_sequence(p, end, bad);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

std::string utf8_sanitize(std::string_view bytes) {
    std::string out;
    // A first guess only: a single bad byte grows into the three bytes of U+FFFD, so the result
    // can be longer than the input.
    out.reserve(bytes.size());
    auto b = reinterpret_cast<const unsigned char*>(bytes.data());
    auto p = b;
    auto end = p + bytes.size();
    while (p < end) {
        const unsigned char* run = p;
        while (p < end && *p < 0x80) ++p;
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p >= end) break;
        std::size_t bad = 0;
        std::size_t n = utf8_sequence(p, end, bad);
        if (n == 0) {
            append_utf8(out, kReplacement);
            // bad is at least 1, so the loop moves on with every replacement. The bytes a, FF, b
            // come out as "a", U+FFFD, "b".
            p += bad;
        } else {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        }
    }
    return out;
}

// Does not check cp, which must be at most 0x10FFFF and not a surrogate. escape() keeps to this:
// it joins pairs, the highest of which gives exactly 0x10FFFF, and replaces or rejects single
// halves.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // The lead byte takes the top bits and each following byte six more: U+00E9 gives 3 and
        // 0x29, written as C3 A9.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
