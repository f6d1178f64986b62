// What several handlers and the audio chain derive from the settings state
// again and again: the chosen output device, its calibration profile, the
// effective settings (the state with that profile merged in), device names
// and whether an endpoint is a virtual audio cable.
#pragma once

#include <optional>
#include <string>

#include "backend.h"

namespace qva {

// The text form of a truthy `device`, else none.
std::optional<std::string> chosen_device_id(const JsonValue& state_doc);

// A copy of the chosen device's CalibrationProfile (the "" key without a
// device), or an empty object.
JsonValue current_profile(const JsonValue& state_doc);

// A copy of the state with `cal_points` and `balance` of the chosen device.
JsonValue effective_settings(const JsonValue& state_doc);

// Name of a render endpoint by id (the chosen device when the id is not
// given or falsy); empty when the list fails or has no such id.
std::string device_display_name(Backend& backend, const JsonValue& state_doc, const JsonValue* id = nullptr);

// Whether an endpoint name denotes a virtual audio cable (vendor processing
// suites excluded).
bool is_virtual_cable(const JsonValue& name);

} // namespace qva
