// Microphone-filter settings as the page sees them: GET /api/voz and
// POST /api/voz (switch on and off, device, measured background noise,
// preset or the user's own values).
#pragma once

#include "backend.h"

namespace qva {

// The microphone-filter view. The caller holds the state lock.
JsonValue voz_state_json(Backend& backend, BackendState& state);

// GET /api/voz: takes the state lock for the view.
JsonValue voz_state_locked(Backend& backend);

// POST /api/voz: body {on, dev, noise | preset | p}.
JsonValue voz_settings_post(Backend& backend, const JsonValue& body);

// The gate thresholds for a measured background level in dB:
// open = clamp(round(n + 10), -86, -8), close = clamp(round(n + 6), -90, -12).
std::pair<double, double> gate_from_noise(double noise_db);

} // namespace qva
