// JSON text for the whole suite: the one reader engine (strict for files,
// request bodies and update documents; lenient for the settings documents,
// see apps/qvaudio/src/value/json_reader.h) and the compact writer used for
// replies, events, instancia.json and small state files.
//
// JsonValue is nlohmann::ordered_json, used only as a container: its own
// parse, dump and == are never used in product code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Every document, request body, reply and event. Objects keep insertion
// order; setting an existing key replaces the value in place.
using JsonValue = nlohmann::ordered_json;

// ---- Reader ---------------------------------------------------------------

// Which dialect the reader speaks.
struct JsonReadMode {
    bool lenient = false;  // NaN/Infinity/-Infinity literals, control characters
                           // in texts, lone surrogates as U+FFFD, overflowing
                           // numbers as null, depth counted per value (limit 500)
};

// Outcome of a strict parse: the value, or the reader's message in the form
// "<reason> at line L column C" (reason texts as serde_json words them).
struct JsonParseResult {
    std::optional<JsonValue> value;
    std::string error;  // empty on success
};

// Strict JSON (RFC 8259): no byte-order mark, no NaN/Infinity, no comments or
// trailing commas, at most 127 nested arrays/objects; after the value only
// blank, tab, CR and LF. Integers without fraction/exponent that fit 64 bits
// stay integers (zero and positive held unsigned), the rest are doubles.
JsonParseResult json_parse_strict(std::string_view text);

// Same as json_parse_strict, without building the message.
std::optional<JsonValue> json_parse_strict_value(std::string_view text);

// Low-level entry shared by both dialects: reads one value at `pos` with the
// given nesting depth (0 for a top-level value), skipping no white space
// before it. On success stores the value, moves `pos` behind it and returns
// true; on failure returns false (`pos` unspecified).
bool json_read_value(std::string_view text, std::size_t& pos, int depth, const JsonReadMode& mode,
                     JsonValue& out);

// ---- Writer ---------------------------------------------------------------

// Appends `text` as a JSON string literal: " and \ escaped, \b \f \n \r \t,
// other U+0000..U+001F as \u00xx (lower-case hex), everything else (U+007F and
// all non-ASCII) as its raw UTF-8 bytes.
void json_escape_string(std::string_view text, std::string& out);

// True for the bytes that json_escape_string writes as an escape.
inline bool json_needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Writes the escape of a byte for which json_needs_escape holds (2 or 6
// characters, never more) at `dst` and returns its length.
std::size_t json_escape_byte(unsigned char c, char* dst);

// Appends the compact JSON text (no blanks, members in stored order,
// non-finite doubles as null; doubles in the shortest round-trip form such as
// 1.0, 0.0001, 1e16, 1.5e-7).
void json_write_compact(const JsonValue& value, std::string& out);

// The compact JSON text of a value.
std::string json_compact(const JsonValue& value);

// ---- Number texts shared by the reader and the value rules ----------------

// Shortest decimal digits that read back as |x| (x finite): digits d1..dn
// without leading/trailing zeros ("0" for zero) and the exponent E such that
// |x| = d1.d2...dn * 10^E.
struct ShortestDigits {
    char digits[24];
    int count = 0;
    int exponent = 0;
};
ShortestDigits shortest_digits(double x);

// Reads a decimal floating-point text of the form [-]digits[.digits][(e|E)[+|-]digits]
// (also ".5" and "5." forms when `allow_bare_point`), correctly rounded; a
// value beyond the double range gives an infinity of its sign, one below the
// smallest subnormal gives a zero of its sign. Returns nothing when the text
// is not entirely such a number.
std::optional<double> parse_decimal_double(std::string_view text, bool allow_bare_point);

// True when `text` is entirely valid UTF-8 (no overlongs, surrogates or
// code points above U+10FFFF).
bool utf8_valid(std::string_view text);

// Appends the UTF-8 bytes of a code point (at most U+10FFFF).
void append_utf8(std::string& out, std::uint32_t cp);

// Decodes UTF-8 replacing each invalid sequence with U+FFFD (maximal-subpart
// rule, as Python's errors="replace").
std::string utf8_sanitize(std::string_view bytes);
