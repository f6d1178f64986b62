// JSON value rules of qvaudio: truthiness, the legacy text forms of values and
// floats, equality, number readings, rounding and the JSON texts of documents.
// These forms are stored in documents, history texts and Equalizer APO lines,
// so each one is exact to the character. All functions are pure and
// thread-safe.
//
// JsonValue itself, json_escape_string and the compact writer (json_compact,
// json_write_compact) come from the core library's json_text.h.
//
// Value model on top of nlohmann::ordered_json: a non-negative signed integer
// counts as unsigned (nlohmann stores `JsonValue(5)` signed), and a
// non-finite double counts as null, in every rule below and in the writers.
// Use json_float() to store a double.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_text.h"

// ---- Building and looking up ----------------------------------------------

// A number holding x, or null when x is NaN or infinite.
JsonValue json_float(double x);

// The member `key` of an object, or nullptr when `obj` is not an object or
// has no such member.
const JsonValue* json_member(const JsonValue& obj, std::string_view key);
JsonValue* json_member(JsonValue& obj, std::string_view key);

// Sets every member of the object `extra` in the object `base`: a key that
// `base` has keeps its place and takes the new value (or what `replace` makes
// of the two), the others are appended in `extra`'s order. Each key of
// `extra` is looked up once among the keys `base` had, so a hand-edited
// document of many keys costs their number, not its square. Nothing happens
// unless both are objects.
void json_set_members(JsonValue& base, const JsonValue& extra,
                      const std::function<void(JsonValue& have, const JsonValue& value)>& replace = {});

// ---- Rules ------------------------------------------------------------------

// Flag reading: null, false, a number equal to zero, "", [] and {} are false.
bool json_truthy(const JsonValue& v);
// Same with an absent value (nullptr) counting as false.
bool json_truthy(const JsonValue* v);

// Removes leading and trailing white space (Unicode White_Space plus
// U+001C..U+001F).
std::string strip_white_space(std::string_view text);

// Lines of a text split at LF, CR, CR LF, VT, FF, U+001C..U+001E, U+0085,
// U+2028, U+2029; no empty line after a final break; "" gives no line.
std::vector<std::string> split_lines(std::string_view text);

// Python repr() of a float: "0.1", "1e+16", "-0.0", "1000000000000000.0", "nan", "inf".
std::string float_repr(double x);

// Python '%g' (or '%+g' when `plus`): 6 significant digits, trailing zeros cut.
std::string format_float(double x, bool plus = false);

// When the text holds ".", removes trailing "0" and then trailing "." characters.
std::string strip_float_zeros(std::string_view number_text);

// Plain text form: None, True, False, integers, float_repr, texts unquoted,
// containers as value_repr.
std::string value_str(const JsonValue& v);

// Quoted form: texts in single quotes ('it\'s'), lists [a, b], dicts {'k': v}.
std::string value_repr(const JsonValue& v);

// value_str of the value when it is truthy, else the default.
std::string value_str_or(const JsonValue& v, std::string_view default_text);
// Same with an absent value (nullptr) giving the default.
std::string value_str_or(const JsonValue* v, std::string_view default_text);

// Loose equality deciding whether a setting changed: true == 1 == 1.0,
// integers of one kind by value, doubles against any number as doubles,
// objects regardless of member order.
bool values_equal(const JsonValue& a, const JsonValue& b);

// Strict equality: only values of the same kind and number representation
// (unsigned, signed, double) are equal: false != 0, 48000 != 48000.0; lists
// item by item, objects of one size member by member regardless of order.
bool values_strictly_equal(const JsonValue& a, const JsonValue& b);

// Integer reading: bools 0/1, integers (unsigned saturated to INT64_MAX),
// finite doubles truncated and saturated, texts "[+-]digits" after stripping
// white space and removing "_"; nothing otherwise.
std::optional<std::int64_t> value_int(const JsonValue& v);

// Double reading: bools 1.0/0.0, numbers, texts as Python float() (after
// stripping white space and removing "_"; inf/infinity/nan in any case);
// nothing otherwise.
std::optional<double> value_float(const JsonValue& v);

// x written with exactly n decimals (correctly rounded, exact halves to even)
// and read back: 2.675 -> 2.67, 0.125 -> 0.12. Non-finite x is returned
// unchanged; a negative n rounds to tens, hundreds, ... the same way.
double round_decimals(double x, int n);

// Saturating double to integer conversions (NaN gives 0).
std::int64_t saturate_to_i64(double x);
std::uint64_t saturate_to_u64(double x);

// Appends the JSON text of a scalar or an empty container: null, true, 12,
// -3, 1.0 (float_repr), "text", [] or {}. A non-empty container is written
// as by json_dumps_indent at level 0.
void json_dumps(const JsonValue& v, std::string& out);

// Appends the indented document form (one space per level, "," at line ends,
// ": " after keys, LF line ends, no final line feed), starting at `level`.
void json_dumps_indent(const JsonValue& v, int level, std::string& out);

// Same with every line break written as `line_end` instead of LF (documents
// are saved with "\r\n"), in one pass.
void json_dumps_indent(const JsonValue& v, int level, std::string& out, std::string_view line_end);

// A growing text without zero filling: a saved document of a megabyte is
// built once and handed to the file as it is.
class TextBuffer {
public:
    TextBuffer() = default;
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;
    ~TextBuffer();

    std::string_view view() const { return {data_, size_}; }

    // At least n (> 0) writable bytes behind the text; valid until the next
    // call that grows the buffer.
    char* room(std::size_t n) {
        if (cap_ - size_ < n) grow(n);
        return data_ + size_;
    }
    // Marks the bytes up to `end`, inside the last room, as written.
    void commit(const char* end) { size_ = static_cast<std::size_t>(end - data_); }

private:
    void grow(std::size_t n);
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
};

// Appends the indented form with `line_end` breaks to `out`.
void json_dumps_indent(const JsonValue& v, int level, TextBuffer& out, std::string_view line_end);

// The indented document form of a value at level 0.
std::string json_dumps_indent(const JsonValue& v);
