/*
 * Implements the value model on top of the JSON type: truth, equality, conversion to numbers, text
 * forms and the indented writer. Comparisons and conversions first reduce a value to a Kind, so
 * how the library happens to store an integer makes no difference. Writing runs through
 * IndentWriter, which fills a TextBuffer by asking for room, writing through the raw pointer and
 * committing the new end. A pointer obtained from the buffer is good until the next request for
 * room, since growing may move the block.
 */
#include "json_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

namespace {

using VT = JsonValue::value_t;

// The value's kind under the value model: non-finite doubles count as null,
// non-negative signed integers as unsigned.
enum class Kind { null, boolean, uint, sint, dbl, text, array, object };

// 5 stored as signed and 5 stored as unsigned both become uint, while 5.0 stays dbl. Types not
// listed, such as a discarded value, count as null.
Kind kind_of(const JsonValue& v) {
    switch (v.type()) {
        case VT::boolean: return Kind::boolean;
        case VT::number_unsigned: return Kind::uint;
        case VT::number_integer: return v.get_ref<const JsonValue::number_integer_t&>() >= 0 ? Kind::uint : Kind::sint;
        case VT::number_float: return std::isfinite(v.get_ref<const JsonValue::number_float_t&>()) ? Kind::dbl : Kind::null;
        case VT::string: return Kind::text;
        case VT::array: return Kind::array;
        case VT::object: return Kind::object;
        default: return Kind::null;
    }
}

// Integer value of a uint/sint kind as unsigned magnitude or signed value.
std::uint64_t uint_of(const JsonValue& v) {
    if (v.type() == VT::number_unsigned) return v.get_ref<const JsonValue::number_unsigned_t&>();
    // A negative value keeps its bit pattern, so -1 becomes 18446744073709551615. That is enough
    // for tests against zero and for comparing two values of the same kind.
    return static_cast<std::uint64_t>(v.get_ref<const JsonValue::number_integer_t&>());
}
std::int64_t sint_of(const JsonValue& v) { return v.get_ref<const JsonValue::number_integer_t&>(); }
double dbl_of(const JsonValue& v) { return v.get_ref<const JsonValue::number_float_t&>(); }

double number_as_double(const JsonValue& v, Kind k) {
    switch (k) {
        case Kind::uint: return static_cast<double>(uint_of(v));
        case Kind::sint: return static_cast<double>(sint_of(v));
        case Kind::dbl: return dbl_of(v);
        case Kind::boolean: return v.get_ref<const JsonValue::boolean_t&>() ? 1.0 : 0.0;
        default: return 0.0;
    }
}

bool is_number(Kind k) { return k == Kind::uint || k == Kind::sint || k == Kind::dbl; }

// Decodes the code point at p (valid UTF-8 assumed where it matters); returns
// its length, or 1 with cp = 0xFFFFFFFF for a byte that starts no sequence.
std::size_t decode_at(const unsigned char* p, const unsigned char* end, std::uint32_t& cp) {
    unsigned char b = p[0];
    cp = 0xFFFFFFFFu;
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    // A stray continuation byte and a sequence cut off by the end both count as one undecodable
    // byte, so callers still move forward.
    if (n == 0 || static_cast<std::size_t>(end - p) < n) return 1;
    // The mask keeps the payload bits of the first byte. For E2 80 A8, n is 3 and the mask 0x0F:
    // 0x2, then 0x80, then 0x2028.
    std::uint32_t c = b & (0x7Fu >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 1;
        c = (c << 6) | (p[i] & 0x3Fu);
    }
    cp = c;
    return n;
}

// The marker 0xFFFFFFFF lies outside these ranges, so an undecodable byte ends the stripping
// instead of being removed.
bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Writes "e", the sign and at least two digits of the exponent at p; returns the end.
char* write_exponent(char* p, int e) {
    *p++ = 'e';
    *p++ = e < 0 ? '-' : '+';
    unsigned a = static_cast<unsigned>(e < 0 ? -e : e);
    // Pads to two digits: 7 gives "e+07", -12 gives "e-12", 308 gives "e+308".
    if (a < 10) *p++ = '0';
    return std::to_chars(p, p + 8, a).ptr;
}

void append_exponent(std::string& out, int e) {
    char buf[16];
    out.append(buf, write_exponent(buf, e));
}

// Longest float_repr text: sign, "0.000" and 17 digits, or sign, 17 digits,
// point and exponent.
constexpr std::size_t kFloatReprMax = 32;

// Writes float_repr(x) at p (room for kFloatReprMax characters); returns the end.
char* write_float_repr(char* p, double x) {
    auto put = [&p](const char* s, std::size_t n) {
        std::memcpy(p, s, n);
        p += n;
    };
    if (std::isnan(x)) {
        put("nan", 3);
        return p;
    }
    if (std::signbit(x)) *p++ = '-';
    if (std::isinf(x)) {
        put("inf", 3);
        return p;
    }
    ShortestDigits d = shortest_digits(x);
    const std::size_t n = static_cast<std::size_t>(d.count);
    const int e = d.exponent;
    // The exponent belongs to the first digit. From -4 to 15 the number is written plainly, so
    // 0.0001 stays "0.0001"; 0.00001 becomes "1e-05" and 1e16 becomes "1e+16".
    if (e >= -4 && e <= 15) {
        if (e >= 0) {
            // Digits before the point. 12.5 has the digits 125 and exponent 1, so two go before
            // the point and one behind it.
            const std::size_t whole = static_cast<std::size_t>(e + 1);
            if (n > whole) {
                put(d.digits, whole);
                *p++ = '.';
                put(d.digits + whole, n - whole);
            } else {
                put(d.digits, n);
                // Too few digits for the whole part: 100 has the single digit 1 and exponent 2, so
                // two zeros are added. The ".0" keeps the text recognisable as a float.
                std::memset(p, '0', whole - n);
                p += whole - n;
                put(".0", 2);
            }
        } else {
            put("0.", 2);
            // Zeros between the point and the first digit: for 0.001 the exponent is -3, which
            // gives two.
            std::memset(p, '0', static_cast<std::size_t>(-e - 1));
            p += -e - 1;
            put(d.digits, n);
        }
    } else {
        *p++ = d.digits[0];
        // A single digit gets no point: "1e+16", but "1.5e+16".
        if (n > 1) {
            *p++ = '.';
            put(d.digits + 1, n - 1);
        }
        p = write_exponent(p, e);
    }
    return p;
}

void append_float_repr(std::string& out, double x) {
    char buf[kFloatReprMax];
    out.append(buf, write_float_repr(buf, x));
}

void append_integer(std::string& out, const JsonValue& v) {
    char buf[24];
    std::to_chars_result r;
    if (v.type() == VT::number_unsigned) r = std::to_chars(buf, buf + sizeof buf, v.get_ref<const JsonValue::number_unsigned_t&>());
    else r = std::to_chars(buf, buf + sizeof buf, v.get_ref<const JsonValue::number_integer_t&>());
    out.append(buf, r.ptr);
}

void append_value_repr(std::string& out, const JsonValue& v);

// A text is written bare here and quoted by append_value_repr. Containers are handed over to that
// function, so "a" gives a, while ["a"] gives ['a'].
void append_value_str(std::string& out, const JsonValue& v) {
    switch (kind_of(v)) {
        case Kind::null: out.append("None"); return;
        case Kind::boolean: out.append(v.get_ref<const JsonValue::boolean_t&>() ? "True" : "False"); return;
        case Kind::uint:
        case Kind::sint: append_integer(out, v); return;
        case Kind::dbl: append_float_repr(out, dbl_of(v)); return;
        case Kind::text: out.append(v.get_ref<const JsonValue::string_t&>()); return;
        case Kind::array:
        case Kind::object: append_value_repr(out, v); return;
    }
}

void append_value_repr(std::string& out, const JsonValue& v) {
    switch (kind_of(v)) {
        case Kind::text: {
            out.push_back('\'');
            for (char c : v.get_ref<const JsonValue::string_t&>()) {
                if (c == '\\') out.append("\\\\");
                else if (c == '\'') out.append("\\'");
                else out.push_back(c);
            }
            out.push_back('\'');
            return;
        }
        case Kind::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : v.get_ref<const JsonValue::array_t&>()) {
                if (!first) out.append(", ");
                first = false;
                append_value_repr(out, item);
            }
            out.push_back(']');
            return;
        }
        case Kind::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& m : v.get_ref<const JsonValue::object_t&>()) {
                if (!first) out.append(", ");
                first = false;
                out.push_back('\'');
                out.append(m.first);
                out.append("': ");
                append_value_repr(out, m.second);
            }
            out.push_back('}');
            return;
        }
        // Nulls, booleans and numbers look the same in both forms. append_value_str sends only
        // containers back here, so the two functions can't call each other endlessly.
        default: append_value_str(out, v); return;
    }
}

