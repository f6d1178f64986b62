/*
 * Looks up an object member by reference, falling back to a static null that outlives the call.
 */
#include "backend_values.h"

namespace qva {

const JsonValue& json_get_or_null(const JsonValue& obj, std::string_view key) {
    static const JsonValue null_value;
    if (!obj.is_object()) return null_value;
    auto it = obj.find(std::string(key));
    return it == obj.end() ? null_value : *it;
}

} // namespace qva
