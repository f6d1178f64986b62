// EQ bands made from the settings (calibration fit, graphic EQ, presets at
// an intensity), their summed response on the 96-point grid, the pre-amp
// and the Equalizer APO filter line of a band.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json_text.h"

namespace qva {

struct EqBand {
    std::string type;  // "PK", "LSC", "HSC" (or "LP", never made here)
    double freq = 0;   // Hz
    double gain = 0;   // dB
    std::optional<double> q;
};

struct EqBandLists {
    std::vector<EqBand> calibration;
    std::vector<EqBand> taste;
};

struct EqCurve {
    std::vector<double> f, cal, pres, total;
    bool cal_flat = true;
    bool eq_flat = true;
};

inline constexpr std::array<int, 10> custom_eq_frequencies = {31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// The 96 frequencies 20 * 1000^(i/95) Hz, computed once per process.
const std::vector<double>& frequency_grid();

// Summed magnitude response in dB (biquads at 48 kHz) at each frequency.
std::vector<double> bands_response_db(std::span<const EqBand> bands, std::span<const double> freqs);

std::vector<EqBand> custom_eq_bands(const JsonValue& map);
std::vector<EqBand> preset_bands(const JsonValue& id, double intensity, const JsonValue& settings);
// The bands fitted to settings["cal_points"] at settings["cal_amount"].
std::vector<EqBand> calibration_bands(const JsonValue& settings);
EqBandLists build_eq_bands(const JsonValue& settings);

EqCurve eq_curve(const JsonValue& settings);
// The curve of bands already built (eq_curve(settings) builds them first).
EqCurve eq_curve(const EqBandLists& lists);
double compute_preamp(const EqCurve& curve);
double curve_preamp(const JsonValue& settings);
JsonValue eq_curve_json(const EqCurve& curve);
JsonValue floats_to_json_array(std::span<const double> values, bool as_integers);
JsonValue band_summary10(const JsonValue& id, const JsonValue& settings);

// "Filter: ON LSC Fc 45 Hz Gain 3.50 dB Q 0.710"
std::string apo_filter_line(const EqBand& band);

// The member's value_float when it exists, is truthy and converts to a
// finite number; else 0.0.
double settings_number(const JsonValue& settings, std::string_view key);

}  // namespace qva