// Removes every "_" of the stripped text.
std::string numeric_text(const JsonValue& v) {
    // The value must be a text. Blanks go first, then the underscores, so " 1_000 " becomes
    // "1000".
    std::string s = strip_white_space(v.get_ref<const JsonValue::string_t&>());
    std::string t;
    t.reserve(s.size());
    for (char c : s)
        if (c != '_') t.push_back(c);
    return t;
}

template <class Eq>
bool containers_equal(const JsonValue& a, const JsonValue& b, Kind k, Eq eq) {
    // Arrays are compared by position. Objects are compared by key, whatever their order: with
    // equal sizes and distinct keys, finding each member of `a` in `b` is enough. The comparison
    // of the items comes from the caller, so nested values follow the same rule as the outer ones.
    if (k == Kind::array) {
        const auto& x = a.get_ref<const JsonValue::array_t&>();
        const auto& y = b.get_ref<const JsonValue::array_t&>();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!eq(x[i], y[i])) return false;
        return true;
    }
    const auto& x = a.get_ref<const JsonValue::object_t&>();
    const auto& y = b.get_ref<const JsonValue::object_t&>();
    if (x.size() != y.size()) return false;
    for (const auto& m : x) {
        auto it = y.find(m.first);
        if (it == y.end() || !eq(m.second, it->second)) return false;
    }
    return true;
}

