// The user's own presets (POST /api/userpreset): up to twelve saved sounds
// (base preset, intensity and custom EQ) that can be renamed and deleted.
#pragma once

#include <cstdint>
#include <string>

#include "backend.h"

namespace qva {

inline constexpr std::size_t kMaxUserPresets = 12;
inline constexpr std::size_t kMaxPresetNameChars = 28;

// POST /api/userpreset: body {action: "save" | "rename" | "delete", id, name}.
JsonValue user_preset_post(Backend& backend, const JsonValue& body);

// The value's text form when truthy, white-space runs collapsed to one
// blank, trimmed, cut to 28 characters.
std::string normalize_preset_name(const JsonValue& name);

// "u_" + lower-case hex of (ms mod 36^8), ms being the time in whole
// milliseconds (0 for a non-finite time, saturated beyond the range).
std::string user_preset_id_for_ms(std::int64_t ms);
std::int64_t preset_time_ms(double unix_seconds);

} // namespace qva
