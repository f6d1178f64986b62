// Settings apply: the one road by which the audio settings of the settings
// state change and reach Equalizer APO (POST /api/apply, the user-preset
// actions and the preset hotkey).
#pragma once

#include <array>
#include <string_view>

#include "backend.h"

namespace qva {

// The fourteen settings keys, in the order of snapshot, roll-back and detail lines.
inline constexpr std::array<std::string_view, 14> kApplyKeys = {
    "preset",   "intensity",   "gain_db",   "custom_eq", "virt_fb", "spatial_on", "hrir_head",
    "hrir_layout", "hrir_room", "sp_route", "dyn_on",    "dyn",     "cal_amount", "device"};

// A copy of the stored graphic-EQ curve of a preset (a user preset's `eq`,
// else the member of `preset_eq`), or an empty object.
JsonValue preset_eq_curve(const JsonValue& state_doc, const JsonValue& preset);

// Brings the fourteen keys of the settings state into their stored form and
// stores the curve of the current preset (steps before the Equalizer APO
// write). `patch` steers the preset-change and intensity rules.
void normalize_settings_patch(JsonValue& state_doc, const JsonValue& patch, const JsonValue& previous_preset);

// Copies the patch's settings into the state, normalises them, applies them
// through the audio chain; rolls back on failure. Returns the state object
// with `ok` and `msg`. The caller holds the state lock.
JsonValue apply_settings(Backend& backend, BackendState& state, const JsonValue& patch);

// POST /api/apply.
JsonValue apply_post(Backend& backend, const JsonValue& body);

// Appends to a reply's message that the settings document could not be saved.
std::string with_save_warning(const std::string& msg, const std::string& save_error);

} // namespace qva