// The indented writer. Documents of a megabyte are saved while the state
// lock is held, so every piece (a break with its indentation and key, a
// number, a text) is written through a raw pointer after one room check, and
// line breaks are written in their final form, without a second pass.
class IndentWriter {
public:
    IndentWriter(TextBuffer& out, std::string_view line_end) : out_(out), eol_(line_end) {
        // A longer line break leaves pattern_ unset. write_break then takes its other branch,
        // because its length is past kPattern even at level 0.
        if (eol_.size() <= kPattern) {
            std::memcpy(pattern_, eol_.data(), eol_.size());
            std::memset(pattern_ + eol_.size(), ' ', kPattern - eol_.size());
        }
    }

    // Chooses by stored type rather than by Kind, as to_chars needs the exact integer type.
    // `level` is the number of spaces before the line the value sits on; children are written with
    // level + 1, so the indentation is one space per nesting step.
    void value(const JsonValue& v, std::size_t level) {
        switch (v.type()) {
            case VT::object: object(v.get_ref<const JsonValue::object_t&>(), level); return;
            case VT::array: array(v.get_ref<const JsonValue::array_t&>(), level); return;
            case VT::string: text(v.get_ref<const JsonValue::string_t&>()); return;
            case VT::number_unsigned: {
                char* p = out_.room(kScalarRoom);
                out_.commit(std::to_chars(p, p + kScalarRoom, v.get_ref<const JsonValue::number_unsigned_t&>()).ptr);
                return;
            }
            case VT::number_integer: {
                char* p = out_.room(kScalarRoom);
                out_.commit(std::to_chars(p, p + kScalarRoom, v.get_ref<const JsonValue::number_integer_t&>()).ptr);
                return;
            }
            case VT::number_float: {
                const double x = v.get_ref<const JsonValue::number_float_t&>();
                // JSON has no notation for NaN or infinity, so they are saved as null.
                if (std::isfinite(x)) out_.commit(write_float_repr(out_.room(kScalarRoom), x));
                else put("null", 4);
                return;
            }
            case VT::boolean:
                if (v.get_ref<const JsonValue::boolean_t&>()) put("true", 4);
                else put("false", 5);
                return;
            default: put("null", 4); return;
        }
    }

private:
    // Longest break plus indentation copied as one fixed-size block.
    static constexpr std::size_t kPattern = 64;
    static constexpr std::size_t kScalarRoom = kFloatReprMax;  // also fits any 64-bit integer

    TextBuffer& out_;
    std::string_view eol_;
    char pattern_[kPattern];  // the break followed by spaces

    void put(const char* s, std::size_t n) {
        char* p = out_.room(n);
        std::memcpy(p, s, n);
        out_.commit(p + n);
    }

    // Room for a break with `level` spaces of indentation and `extra` bytes.
    std::size_t break_room(std::size_t level, std::size_t extra) const { return eol_.size() + level + extra + kPattern; }

    // Writes the break and indentation at p (inside a break_room); returns the end.
    char* write_break(char* p, std::size_t level) const {
        const std::size_t n = eol_.size() + level;
        // Copies 64 bytes even when the break and indentation need fewer. The spare kPattern bytes
        // in break_room take the excess, and the returned end lies behind the n useful bytes, so
        // what follows overwrites the rest.
        if (n <= kPattern) {
            std::memcpy(p, pattern_, kPattern);  // fixed size: a few vector moves
        } else {
            std::memcpy(p, eol_.data(), eol_.size());
            std::memset(p + eol_.size(), ' ', level);
        }
        return p + n;
    }

    // Copies a text that needs no escapes between its quotes at p (room for
    // s.size() + 2 bytes); returns the end, or nullptr when s needs escapes.
    static char* write_plain_text(char* p, std::string_view s) {
        *p++ = '"';
        for (char c : s) {
            // The bytes already copied have not been committed, so giving up here leaves nothing
            // in the output and the caller can start the text over.
            if (json_needs_escape(static_cast<unsigned char>(c))) return nullptr;
            *p++ = c;
        }
        *p++ = '"';
        return p;
    }

