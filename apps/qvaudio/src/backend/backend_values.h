// Small value helpers shared by the backend's handlers.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include "json_value.h"

namespace qva {

// The member under key, or the one shared null when the key is absent or the
// value is not an object.
const JsonValue& json_get_or_null(const JsonValue& obj, std::string_view key);

// Integers are held unsigned when zero or positive and signed only when
// negative, so the two forms never hold the same value.
inline JsonValue json_int(std::int64_t v) {
    if (v >= 0) return JsonValue(static_cast<std::uint64_t>(v));
    return JsonValue(v);
}

} // namespace qva
