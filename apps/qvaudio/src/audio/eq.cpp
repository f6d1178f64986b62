/*
 * Turns the settings document into equalizer bands, their response curve, a preamp and filter
 * text. Settings become two band lists, calibration and taste; bands_response_db evaluates each on
 * a frequency grid, and the rounded EqCurve made from both feeds compute_preamp and eq_curve_json.
 * The same response function also drives the fits in calibration_bands and band_summary10, which
 * correct their gains against it over several passes. Missing or unusable settings fall back to
 * defaults instead of failing.
 */
#include "eq.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "biquad_design.h"
#include "json_value.h"
#include "presets.h"

namespace qva {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Filter design and response must use the same rate, as coefficients describe a filter only at the
// rate they were made for.
constexpr double kRate = 48000.0;

// Python-style clamps: NaN and argument order behave as max(lo, min(hi, x)).
double clamp_to(double lo, double hi, double x) { return std::max(lo, std::min(hi, x)); }

// A stored 0 is kept; the fallback is for a missing, unconvertible or non-finite value.
double setting_or(const JsonValue& settings, std::string_view key, double fallback) {
    const JsonValue* v = json_member(settings, key);
    if (!v) return fallback;
    auto f = value_float(*v);
    return f && std::isfinite(*f) ? *f : fallback;
}

// A number read from the settings, when it is finite: a text such as "nan"
// or "inf" in a hand-edited document counts as absent.
std::optional<double> finite_float(const JsonValue& v) {
    auto f = value_float(v);
    if (f && std::isfinite(*f)) return f;
    return std::nullopt;
}

using Biquad = qv::dsp::BiquadCoefs;

// A type other than these three gives none, and the band then adds nothing to a response.
std::optional<Biquad> design(const EqBand& band) {
    using qv::dsp::BiquadType;
    BiquadType type;
    if (band.type == "PK") {
        type = BiquadType::peaking;
    } else if (band.type == "LSC") {
        type = BiquadType::low_shelf;
    } else if (band.type == "HSC") {
        type = BiquadType::high_shelf;
    } else {
        return std::nullopt;
    }
    return qv::dsp::biquad_design(type, band.freq, kRate, band.q ? *band.q : 0.707, band.gain);
}

std::string fixed_text(double x, int decimals) {
    // to_chars may write a NaN with a sign or a suffix; this keeps one spelling.
    if (std::isnan(x)) return "nan";
    // The largest double has 309 digits before the point, so the buffer also holds the sign and
    // the two or three decimals used here.
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

JsonValue integer_json(std::int64_t v) {
    return v >= 0 ? JsonValue(static_cast<std::uint64_t>(v)) : JsonValue(v);
}

std::string frequency_key(int f) { return std::to_string(f); }

}  // namespace

const std::vector<double>& frequency_grid() {
    static const std::vector<double> grid = [] {
        std::vector<double> g(96);
        // Logarithmic spacing from 20 Hz at i = 0 to 20000 Hz at i = 95, each point about 7.5 %
        // above the one before.
        for (int i = 0; i < 96; ++i) g[i] = 20.0 * std::pow(1000.0, static_cast<double>(i) / 95.0);
        return g;
    }();
    return grid;
}

// Treats the bands as filters in series: their magnitudes multiply, so their dB values add. The
// result has one value per frequency, 0 dB throughout when no band counts.
std::vector<double> bands_response_db(std::span<const EqBand> bands, std::span<const double> freqs) {
    std::vector<Biquad> filters;
    for (const auto& band : bands) {
        if (!(std::abs(band.gain) > 1e-6)) continue;  // also skips a NaN gain
        if (auto bq = design(band)) {
            filters.push_back(*bq);
        }
    }
    std::vector<double> out(freqs.size(), 0.0);
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        // The angle per sample in radians: 12000 Hz gives a quarter turn, pi / 2.
        const double w = kTwoPi * freqs[i] / kRate;
        const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2.0 * w), s2 = std::sin(2.0 * w);
        double sum = 0.0, comp = 0.0;
        for (const auto& bq : filters) {
            // Real and imaginary parts of both polynomials on the unit circle. The sign of the
            // imaginary parts is left out because only their squares are used, and the leading 1.0
            // of dr requires coefficients normalised to a0 = 1.
            const double nr = bq.b0 + bq.b1 * c1 + bq.b2 * c2;
            const double ni = bq.b1 * s1 + bq.b2 * s2;
            const double dr = 1.0 + bq.a1 * c1 + bq.a2 * c2;
            const double di = bq.a1 * s1 + bq.a2 * s2;
            // The floors keep the division and the logarithm finite where a polynomial is zero.
            // The values are squared magnitudes, hence 10 and not 20 in front of log10.
            const double num = std::max(nr * nr + ni * ni, 1e-30);
            const double den = std::max(dr * dr + di * di, 1e-30);
            const double x = 10.0 * std::log10(num / den);
            // Neumaier compensated sum over the bands.
            const double t = sum + x;
            // Starting from the larger operand recovers the low bits that the smaller one lost in
            // t.
            if (std::abs(sum) >= std::abs(x)) {
                comp += (sum - t) + x;
            } else {
                comp += (x - t) + sum;
            }
            sum = t;
        }
        // After an infinite term comp is NaN and would spoil the result, so the plain sum is
        // returned then.
        out[i] = (std::isfinite(comp) && comp != 0.0) ? sum + comp : sum;
    }
    return out;
}