    void escaped_text(std::string_view s) {
        put("\"", 1);
        const char* c = s.data();
        const char* end = c + s.size();
        while (c < end) {
            // Stretches without escapes are copied in one piece, and the byte that ended the
            // stretch is escaped on its own.
            const char* run = c;
            while (c < end && !json_needs_escape(static_cast<unsigned char>(*c))) ++c;
            if (c > run) put(run, static_cast<std::size_t>(c - run));
            if (c == end) break;
            char* p = out_.room(6);
            out_.commit(p + json_escape_byte(static_cast<unsigned char>(*c++), p));
        }
        put("\"", 1);
    }

    void text(std::string_view s) {
        // Tries the plain copy first, so a text without escapes is scanned and written in one
        // pass. Only when that fails is it read a second time.
        if (char* end = write_plain_text(out_.room(s.size() + 2), s)) out_.commit(end);
        else escaped_text(s);
    }

    // The items of a container live in separate heap blocks, and their own
    // items and texts in further ones. Asking for the blocks of all items on
    // entry, and for what an item points to a few items ahead, lets the cache
    // misses overlap instead of stalling the walk one after another. (Texts
    // of up to 15 bytes sit inside the string object itself.)
    static void prefetch_item(const JsonValue& v) {
        switch (v.type()) {
            case VT::object: __builtin_prefetch(v.get_ptr<const JsonValue::object_t*>()); break;
            case VT::array: __builtin_prefetch(v.get_ptr<const JsonValue::array_t*>()); break;
            case VT::string: __builtin_prefetch(v.get_ptr<const JsonValue::string_t*>()); break;
            default: break;
        }
    }
    static void prefetch_block(const void* data, std::size_t bytes) {
        const char* p = static_cast<const char*>(data);
        const std::size_t n = std::min(bytes, kPrefetchMax);
        // One request per 64 bytes, up to 1024 bytes, so at most 16 requests for a block however
        // large the container is.
        for (std::size_t i = 0; i < n; i += 64) __builtin_prefetch(p + i);
    }
    static void prefetch_contents(const JsonValue& v) {
        switch (v.type()) {
            case VT::object: {
                const auto& o = *v.get_ptr<const JsonValue::object_t*>();
                if (!o.empty()) prefetch_block(o.data(), o.size() * sizeof(*o.data()));
                break;
            }
            case VT::array: {
                const auto& a = *v.get_ptr<const JsonValue::array_t*>();
                if (!a.empty()) prefetch_block(a.data(), a.size() * sizeof(*a.data()));
                break;
            }
            case VT::string: {
                const auto& t = *v.get_ptr<const JsonValue::string_t*>();
                // A shorter text came along with the string object, which prefetch_item has
                // already requested.
                if (t.size() > 15) __builtin_prefetch(t.data());
                break;
            }
            default: break;
        }
    }
    static constexpr std::size_t kAhead = 3;
    static constexpr std::size_t kPrefetchMax = 1024;

    // Members keep their stored order. For {"a": [1]} at level 0, the key is indented by one
    // space, the 1 by two, the closing bracket by one and the closing brace by none.
    void object(const JsonValue::object_t& obj, std::size_t level) {
        if (obj.empty()) {
            put("{}", 2);
            return;
        }
        for (const auto& m : obj) {
            if (m.first.size() > 15) __builtin_prefetch(m.first.data());
            prefetch_item(m.second);
        }
        put("{", 1);
        const auto* items = obj.data();
        const std::size_t n = obj.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kAhead < n) prefetch_contents(items[i + kAhead].second);
            const std::string& key = items[i].first;
            // Comma, break, indentation, quoted key and ": " as one piece.
            char* p = out_.room(break_room(level + 1, key.size() + 5));
            // The 5 extra bytes requested are this comma, the two quotes of the key, the colon and
            // the blank.
            if (i != 0) *p++ = ',';
            p = write_break(p, level + 1);
            if (char* end = write_plain_text(p, key)) {
                std::memcpy(end, ": ", 2);
                out_.commit(end + 2);
            } else {
                // Fixes the comma and indentation before escaped_text asks for room of its own,
                // which may move the buffer and make p useless.
                out_.commit(p);
                escaped_text(key);
                put(": ", 2);
            }
            value(items[i].second, level + 1);
        }
        // The closing brace goes on a line of its own at the container's level, one step to the
        // left of its members.
        out_.commit(write_break(out_.room(break_room(level, 1)), level));
        put("}", 1);
    }

    void array(const JsonValue::array_t& arr, std::size_t level) {
        if (arr.empty()) {
            put("[]", 2);
            return;
        }
        for (const auto& item : arr) prefetch_item(item);
        put("[", 1);
        const std::size_t n = arr.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kAhead < n) prefetch_contents(arr[i + kAhead]);
            // The single extra byte is for the comma. The item asks for its own room afterwards,
            // so the break has to be committed before value is called.
            char* p = out_.room(break_room(level + 1, 1));
            if (i != 0) *p++ = ',';
            out_.commit(write_break(p, level + 1));
            value(arr[i], level + 1);
        }
        out_.commit(write_break(out_.room(break_room(level, 1)), level));
        put("]", 1);
    }
};

