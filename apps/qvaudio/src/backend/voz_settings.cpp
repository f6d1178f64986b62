/*
 * Turns any JSON value into a complete microphone-filter object whose numbers are all in range.
 * normalize_voz chooses a preset row, lays the user's own values over it when the preset is
 * "propio", brings each one onto its range and step, and then fits in the measured gate levels.
 * The preset rows, kVozParamSpecs and the vp indices share one parameter order, and the code
 * depends on that. Nothing is stored between calls.
 */
#include "voz_settings.h"

#include <cmath>

#include "backend_values.h"

namespace qva {

using qvvoz::kVozParamCount;
using qvvoz::kVozParamSpecs;

// The first row must stay "comms", because voz_preset_row falls back on row 0. The numbers are
// matched by position alone: a new parameter needs its value at the same place in each row, and a
// row that is too short is filled with zeros without an error.
const std::array<VozPreset, kVozPresetCount> kVozPresets{{
    {"comms", "Voz clara para comms",
     "Compuerta para el ruido de fondo, corte de graves, un poco de brillo, compresión 6:1 con +10 dB (tu voz "
     "más fuerte y pareja) y limitador. El punto de partida recomendado.",
     {1, -45, -50, 2, 400, 300, 0, 1, 100, -2, 0, 3, 1, 6, -32, 1, 80, 10, 1, -3, 60}},
    {"grito", "Gritos controlados",
     "Como «Voz clara» pero con compresión fuerte: cuando te emocionas y gritas, no revientas los oídos de tu "
     "equipo.",
     {1, -45, -50, 2, 400, 300, 0, 1, 100, -2, 0, 3, 1, 8, -34, 1, 120, 10, 1, -4, 80}},
    {"natural", "Natural",
     "Sin compuerta: tu voz como suena, solo con corte de graves, compresión suave y limitador.",
     {0, -45, -50, 2, 400, 300, 0, 1, 80, 0, 0, 0, 1, 3, -24, 6, 60, 4, 1, -3, 60}},
    {"limitador", "Solo limitador", "Nada cambia salvo el tope: tu micrófono nunca satura.",
     {0, -45, -50, 2, 400, 300, 0, 0, 0, 0, 0, 0, 0, 6, -32, 1, 80, 0, 1, -3, 60}},
}};

const VozPreset& voz_preset_row(std::string_view id) {
    for (const auto& row : kVozPresets) {
        if (row.id == id) return row;
    }
    return kVozPresets[0];
}

JsonValue voz_number(double v) {
    if (!std::isfinite(v)) return JsonValue();
    // The size limit also keeps the cast inside the integer's range.
    if (v == std::trunc(v) && std::fabs(v) < 1e9) return json_int(static_cast<std::int64_t>(v));
    return JsonValue(v);
}

namespace {

// Nearest integer, halves away from zero.
double nearest(double v) { return std::round(v); }

double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The step of the row must not be zero, as the value is divided by it.
double normalise_param(double v, const qvvoz::VozParamSpec& row) {
    // Caught first because NaN fails both comparisons in clamp and would come out unchanged.
    if (!std::isfinite(v)) return row.min;
    v = clamp(v, row.min, row.max);
    v = nearest(v / row.step) * row.step;
    // Snapping can leave the range when a limit is no multiple of the step: with 0 to 10 in steps
    // of 4, 10 becomes 2.5 steps, rounds to 3 and gives 12, which is brought back to 10.
    v = clamp(v, row.min, row.max);
    // Removes the residue of binary fractions, such as 0.30000000000000004 from 3 * 0.1.
    return nearest(v * 1000.0) / 1000.0;
}

double raw_param(const JsonValue& v, const qvvoz::VozParamSpec& row) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    return row.min;
}

bool is_voz_preset_id(const std::string& s) {
    // The user's own set has no row in the table, so it is accepted by name.
    if (s == "propio") return true;
    for (const auto& row : kVozPresets) {
        if (row.id == s) return true;
    }
    return false;
}

} // namespace

JsonValue normalize_voz(const JsonValue& input) {
    const JsonValue in = input.is_object() ? input : JsonValue::object();
    JsonValue out = JsonValue::object();
    const JsonValue& on = json_get_or_null(in, "on");
    out["on"] = on.is_boolean() && on.get<bool>();
    const JsonValue& dev = json_get_or_null(in, "dev");
    if (dev.is_string() && !dev.get_ref<const std::string&>().empty()) out["dev"] = dev;
    else out["dev"] = nullptr;
    const JsonValue& pr = json_get_or_null(in, "preset");
    std::string preset = "comms";
    if (pr.is_string() && is_voz_preset_id(pr.get_ref<const std::string&>())) preset = pr.get<std::string>();
    out["preset"] = preset;

    const VozPreset& base = voz_preset_row(preset);
    const JsonValue& p_in = json_get_or_null(in, "p");
    // For a built-in preset the stored p is ignored, so values left from an earlier choice cannot
    // alter it.
    const bool own = preset == "propio" && p_in.is_object();
    std::array<double, kVozParamCount> vals{};
    for (std::size_t i = 0; i < kVozParamCount; ++i) {
        const auto& row = kVozParamSpecs[i];
        double raw = base.values[i];
        if (own) {
            // A key that is absent keeps the "comms" value from base.
            auto it = p_in.find(std::string(row.key));
            if (it != p_in.end()) raw = raw_param(*it, row);
        }
        vals[i] = normalise_param(raw, row);
    }

    JsonValue meas;
    const JsonValue& gm = json_get_or_null(in, "gate_meas");
    const JsonValue& mo = json_get_or_null(gm, "open");
    const JsonValue& mc = json_get_or_null(gm, "close");
    if (gm.is_object() && mo.is_number() && mc.is_number() && std::isfinite(mo.get<double>()) &&
        std::isfinite(mc.get<double>())) {
        // Limited to -96..0 and rounded to whole numbers, halves away from zero: -45.5 becomes
        // -46.
        const double open = nearest(clamp(mo.get<double>(), -96, 0));
        const double close = nearest(clamp(mc.get<double>(), -96, 0));
        meas = JsonValue::object();
        meas["open"] = voz_number(open);
        meas["close"] = voz_number(close);
        // A measurement replaces the gate levels of the built-in presets only; the user's own
        // levels stay, and gate_meas is still reported.
        if (preset != "propio") {
            vals[qvvoz::vp::GateOpen] = open;
            vals[qvvoz::vp::GateClos] = close;
        }
    }
    // The closing level may not lie above the opening one: open -50 with close -45 gives -50 for
    // both. This comes last so that it covers measured levels too.
    if (vals[qvvoz::vp::GateOpen] < vals[qvvoz::vp::GateClos]) vals[qvvoz::vp::GateClos] = vals[qvvoz::vp::GateOpen];

    JsonValue p = JsonValue::object();
    for (std::size_t i = 0; i < kVozParamCount; ++i) p[std::string(kVozParamSpecs[i].key)] = voz_number(vals[i]);
    out["p"] = std::move(p);
    out["gate_meas"] = std::move(meas);
    return out;
}

} // namespace qva