// Makes at most one band per slider. A slider that is missing, falsy or not finite stands at 0 dB.
std::vector<EqBand> custom_eq_bands(const JsonValue& map) {
    std::vector<EqBand> bands;
    for (std::size_t i = 0; i < custom_eq_frequencies.size(); ++i) {
        const int f = custom_eq_frequencies[i];
        double g = 0.0;
        const JsonValue* v = json_member(map, frequency_key(f));
        if (json_truthy(v)) {
            if (auto x = finite_float(*v)) g = *x;
        }
        g = clamp_to(-12.0, 12.0, g);
        // A slider this close to zero gets no filter, so a map of zeros gives an empty list.
        if (std::abs(g) < 0.05) continue;
        // The outermost sliders become shelves placed inside the audible band.
        if (i == 0) {
            bands.push_back({"LSC", 45.0, g, 0.71});
        } else if (i == custom_eq_frequencies.size() - 1) {
            bands.push_back({"HSC", 11000.0, g, 0.71});
        } else {
            bands.push_back({"PK", static_cast<double>(f), g, 1.41});
        }
    }
    return bands;
}

// A user preset is resolved to the built-in one named by its "base", or to "plano" when its entry
// or base is missing. An id that matches no built-in preset gives no bands.
std::vector<EqBand> preset_bands(const JsonValue& id, double intensity, const JsonValue& settings) {
    JsonValue resolved = id;
    if (is_user_preset_id(id)) {
        resolved = "plano";
        const JsonValue* up = json_member(settings, "user_presets");
        const JsonValue* entry = up && up->is_object() ? json_member(*up, id.get_ref<const std::string&>()) : nullptr;
        if (entry && entry->is_object()) {
            const JsonValue* base = json_member(*entry, "base");
            if (json_truthy(base)) resolved = *base;
        }
    }
    std::vector<EqBand> bands;
    // A base can be any JSON value, and get_ref throws on one that is not a string.
    if (!resolved.is_string()) return bands;
    const BuiltinPreset* row = builtin_preset(resolved.get_ref<const std::string&>());
    if (!row) return bands;
    // Intensity is a percentage: 150 turns a 4 dB band into 6 dB, and anything above is held
    // there.
    const double k = clamp_to(0.0, 150.0, intensity) / 100.0;
    for (const auto& b : row->bands) {
        bands.push_back({std::string(b.type), b.freq, round_decimals(b.gain * k, 2), b.q});
    }
    return bands;
}