void write_indent(const JsonValue& v, int level, TextBuffer& out, std::string_view line_end) {
    IndentWriter w(out, line_end);
    // A negative level counts as 0; as an unsigned number it would become a huge indentation.
    w.value(v, level < 0 ? 0 : static_cast<std::size_t>(level));
}

void write_indent(const JsonValue& v, int level, std::string& out, std::string_view line_end = "\n") {
    // Builds the text in a buffer of its own and appends it in one go, so what `out` already holds
    // stays in front.
    TextBuffer text;
    write_indent(v, level, text, line_end);
    out.append(text.view());
}

}  // namespace

JsonValue json_float(double x) {
    // Storing null right away means the value reads back the same after it has been saved and
    // loaded.
    if (!std::isfinite(x)) return JsonValue(nullptr);
    return JsonValue(x);
}

// Searches the members in order and returns null for a missing key and for a value that isn't an
// object. The pointer leads into the object's own storage, so adding or removing members can make
// it invalid.
const JsonValue* json_member(const JsonValue& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    const auto& m = obj.get_ref<const JsonValue::object_t&>();
    for (const auto& kv : m)
        if (kv.first == key) return &kv.second;
    return nullptr;
}

JsonValue* json_member(JsonValue& obj, std::string_view key) {
    // Reuses the search above; dropping const is allowed because the object came in as non-const.
    return const_cast<JsonValue*>(json_member(static_cast<const JsonValue&>(obj), key));
}

void json_set_members(JsonValue& base, const JsonValue& extra,
                      const std::function<void(JsonValue& have, const JsonValue& value)>& replace) {
    // Does nothing unless both are objects; `base` is not turned into one.
    if (!base.is_object() || !extra.is_object()) return;
    JsonValue::object_t::Container& members = base.get_ref<JsonValue::object_t&>();
    // Room for every new member first: the index below points into the keys.
    members.reserve(members.size() + extra.size());
    std::unordered_map<std::string_view, std::size_t> at;
    at.reserve(members.size());
    // Maps each old key to its position, so a merge costs about one lookup per new member instead
    // of a search through the whole object.
    for (std::size_t i = 0; i < members.size(); ++i) at.emplace(members[i].first, i);
    // The keys of one object are distinct, so a key not found among the old
    // ones is new.
    for (const auto& [key, value] : extra.get_ref<const JsonValue::object_t&>()) {
        auto it = at.find(key);
        if (it == at.end()) {
            members.emplace_back(key, value);
        } else if (replace) {
            // Called only for keys `base` already had, so the caller can combine the two values.
            // New keys are copied without asking.
            replace(members[it->second].second, value);
        } else {
            members[it->second].second = value;
        }
    }
}

// Null, false, zero and empty texts or containers are false. Texts are judged by length alone, so
// "0" and "false" are true, and so is an array that holds nothing but a null.
bool json_truthy(const JsonValue& v) {
    switch (kind_of(v)) {
        case Kind::null: return false;
        case Kind::boolean: return v.get_ref<const JsonValue::boolean_t&>();
        case Kind::uint:
        case Kind::sint: return uint_of(v) != 0;
        case Kind::dbl: return dbl_of(v) != 0.0;
        case Kind::text: return !v.get_ref<const JsonValue::string_t&>().empty();
        case Kind::array: return !v.get_ref<const JsonValue::array_t&>().empty();
        case Kind::object: return !v.get_ref<const JsonValue::object_t&>().empty();
    }
    return false;
}

bool json_truthy(const JsonValue* v) { return v != nullptr && json_truthy(*v); }

