// Built-in EQ presets, the names of the earlier profile system and the
// catalogue operations through which the backend and the page list, check,
// describe and label presets (built-in and user presets).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json_text.h"

namespace qva {

struct PresetBand {
    std::string_view type;  // "PK", "LSC" or "HSC"
    double freq;            // Hz
    double gain;            // dB
    double q;
};

struct BuiltinPreset {
    std::string_view id;
    std::string_view label;
    std::string_view icon;
    std::string_view desc;
    std::span<const PresetBand> bands;
};

// The eight built-in presets in list (and hotkey cycle) order.
std::span<const BuiltinPreset> builtin_presets();

// The row whose id equals the text exactly, or nullptr.
const BuiltinPreset* builtin_preset(std::string_view id);

// Today's preset id of an old profile name (exact, case-sensitive), or none.
std::optional<std::string> legacy_profile_preset(std::string_view name);

// A user preset id: a text that begins with "u_" ("u_" alone counts).
bool is_user_preset_id(std::string_view id);
bool is_user_preset_id(const std::string& id);
bool is_user_preset_id(const char* id);
bool is_user_preset_id(const JsonValue& id);

// The built-in ids, then the members of settings["user_presets"] ordered by
// their "t" (stable; a missing or unreadable "t" counts as 0).
std::vector<std::string> preset_list(const JsonValue& settings);

bool preset_exists(const JsonValue& id, const JsonValue& settings);

// {"name", "icon", "desc"} of a built-in preset (Equilibrado for unknown ids),
// plus "user" and "base" for a user preset id, stored or not.
JsonValue preset_meta(const JsonValue& id, const JsonValue& settings);

// The display name of a preset: value_str of preset_meta's "name".
std::string preset_label(const JsonValue& id, const JsonValue& settings);

}  // namespace qva
