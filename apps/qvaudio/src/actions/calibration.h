// Headphone calibration: the measured points of the chosen output device
// stored as its profile and applied at once, its left/right balance, and the
// preview curve of settings that are not stored.
#pragma once

#include <string>
#include <vector>

#include "backend.h"

namespace qva {

// The request's calibration points as stored: keys read as numbers and
// truncated to integer texts (unreadable keys dropped), gains as doubles
// (0.0 when unreadable). With `clamp` gains are held to -9..+9 and a NaN
// gain is null; without it any non-finite gain is null. At most
// kMaxCalibrationPoints keys are kept; `too_many` tells whether more came.
JsonValue clean_calibration_points(const JsonValue& points, bool clamp, bool* too_many = nullptr);

// Undo-point detail of a calibration: "250 Hz: -2.0 dB" per point of at
// least 0.5 dB, by frequency, then "Balance: ..." when the balance is truthy.
std::vector<std::string> calibration_detail_lines(const JsonValue& cal_points, const JsonValue& balance);

// Stores the request as the chosen device's profile and applies it; a
// request with more than kMaxCalibrationPoints points is refused and changes
// nothing. The caller holds the state lock.
JsonValue save_calibration(Backend& backend, BackendState& state, const JsonValue& request);

// POST /api/calibration: {points, hp_type, mode, name, balance}.
JsonValue calibration_post(Backend& backend, const JsonValue& body);
// POST /api/balance: {balance}; the rest of the profile stays.
JsonValue balance_post(Backend& backend, const JsonValue& body);
// POST /api/preview: {preset, intensity, custom_eq, points} -> {curve, preamp}.
JsonValue preview_post(Backend& backend, const JsonValue& body);

} // namespace qva