std::string strip_white_space(std::string_view text) {
    auto b = reinterpret_cast<const unsigned char*>(text.data());
    auto e = b + text.size();
    while (b < e) {
        std::uint32_t cp;
        std::size_t n = decode_at(b, e, cp);
        if (!is_white_space(cp)) break;
        b += n;
    }
    while (e > b) {
        // Steps back from the last byte over up to three continuation bytes to where the character
        // must begin, the longest UTF-8 sequence being four bytes.
        const unsigned char* s = e - 1;
        while (s > b && (*s & 0xC0) == 0x80 && e - s < 4) --s;
        std::uint32_t cp;
        std::size_t n = decode_at(s, e, cp);
        // The decoded character has to end exactly at e. If it doesn't, the tail is not valid
        // UTF-8 and stays in place.
        if (s + n != e || !is_white_space(cp)) break;
        e = s;
    }
    return std::string(reinterpret_cast<const char*>(b), static_cast<std::size_t>(e - b));
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0, i = 0, n = text.size();
    auto u = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < n) {
        unsigned char c = u(i);
        // Length of the line break starting at i, or 0 for an ordinary byte. CR LF counts as one
        // break of two bytes; U+0085, U+2028 and U+2029 are recognised by their UTF-8 bytes.
        std::size_t brk = 0;
        if (c == '\r') brk = (i + 1 < n && text[i + 1] == '\n') ? 2 : 1;
        else if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) brk = 1;
        else if (c == 0xC2 && i + 1 < n && u(i + 1) == 0x85) brk = 2;
        else if (c == 0xE2 && i + 2 < n && u(i + 1) == 0x80 && (u(i + 2) == 0xA8 || u(i + 2) == 0xA9)) brk = 3;
        if (brk == 0) {
            ++i;
            continue;
        }
        lines.emplace_back(text.substr(start, i - start));
        i += brk;
        start = i;
    }
    // Text behind the last break forms a line, but a closing break adds no empty one: "a\n\nb\n"
    // gives "a", "" and "b", and an empty text gives no lines.
    if (start < n) lines.emplace_back(text.substr(start));
    return lines;
}

std::string float_repr(double x) {
    std::string out;
    append_float_repr(out, x);
    return out;
}

std::string strip_float_zeros(std::string_view number_text) {
    std::string s(number_text);
    // Without a point the zeros carry value, so "300" must stay whole. "2.500" becomes "2.5" and
    // "3.000" becomes "3".
    if (s.find('.') == std::string::npos) return s;
    while (!s.empty() && s.back() == '0') s.pop_back();
    while (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// Writes six significant digits without trailing zeros, and `plus` puts a sign before non-negative
// numbers. 1234.5 has exponent 3, so it gets two decimals, "1234.50", and ends as "1234.5".
std::string format_float(double x, bool plus) {
    std::string out;
    if (std::signbit(x) && !std::isnan(x)) out.push_back('-');
    else if (plus) out.push_back('+');
    if (std::isnan(x)) return out + "nan";
    if (std::isinf(x)) return out + "inf";
    // Comes after the sign, so negative zero is "-0" and zero with `plus` is "+0".
    if (x == 0.0) return out + "0";
    double a = std::fabs(x);
    char buf[400];
    // The exponent is read from the rounded text, not from the number: 999999.5 rounds to
    // 1.00000e+06, so it takes the exponent form, "1e+06", although it is below a million.
    auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 5);
    // buf holds d.ddddde(+|-)XX
    const char* epos = static_cast<const char*>(std::memchr(buf, 'e', static_cast<std::size_t>(r.ptr - buf)));
    int e = 0;
    // from_chars accepts a minus but no plus, so a plus is stepped over.
    std::from_chars(epos + (epos[1] == '+' ? 2 : 1), r.ptr, e);
    if (e >= -4 && e <= 5) {
        // 5 - e decimals keep the total at six digits: none for exponent 5, nine for exponent -4.
        auto f = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, 5 - e);
        out += strip_float_zeros(std::string_view(buf, static_cast<std::size_t>(f.ptr - buf)));
    } else {
        out += strip_float_zeros(std::string_view(buf, static_cast<std::size_t>(epos - buf)));
        append_exponent(out, e);
    }
    return out;
}

std::string value_str(const JsonValue& v) {
    std::string out;
    append_value_str(out, v);
    return out;
}

std::string value_repr(const JsonValue& v) {
    std::string out;
    append_value_repr(out, v);
    return out;
}

std::string value_str_or(const JsonValue& v, std::string_view default_text) {
    // The default stands in for anything json_truthy calls false, so 0, false and an empty text
    // give it too, not just null.
    return json_truthy(v) ? value_str(v) : std::string(default_text);
}

std::string value_str_or(const JsonValue* v, std::string_view default_text) {
    return json_truthy(v) ? value_str(*v) : std::string(default_text);
}

