// Microphone-filter settings: the built-in microphone presets and the
// normaliser through which every reader sees the `voz` member of the
// settings state.
#pragma once

#include <array>
#include <string_view>

#include "json_value.h"
#include "voz_params.h"

namespace qva {

struct VozPreset {
    std::string_view id;
    std::string_view label;
    std::string_view desc;
    std::array<double, qvvoz::kVozParamCount> values;  // in VozParamSpec order
};

inline constexpr std::size_t kVozPresetCount = 4;
extern const std::array<VozPreset, kVozPresetCount> kVozPresets;

// The preset row of an id; "propio" (the user's own values) and unknown ids
// give the "comms" row.
const VozPreset& voz_preset_row(std::string_view id);

// Whole values below 1e9 as integers, other finite values as doubles,
// non-finite values as null.
JsonValue voz_number(double v);

// The VozSettings object {on, dev, preset, p, gate_meas} of any value.
JsonValue normalize_voz(const JsonValue& input);

} // namespace qva
