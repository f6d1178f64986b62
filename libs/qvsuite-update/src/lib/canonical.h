// Text forms of JSON values owned by the update library: the canonical JSON
// over which update manifests are signed (sorted keys, no blanks, fixed
// escapes and float form, byte for byte what the signing side writes), the
// short value text used in messages, file names and version comparisons,
// and the message for a value that should have been an object. Pure
// functions, independent of the program's own value rules.
#pragma once

#include <string>
#include <string_view>

#include "json_text.h"

namespace qvu {

// Appends the canonical JSON of `value` to `out`: null/true/false, integers in
// plain decimal, doubles by canonical_float_repr, texts by
// canonical_json_escape, arrays in order, objects with their members sorted
// by the UTF-8 bytes of the keys; no blank anywhere.
void canonical_json(const JsonValue& value, std::string& out);
std::string canonical_json(const JsonValue& value);

// The shortest round-trip text of a double in the legacy form: 0.1, 100.0,
// -0.0, 1000000000000000.0, 1e+16, 1e-05, 5e-324; NaN, Infinity, -Infinity.
std::string canonical_float_repr(double x);

// Appends `text` as a quoted JSON literal: \" \\ \b \t \n \f \r, other
// U+0000..U+001F as \u00xx in lower case, everything else as raw UTF-8.
void canonical_json_escape(std::string_view text, std::string& out);

// None / True / False, integers in decimal, doubles by canonical_float_repr,
// texts as they are, arrays and objects as compact JSON in stored order.
std::string canonical_value_str(const JsonValue& value);

// "'<type>' object has no attribute 'get'" with the legacy type name of the
// value (NoneType, bool, int, float, str, list, dict).
std::string attribute_error_text(const JsonValue& value);

// The legacy type name alone.
std::string_view legacy_type_name(const JsonValue& value);

}  // namespace qvu