bool values_equal(const JsonValue& a, const JsonValue& b) {
    Kind ka = kind_of(a), kb = kind_of(b);
    bool na = is_number(ka) || ka == Kind::boolean, nb = is_number(kb) || kb == Kind::boolean;
    if (na && nb) {
        // Two integers are compared in full 64 bits. As doubles, 9007199254740993 and
        // 9007199254740992 would be the same. Differing kinds mean differing signs, so those can't
        // be equal.
        if ((ka == Kind::uint || ka == Kind::sint) && (kb == Kind::uint || kb == Kind::sint))
            return ka == kb && uint_of(a) == uint_of(b);
        if (ka == Kind::boolean && kb == Kind::boolean)
            return a.get_ref<const JsonValue::boolean_t&>() == b.get_ref<const JsonValue::boolean_t&>();
        return number_as_double(a, ka) == number_as_double(b, kb);
    }
    if (ka != kb) return false;
    switch (ka) {
        case Kind::null: return true;
        case Kind::text: return a.get_ref<const JsonValue::string_t&>() == b.get_ref<const JsonValue::string_t&>();
        case Kind::array:
        case Kind::object: return containers_equal(a, b, ka, values_equal);
        default: return false;
    }
}

// Here the kind has to match as well, so 1, 1.0 and true all differ, at every depth. Signed and
// unsigned storage of the same integer still match, and a NaN equals null because both have the
// kind null.
bool values_strictly_equal(const JsonValue& a, const JsonValue& b) {
    Kind ka = kind_of(a), kb = kind_of(b);
    if (ka != kb) return false;
    switch (ka) {
        case Kind::null: return true;
        case Kind::boolean: return a.get_ref<const JsonValue::boolean_t&>() == b.get_ref<const JsonValue::boolean_t&>();
        case Kind::uint:
        case Kind::sint: return uint_of(a) == uint_of(b);
        case Kind::dbl: return dbl_of(a) == dbl_of(b);
        case Kind::text: return a.get_ref<const JsonValue::string_t&>() == b.get_ref<const JsonValue::string_t&>();
        case Kind::array:
        case Kind::object: return containers_equal(a, b, ka, values_strictly_equal);
    }
    return false;
}

