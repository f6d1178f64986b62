/*
 * Turns a JsonValue into text in two ways that share the same number writers. The canonical form
 * walks the tree recursively, appending to one output string, and sorts the members of each
 * object, so the stored member order does not affect the bytes. The short form looks only at the
 * outermost type and hands arrays and objects to the compact writer, without the sorting done
 * here. No state is kept between calls and the input is not modified.
 */
#include "canonical.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace qvu {

namespace {

using VT = JsonValue::value_t;

void append_integer(const JsonValue& v, std::string& out) {
    char buf[24];
    std::to_chars_result r;
    // The unsigned branch lets a value above the signed maximum print as itself and not as a
    // negative number. A 64-bit integer needs at most 20 characters, sign included, so 24 bytes
    // are enough. No terminating zero is written, which is why only the range up to r.ptr is
    // appended.
    if (v.type() == VT::number_unsigned) r = std::to_chars(buf, buf + sizeof buf, v.get_ref<const JsonValue::number_unsigned_t&>());
    else r = std::to_chars(buf, buf + sizeof buf, v.get_ref<const JsonValue::number_integer_t&>());
    out.append(buf, r.ptr);
}

void append_float_repr(double x, std::string& out) {
    // NaN returns before the sign test, so a NaN with its sign bit set still prints without a
    // minus.
    if (std::isnan(x)) {
        out.append("NaN");
        return;
    }
    // A test for x < 0 would miss -0.0, which compares equal to zero.
    if (std::signbit(x)) out.push_back('-');
    if (std::isinf(x)) {
        out.append("Infinity");
        return;
    }
    const ShortestDigits d = shortest_digits(x);
    const std::string_view digits(d.digits, static_cast<std::size_t>(d.count));
    const int e = d.exponent;
    // Here e is the decimal exponent of the first digit. From -4 to 15 the number is written in
    // positional form, otherwise in exponent form.
    if (e >= -4 && e < 16) {
        // For 0.00012 the digits are 12 and e is -4, so three zeros stand between the point and
        // the digits.
        if (e < 0) {
            out.append("0.");
            out.append(static_cast<std::size_t>(-e - 1), '0');
            out.append(digits);
        } else if (digits.size() > static_cast<std::size_t>(e) + 1) {
            out.append(digits.substr(0, static_cast<std::size_t>(e) + 1));
            out.push_back('.');
            out.append(digits.substr(static_cast<std::size_t>(e) + 1));
        } else {
            // Digits 15 with e = 3 get two padding zeros and give 1500.0. The final .0 keeps a
            // double apart from an integer of the same value.
            out.append(digits);
            out.append(static_cast<std::size_t>(e) + 1 - digits.size(), '0');
            out.append(".0");
        }
        return;
    }
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits.substr(1));
    }
    out.push_back('e');
    out.push_back(e < 0 ? '-' : '+');
    const int a = e < 0 ? -e : e;
    // The exponent has at least two digits, so 5 becomes 05 while 16 stays as it is.
    if (a < 10) out.push_back('0');
    char buf[8];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, a).ptr);
}

void write_canonical(const JsonValue& v, std::string& out) {
    switch (v.type()) {
        case VT::null:
            out.append("null");
            return;
        case VT::boolean:
            out.append(v.get_ref<const JsonValue::boolean_t&>() ? "true" : "false");
            return;
        case VT::number_integer:
        case VT::number_unsigned:
            append_integer(v, out);
            return;
        case VT::number_float:
            append_float_repr(v.get_ref<const JsonValue::number_float_t&>(), out);
            return;
        case VT::string:
            canonical_json_escape(v.get_ref<const JsonValue::string_t&>(), out);
            return;
        case VT::array: {
            out.push_back('[');
            bool first = true;
            for (const JsonValue& item : v) {
                if (!first) out.push_back(',');
                first = false;
                write_canonical(item, out);
            }
            out.push_back(']');
            return;
        }
        case VT::object: {
            // Sorting references keeps the object itself untouched; std::string
            // compares its bytes as unsigned, which is code point order.
            using Member = std::pair<const std::string*, const JsonValue*>;
            // The pointers refer into v, which must stay unchanged until the members have been
            // written.
            std::vector<Member> members;
            members.reserve(v.size());
            for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
            // The key B (0x42) goes before a (0x61), and a key starting with a non-ASCII character
            // goes after both.
            std::sort(members.begin(), members.end(),
                      [](const Member& a, const Member& b) { return *a.first < *b.first; });
            out.push_back('{');
            bool first = true;
            for (const Member& m : members) {
                if (!first) out.push_back(',');
                first = false;
                canonical_json_escape(*m.first, out);
                out.push_back(':');
                write_canonical(*m.second, out);
            }
            out.push_back('}');
            return;
        }
        default:
            // Binary and discarded values never come out of our readers.
            out.append("null");
            return;
    }
}

}  // namespace

// Text already in out is kept, and the new text follows it.
void canonical_json(const JsonValue& value, std::string& out) { write_canonical(value, out); }

std::string canonical_json(const JsonValue& value) {
    std::string out;
    write_canonical(value, out);
    return out;
}

std::string canonical_float_repr(double x) {
    std::string out;
    append_float_repr(x, out);
    return out;
}

// The escape rules are the suite's compact-writer rules exactly, so the
// writer of the core library serves.
void canonical_json_escape(std::string_view text, std::string& out) { json_escape_string(text, out); }

std::string canonical_value_str(const JsonValue& value) {
    std::string out;
    switch (value.type()) {
        case VT::null: return "None";
        case VT::boolean: return value.get_ref<const JsonValue::boolean_t&>() ? "True" : "False";
        case VT::number_integer:
        case VT::number_unsigned: append_integer(value, out); return out;
        case VT::number_float: append_float_repr(value.get_ref<const JsonValue::number_float_t&>(), out); return out;
        // A string at the top is returned without quotes, so the text 1 and the integer 1 give the
        // same result.
        case VT::string: return value.get_ref<const JsonValue::string_t&>();
        case VT::array:
        case VT::object: return json_compact(value);
        default: return "None";
    }
}

std::string_view legacy_type_name(const JsonValue& value) {
    switch (value.type()) {
        case VT::boolean: return "bool";
        case VT::number_integer:
        case VT::number_unsigned: return "int";
        case VT::number_float: return "float";
        case VT::string: return "str";
        case VT::array: return "list";
        case VT::object: return "dict";
        default: return "NoneType";
    }
}

std::string attribute_error_text(const JsonValue& value) {
    std::string out = "'";
    out.append(legacy_type_name(value));
    out.append("' object has no attribute 'get'");
    return out;
}

}  // namespace qvu