// Fits one band to each calibration point so that the bands together, not each alone, meet the
// targets.
std::vector<EqBand> calibration_bands(const JsonValue& settings) {
    std::vector<EqBand> bands;
    const double amount = clamp_to(0.0, 100.0, setting_or(settings, "cal_amount", 60.0)) / 100.0;
    const JsonValue* points = json_member(settings, "cal_points");
    if (!points || !points->is_object() || points->empty()) return bands;

    std::map<std::int64_t, double> by_freq;  // ascending frequency, later names win
    for (auto it = points->begin(); it != points->end(); ++it) {
        auto fv = value_float(JsonValue(it.key()));
        if (!fv || !std::isfinite(*fv)) continue;
        const std::int64_t f = saturate_to_i64(*fv);
        // A point at 0 Hz or below has no band to fit (it would give a
        // division by zero in the bandwidth and a "Fc 0 Hz" line).
        if (f <= 0) continue;
        auto gv = finite_float(*it);
        // A point without a usable gain stays in with 0 dB, so it still narrows its neighbours and
        // holds the curve at its place.
        by_freq[f] = gv ? *gv : 0.0;
    }
    if (by_freq.empty()) return bands;

    std::vector<double> freqs, targets;
    for (const auto& [f, g] : by_freq) {
        const double gain = g * amount;
        freqs.push_back(static_cast<double>(f));
        // 1000 Hz is pinned to 0 dB whatever its point says. Elsewhere, at an amount of 60, a
        // point of 10 dB aims at 6 and one of 20 dB at 9, the limit.
        targets.push_back(f == 1000 ? 0.0 : clamp_to(-9.0, 9.0, gain));
    }
    const std::size_t n = freqs.size();
    for (std::size_t j = 0; j < n; ++j) {
        EqBand band;
        band.freq = freqs[j];
        band.gain = targets[j];
        // A shelf at the top point carries its gain on to the end of the range, where a peak would
        // fall back to zero.
        if (j == n - 1 && freqs[j] >= 7001.0) {
            band.type = "HSC";
            band.q = round_decimals(0.71, 3);
        } else {
            band.type = "PK";
            // The bandwidth is half the distance between the two neighbours, in octaves. The ends
            // get assumed neighbours an octave away: a lone point at 500 Hz lies between 250 and
            // 1000, which gives 1 octave, c = 2 and a Q of 1.414.
            const double lower = j == 0 ? freqs[0] * 0.5 : freqs[j - 1];
            const double upper = j == n - 1 ? 2.0 * freqs[n - 1] : freqs[j + 1];
            const double octaves = std::log2(upper / lower) / 2.0;
            // Without width c would be 1 and the Q a division by zero, so one octave is taken.
            const double c = octaves == 0.0 ? 2.0 : std::pow(2.0, octaves);
            double q = std::sqrt(c) / (c - 1.0);
            // Neighbours at 125 and 8000 Hz give 3 octaves and a Q of 0.404, raised to 0.6 here;
            // points close together stop at 2.5.
            q = std::max(0.6, std::min(2.5, q));
            band.q = round_decimals(q, 3);
        }
        bands.push_back(std::move(band));
    }
    // Neighbouring bands overlap, so a gain equal to its target overshoots. Each pass corrects 80
    // % of the error left at every point: with target and gain at 6 dB and a response of 7.5, the
    // gain drops to 4.8. The response is taken once per pass, before any gain moves.
    for (int pass = 0; pass < 4; ++pass) {
        const auto r = bands_response_db(bands, freqs);
        for (std::size_t i = 0; i < n; ++i) {
            bands[i].gain = clamp_to(-12.6, 12.6, bands[i].gain + 0.8 * (targets[i] - r[i]));
        }
    }
    std::vector<EqBand> kept;
    for (auto& b : bands) {
        if (std::isfinite(b.gain)) b.gain = round_decimals(b.gain, 2);
        // Bands the fit has brought close to zero are dropped only now, as the passes need one
        // band per target.
        if (std::abs(b.gain) < 0.05) continue;
        kept.push_back(std::move(b));
    }
    return kept;
}

// A custom_eq object with entries takes the place of the preset. Intensity scales the taste list
// in both cases and leaves the calibration alone.
EqBandLists build_eq_bands(const JsonValue& settings) {
    EqBandLists lists;
    lists.calibration = calibration_bands(settings);
    const double intensity = setting_or(settings, "intensity", 100.0);
    const JsonValue* custom = json_member(settings, "custom_eq");
    if (custom && custom->is_object() && !custom->empty()) {
        const double k = clamp_to(0.0, 150.0, intensity) / 100.0;
        JsonValue scaled = JsonValue::object();
        for (auto it = custom->begin(); it != custom->end(); ++it) {
            auto v = finite_float(*it);
            // Scaling comes before the limit in custom_eq_bands: a slider at 10 dB with intensity
            // 150 becomes 15 and is then held at 12.
            scaled[it.key()] = json_float((v ? *v : 0.0) * k);
        }
        lists.taste = custom_eq_bands(scaled);
    } else {
        const JsonValue* preset = json_member(settings, "preset");
        lists.taste = preset_bands(preset ? *preset : JsonValue("equilibrado"), intensity, settings);
    }
    return lists;
}

EqCurve eq_curve(const JsonValue& settings) { return eq_curve(build_eq_bands(settings)); }