std::int64_t saturate_to_i64(double x) {
    if (std::isnan(x)) return 0;
    // The bound is 2^63, since the largest int64 has no exact double and would round up to it.
    // Casting a double out of range is undefined in C++, so the limits are tested before the cast.
    if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    // -2^63 is an exact double and a valid int64, so the comparison is strict and that value goes
    // through the cast.
    if (x < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

std::uint64_t saturate_to_u64(double x) {
    // Negative numbers and NaN become 0, so callers get no wrapped value.
    if (std::isnan(x) || x <= 0.0) return 0;
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

std::optional<std::int64_t> value_int(const JsonValue& v) {
    switch (kind_of(v)) {
        case Kind::boolean: return v.get_ref<const JsonValue::boolean_t&>() ? 1 : 0;
        case Kind::uint: {
            std::uint64_t u = uint_of(v);
            return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? std::numeric_limits<std::int64_t>::max()
                       : static_cast<std::int64_t>(u);
        }
        case Kind::sint: return sint_of(v);
        case Kind::dbl: return saturate_to_i64(dbl_of(v));
        case Kind::text: {
            std::string t = numeric_text(v);
            std::size_t i = 0;
            if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
            // Refuses an empty text and a lone sign; after this t[0] exists.
            if (i == t.size()) return std::nullopt;
            for (std::size_t k = i; k < t.size(); ++k)
                if (t[k] < '0' || t[k] > '9') return std::nullopt;
            // from_chars takes a leading minus but refuses a plus, so the plus is skipped.
            const char* b = t.data() + (t[0] == '+' ? 1 : 0);
            std::int64_t out = 0;
            auto r = std::from_chars(b, t.data() + t.size(), out);
            if (r.ec != std::errc{} || r.ptr != t.data() + t.size()) return std::nullopt;
            return out;
        }
        default: return std::nullopt;
    }
}

// Booleans give 1 or 0 and integers are converted, with rounding above 2^53. Texts may also spell
// out infinity or NaN in either letter case, so a caller that needs a finite number has to check
// the result.
std::optional<double> value_float(const JsonValue& v) {
    Kind k = kind_of(v);
    if (k == Kind::boolean || is_number(k)) return number_as_double(v, k);
    if (k != Kind::text) return std::nullopt;
    std::string t = numeric_text(v);
    std::string low;
    std::size_t i = 0;
    while (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    for (std::size_t k2 = i; k2 < t.size(); ++k2) {
        char c = t[k2];
        low.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    if (low == "inf" || low == "infinity") {
        double inf = std::numeric_limits<double>::infinity();
        return (!t.empty() && t[0] == '-') ? -inf : inf;
    }
    if (low == "nan") return std::numeric_limits<double>::quiet_NaN();
    return parse_decimal_double(t, true);
}

// Rounds the exact decimal value of the double, not the digits a user would see. 2.675 is stored
// slightly below that number, so two decimals give 2.67.
double round_decimals(double x, int n) {
    if (!std::isfinite(x)) return x;
    if (n > 1100) return x;  // beyond every double's exact expansion
    if (n >= 0) {
        // The 340 bytes cover a sign, up to 309 digits before the point and the point itself; the
        // n decimals come on top.
        std::string buf(340 + static_cast<std::size_t>(n), '\0');
        auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, n);
        double back = 0;
        std::from_chars(buf.data(), r.ptr, back);
        return back;
    }
    // Negative n: round to a multiple of 10^-n on the exact decimal expansion.
    std::size_t k = static_cast<std::size_t>(-static_cast<long long>(n));
    std::string buf(340 + 1100, '\0');
    // A double has at most 1074 decimals, so 1100 show its exact value, and a tie can be told from
    // a number just above it.
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(x), std::chars_format::fixed, 1100);
    std::string_view all(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
    std::size_t point = all.find('.');
    std::string_view ip = all.substr(0, point), fp = all.substr(point + 1);
    std::string q;
    bool up = false;
    // q keeps the digits above the rounding place, `rest` those to be dropped. 1250 with n = -2
    // splits into 12 and 50. When k exceeds the digits available, the number is below half a unit
    // and the result is zero.
    if (k <= ip.size()) {
        q = std::string(ip.substr(0, ip.size() - k));
        std::string_view rest = ip.substr(ip.size() - k);
        char first = rest.empty() ? '0' : rest[0];
        bool tail_nonzero = rest.substr(1).find_first_not_of('0') != std::string_view::npos ||
                            fp.find_first_not_of('0') != std::string_view::npos;
        // Above 5 rounds up. A 5 followed by nothing but zeros goes to the even neighbour: 1250
        // gives 1200 and 1350 gives 1400, while 1250.5 gives 1300.
        if (first > '5') up = true;
        else if (first == '5') up = tail_nonzero || (!q.empty() && ((q.back() - '0') % 2 == 1));
    }
    if (q.empty()) q.push_back('0');
    if (up) {
        std::size_t i = q.size();
        while (i > 0) {
            --i;
            // Carries through the nines. For 996 with n = -1, q is 99: both digits turn to 0 and a
            // 1 is put in front, giving 100 and, with the dropped place restored, 1000.
            if (q[i] == '9') {
                q[i] = '0';
                if (i == 0) q.insert(q.begin(), '1');
            } else {
                ++q[i];
                break;
            }
        }
    }
    std::string text = std::signbit(x) ? "-" : "";
    text += q;
    // Puts back the k dropped places. A zero stays a single digit, which keeps the text short when
    // k is very large.
    if (q != "0") text.append(k, '0');
    auto back = parse_decimal_double(text, false);
    return back ? *back : x;
}

// Appends to `out`. Single values are written on the spot, while containers take the indented form
// from level 0, so the result for those isn't a single line.
void json_dumps(const JsonValue& v, std::string& out) {
    switch (kind_of(v)) {
        case Kind::null: out.append("null"); return;
        case Kind::boolean: out.append(v.get_ref<const JsonValue::boolean_t&>() ? "true" : "false"); return;
        case Kind::uint:
        case Kind::sint: append_integer(out, v); return;
        case Kind::dbl: append_float_repr(out, dbl_of(v)); return;
        case Kind::text: json_escape_string(v.get_ref<const JsonValue::string_t&>(), out); return;
        case Kind::array:
        case Kind::object: write_indent(v, 0, out); return;
    }
}

void json_dumps_indent(const JsonValue& v, int level, std::string& out) { write_indent(v, level, out); }

void json_dumps_indent(const JsonValue& v, int level, std::string& out, std::string_view line_end) {
    write_indent(v, level, out, line_end);
}

void json_dumps_indent(const JsonValue& v, int level, TextBuffer& out, std::string_view line_end) {
    write_indent(v, level, out, line_end);
}

// The block comes from realloc, so it has to go back through free and not delete.
TextBuffer::~TextBuffer() { std::free(data_); }

void TextBuffer::grow(std::size_t n) {
    // Tested by subtraction, so size_ + n below can't wrap around. Sizes past half the address
    // range are refused as out of memory.
    if (n > std::numeric_limits<std::size_t>::max() / 2 - size_) throw std::bad_alloc();
    // At least doubling keeps the number of moves small while a long document is written piece by
    // piece, and the 4096-byte minimum spares short ones repeated growth.
    const std::size_t cap = std::max({size_ + n, cap_ * 2, std::size_t{4096}});
    // Plain bytes: realloc may extend in place (or remap) instead of copying.
    void* p = std::realloc(data_, cap);
    // A failed realloc leaves the old block alive. data_ still points to it, so the destructor can
    // free it and the text so far is kept.
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    cap_ = cap;
}

std::string json_dumps_indent(const JsonValue& v) {
    std::string out;
    write_indent(v, 0, out);
    return out;
}
