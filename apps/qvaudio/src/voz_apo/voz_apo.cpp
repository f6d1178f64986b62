/*
 * Picks the capture device for the microphone filters and turns the stored settings into Equalizer
 * APO configuration lines. The settings object carries the chosen endpoint id under "dev" and the
 * filter values under "p". voz_apo_section takes its heading from voz_summary and its plug-in
 * parameters from the kVozParamSpecs table, while resolve_microphone stands apart and asks the
 * platform for the device list on each call.
 */
#include "voz_apo.h"

#include <charconv>
#include <cmath>

#include "backend_values.h"
#include "effective_settings.h"
#include "voz_params.h"

namespace qva {

using qvvoz::kVozParamSpecs;

std::optional<std::pair<std::string, std::string>> resolve_microphone(AudioPlatform& platform,
                                                                      const JsonValue& voz_settings) {
    const ListAnswer answer = platform.device_list("capture");
    const JsonValue& list = answer.items;
    if (!answer.ok() || !list.is_array()) return std::nullopt;

    const JsonValue& dev = json_get_or_null(voz_settings, "dev");
    // An id match returns before the virtual cable test below, so a stored choice stands even when
    // it is a cable.
    if (dev.is_string()) {
        for (const auto& entry : list) {
            const JsonValue& id = json_get_or_null(entry, "id");
            if (entry.is_object() && id.is_string() && id.get_ref<const std::string&>() == dev.get_ref<const std::string&>())
                return std::make_pair(dev.get<std::string>(), value_str(json_get_or_null(entry, "name")));
        }
    }
    auto pick = [&](bool need_default) -> std::optional<std::pair<std::string, std::string>> {
        for (const auto& entry : list) {
            if (need_default && !json_truthy(json_get_or_null(entry, "default"))) continue;
            const JsonValue& name = json_get_or_null(entry, "name");
            // Both passes skip cables, so a list holding nothing else gives no microphone at all.
            if (is_virtual_cable(name)) continue;
            return std::make_pair(value_str(json_get_or_null(entry, "id")), value_str(name));
        }
        return std::nullopt;
    };
    if (auto m = pick(true)) return m;
    return pick(false);
}

std::string voz_number_text(double v, bool plus) {
    if (!std::isfinite(v)) return float_repr(v);
    // Plain notation can be long: 5e-324 takes 326 characters and the largest double 309 digits,
    // so 400 bytes hold any finite value.
    char buf[400];
    // Without a precision, to_chars gives the shortest text that reads back
    // as the same double, here forced to plain notation.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, res.ptr);
    if (plus && v > 0) s.insert(s.begin(), '+');
    return s;
}

namespace {

// A flag or value of `p`; missing or non-numeric entries read as 0.
double p_value(const JsonValue& p, std::string_view key) {
    const JsonValue& v = json_get_or_null(p, key);
    return v.is_number() ? v.get<double>() : 0.0;
}

bool block_on(const JsonValue& p, std::string_view key) { return p_value(p, key) >= 0.5; }

} // namespace

std::string voz_summary(const JsonValue& voz_settings) {
    const JsonValue& p = json_get_or_null(voz_settings, "p");
    std::vector<std::string> pieces;
    if (block_on(p, "gate_on"))
        pieces.push_back("compuerta " + voz_number_text(p_value(p, "gate_open")) + "/" +
                         voz_number_text(p_value(p, "gate_close")) + " dB");
    // Gain has no on/off flag; a value of 0, stored or missing, leaves it out of the summary.
    if (const double gain = p_value(p, "gain"); gain != 0)
        pieces.push_back("ganancia " + voz_number_text(gain, true) + " dB");
    if (block_on(p, "eq_on")) pieces.push_back("ecualizador");
    if (block_on(p, "comp_on")) pieces.push_back("compresor " + voz_number_text(p_value(p, "comp_ratio")) + ":1");
    if (block_on(p, "lim_on")) pieces.push_back("limitador " + voz_number_text(p_value(p, "lim_thr")) + " dB");
    if (pieces.empty()) return "sin filtros";
    std::string out;
    for (const auto& piece : pieces) {
        if (!out.empty()) out += " \u00b7 ";
        out += piece;
    }
    return out;
}

std::vector<std::string> voz_apo_section(const JsonValue& voz_settings, const std::string& device_text,
                                         const std::string& plugin_path,
                                         const std::optional<std::string>& extra_line) {
    std::vector<std::string> lines;
    lines.push_back("# --- QV Voz \u00b7 filtros del micr\u00f3fono: " + voz_summary(voz_settings) + " ---");
    lines.push_back("Device: " + device_text);
    lines.push_back("Stage: capture");
    lines.push_back("Channel: all");
    const JsonValue& p = json_get_or_null(voz_settings, "p");
    std::string plugin = "VSTPlugin: Library \"" + plugin_path + "\"";
    for (const auto& row : kVozParamSpecs) {
        // Maps the value's own range onto 0..1: with min -80 and max 0, -45 gives 35 / 80 =
        // 0.4375. The range must not be empty, as its width is the divisor. A missing key counts
        // as 0 and is mapped like any other value, so it need not come out as 0.
        double x = (p_value(p, row.key) - row.min) / (row.max - row.min);
        x = x < 0 ? 0 : (x > 1 ? 1 : x);
        x = std::round(x * 10000.0) / 10000.0;  // halves away from zero
        plugin += ' ';
        plugin += row.name;
        plugin += ' ';
        plugin += float_repr(x);
    }
    lines.push_back(std::move(plugin));
    // A Stage line governs the lines after it, so whatever follows the extra line falls under
    // post-mix rather than capture.
    if (extra_line) {
        lines.push_back(*extra_line);
        lines.push_back("Stage: post-mix");
    }
    return lines;
}

} // namespace qva