EqCurve eq_curve(const EqBandLists& lists) {
    const auto& grid = frequency_grid();
    const auto cal = bands_response_db(lists.calibration, grid);
    const auto pres = bands_response_db(lists.taste, grid);
    EqCurve curve;
    for (double f : grid) curve.f.push_back(round_decimals(f, 1));
    for (double v : cal) curve.cal.push_back(round_decimals(v, 2));
    for (double v : pres) curve.pres.push_back(round_decimals(v, 2));
    for (std::size_t i = 0; i < std::min(cal.size(), pres.size()); ++i) {
        // Summed before rounding, so the total can differ from the two rounded columns: 0.004 and
        // 0.004 show as 0 each but give 0.01.
        curve.total.push_back(round_decimals(cal[i] + pres[i], 2));
    }
    // Uses the threshold at which bands_response_db skips a band, so a flat list is one whose
    // curve is zero everywhere. An empty list is flat.
    auto flat = [](const std::vector<EqBand>& bands) {
        return std::none_of(bands.begin(), bands.end(), [](const EqBand& b) { return std::abs(b.gain) > 1e-6; });
    };
    curve.cal_flat = flat(lists.calibration);
    curve.eq_flat = flat(lists.taste);
    return curve;
}

double compute_preamp(const EqCurve& curve) {
    const std::size_t n = std::min(curve.f.size(), curve.total.size());
    if (n == 0) return 0.0;
    double m = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // Treble counts half: a treble lift clips less often in game audio.
        const double level = curve.f[i] <= 6000.0 ? curve.total[i] : curve.total[i] * 0.5;
        if (i == 0 || level > m) m = level;
    }
    // Lowers the signal by the peak plus a margin of 0.2 dB. A peak of 6 dB at 100 Hz gives -6.2;
    // one of 8 dB at 10 kHz counts as 4 and gives -4.2. A curve without a real boost needs no
    // preamp.
    return m > 0.05 ? round_decimals(-(m + 0.2), 1) : 0.0;
}

double curve_preamp(const JsonValue& settings) { return compute_preamp(eq_curve(settings)); }

JsonValue floats_to_json_array(std::span<const double> values, bool as_integers) {
    JsonValue arr = JsonValue::array();
    for (double v : values) {
        arr.push_back(as_integers ? integer_json(saturate_to_i64(v)) : json_float(v));
    }
    return arr;
}

// A flat curve is written with integer zeros, the others as floats; the total is flat only when
// both parts are.
JsonValue eq_curve_json(const EqCurve& curve) {
    JsonValue out = JsonValue::object();
    out["f"] = floats_to_json_array(curve.f, false);
    out["cal"] = floats_to_json_array(curve.cal, curve.cal_flat);
    out["pres"] = floats_to_json_array(curve.pres, curve.eq_flat);
    out["total"] = floats_to_json_array(curve.total, curve.cal_flat && curve.eq_flat);
    return out;
}

// Finds the slider values whose custom equalizer comes closest to the preset at full intensity,
// starting from the preset's own response at the slider frequencies.
JsonValue band_summary10(const JsonValue& id, const JsonValue& settings) {
    std::vector<double> freqs;
    for (int f : custom_eq_frequencies) freqs.push_back(static_cast<double>(f));
    const auto target = bands_response_db(preset_bands(id, 100.0, settings), freqs);
    auto g = target;
    for (int pass = 0; pass < 8; ++pass) {
        JsonValue map = JsonValue::object();
        for (std::size_t i = 0; i < freqs.size(); ++i) map[frequency_key(custom_eq_frequencies[i])] = json_float(g[i]);
        // Going through custom_eq_bands lets the fit account for the shelves at both ends and for
        // sliders too small to make a band.
        const auto r = bands_response_db(custom_eq_bands(map), freqs);
        for (std::size_t i = 0; i < freqs.size(); ++i) g[i] = clamp_to(-12.0, 12.0, g[i] + 0.8 * (target[i] - r[i]));
    }
    JsonValue out = JsonValue::object();
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        // Rounds to half dB steps: 3.3 doubles to 6.6, rounds to 7 and gives 3.5. The detour
        // through an integer also turns -0.0 into 0.0.
        const double steps = static_cast<double>(saturate_to_i64(round_decimals(2.0 * g[i], 0)));
        out[frequency_key(custom_eq_frequencies[i])] = steps / 2.0;
    }
    return out;
}

std::string apo_filter_line(const EqBand& band) {
    // A band without a Q gets 1.0 as a peak and 0.707 otherwise, so the line always states one.
    const double q = band.q ? *band.q : (band.type == "PK" ? 1.0 : 0.707);
    return "Filter: ON " + band.type + " Fc " + format_float(band.freq, false) + " Hz Gain " +
           fixed_text(band.gain, 2) + " dB Q " + fixed_text(q, 3);
}

// Reads missing, falsy, unconvertible and non-finite values alike as 0.
double settings_number(const JsonValue& settings, std::string_view key) {
    const JsonValue* v = json_member(settings, key);
    if (!json_truthy(v)) return 0.0;
    auto f = finite_float(*v);
    return f ? *f : 0.0;
}

}  // namespace qva
