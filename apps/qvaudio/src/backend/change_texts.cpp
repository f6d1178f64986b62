/*
 * Turns a settings change into the Spanish words of its undo point: a title and one old-to-new
 * line for each changed key. Both read the new values from the state document, so the change must
 * already be stored there, while the old values come from the snapshot. setting_label words a
 * single value for the detail lines; the title has its own phrases but shares the preset, device
 * and head name lookups. The caller holds the state lock throughout, also while a device name is
 * fetched from the platform.
 */
#include "change_texts.h"

#include <algorithm>
#include <array>

#include "backend_values.h"
#include "effective_settings.h"
#include "json_value.h"
#include "presets.h"
#include "room.h"
#include "spatial_tables.h"

namespace qva {

namespace {

// The array size is written out, so it has to change together with the entries. A key without an
// entry gets an empty label.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kLabels{{
    {"preset", "Preset"},
    {"intensity", "Intensidad"},
    {"gain_db", "Volumen extra (dB)"},
    {"custom_eq", "Mi ecualizador"},
    {"virt_fb", "Contraste adelante/atrás"},
    {"spatial_on", "QV Spatial"},
    {"hrir_head", "Cabeza"},
    {"hrir_layout", "Ángulos"},
    {"hrir_room", "Sala"},
    {"sp_route", "Modo"},
    {"dyn_on", "QV Dynamics"},
    {"dyn", "Dinámica"},
    {"cal_amount", "Fuerza de la calibración (%)"},
    {"device", "Dispositivo"},
}};

bool is_text(const JsonValue& v, std::string_view s) {
    return v.is_string() && v.get_ref<const std::string&>() == s;
}

std::string head_name(const JsonValue& v) {
    if (!v.is_string()) return std::string();
    const HrirHead* h = find_hrir_head(v.get_ref<const std::string&>());
    return h ? std::string(h->name) : std::string();
}

// The dynamics percentage: whole number, ties to even, saturated.
std::string percent(const JsonValue& dyn, const char* key) {
    double x = 0.0;
    // The contains test keeps a missing key at 0 whatever value_float answers for null. A stored
    // 0.35 becomes "35".
    if (auto f = value_float(json_get_or_null(dyn, key)); f && dyn.contains(key)) x = *f;
    return std::to_string(saturate_to_i64(round_decimals(x * 100.0, 0)));
}

std::string eq_bands_text(const JsonValue& eq) {
    // A value that is not an object reads the same as an equalizer without bands.
    if (!eq.is_object() || eq.empty()) return "plano";
    struct Band {
        std::int64_t freq;
        std::string key;
        const JsonValue* value;
    };
    std::vector<Band> bands;
    for (auto it = eq.begin(); it != eq.end(); ++it) {
        // A key that is not a whole number gets frequency 0 but keeps its own text for display.
        // The value pointer refers into eq, which outlives the list.
        bands.push_back({value_int(JsonValue(it.key())).value_or(0), it.key(), &*it});
    }
    // Sorting by number matters because text order would put "1000" before "125". Keys with equal
    // frequencies keep the order of the object.
    std::stable_sort(bands.begin(), bands.end(), [](const Band& a, const Band& b) { return a.freq < b.freq; });
    std::string out;
    for (const auto& b : bands) {
        if (!out.empty()) out += ' ';
        // Up to 999 the key is printed as stored; from 1000 on it is shortened, so 16000 becomes
        // "16k".
        out += b.freq <= 999 ? b.key : std::to_string(b.freq / 1000) + "k";
        out += ' ';
        out += format_float(value_float(*b.value).value_or(0.0), true);
    }
    return out;
}

} // namespace

std::string_view change_label(std::string_view key) {
    for (const auto& [k, label] : kLabels) {
        if (k == key) return label;
    }
    return {};
}

bool text_in_list(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// The rows are tried from top to bottom and the first key found in changed decides, whatever the
// order of changed itself. A change of both preset and gain_db is therefore titled by its preset.
// Moving a row changes which setting names a combined change.
JsonValue change_title(const JsonValue& patch, const std::vector<std::string>& changed, Backend& backend,
                       BackendState& state) {
    const JsonValue& title = json_get_or_null(patch, "title");
    // Returned as the JSON value it is, without conversion to text.
    if (json_truthy(title)) return title;
    const JsonValue& s = state.state_doc;
    auto has = [&](std::string_view key) { return text_in_list(changed, key); };
    if (has("preset")) return "Preset: " + preset_label(json_get_or_null(s, "preset"), s);
    if (has("device")) return "Dispositivo: " + device_display_name(backend, s);
    if (has("spatial_on"))
        return std::string("QV Spatial ") + (json_truthy(json_get_or_null(s, "spatial_on")) ? "activado" : "apagado");
    if (has("sp_route"))
        return std::string("Audio 3D: ") +
               (is_text(json_get_or_null(s, "sp_route"), "windows") ? "3D de Windows" : "QV Spatial en 7.1");
    if (has("dyn") || has("dyn_on")) {
        // A state without dyn_on counts as switched on. When it is off, a change to dyn alone is
        // also titled "apagado".
        const bool on = !s.contains("dyn_on") || json_truthy(s["dyn_on"]);
        return std::string("QV Dynamics ") + (on ? "ajustado" : "apagado");
    }
    if (has("hrir_head")) return "QV Spatial: cabeza " + head_name(json_get_or_null(s, "hrir_head"));
    if (has("hrir_room")) {
        // The catalogue has to stay in this local for the whole block, since entry points into it.
        const JsonValue cat = room_catalogue();
        const JsonValue& room = json_get_or_null(s, "hrir_room");
        const JsonValue* entry = nullptr;
        if (room.is_string()) {
            const JsonValue& e = json_get_or_null(cat, room.get_ref<const std::string&>());
            if (json_truthy(e)) entry = &e;
        }
        // An unknown or non-text room falls back to the "seca" entry; if that is absent too, the
        // title ends after the colon with an empty name.
        if (!entry && cat.is_object() && cat.contains("seca")) entry = &cat["seca"];
        std::string name;
        if (entry && entry->is_object() && entry->contains("name")) name = value_str((*entry)["name"]);
        return "QV Spatial: " + name;
    }
    if (has("hrir_layout") || has("virt_fb")) return "QV Spatial";
    if (has("intensity")) return "Intensidad: " + value_str(json_get_or_null(s, "intensity")) + " %";
    if (has("custom_eq")) return "Ecualizador personalizado";
    if (has("gain_db"))
        return "Volumen extra: +" + format_float(value_float(json_get_or_null(s, "gain_db")).value_or(0.0)) + " dB";
    // Reached when no row matched, for example with an empty changed list.
    return "QV Audio activado";
}

std::vector<std::string> change_detail_lines(const std::vector<std::string>& changed, const SettingsSnapshot& snapshot,
                                             Backend& backend, BackendState& state, bool example_switched_off) {
    // Static, so before has a valid target even for a key the snapshot does not contain; such a
    // key is worded as a null old value.
    static const JsonValue null_value;
    std::vector<std::string> lines;
    for (const auto& key : changed) {
        const JsonValue* before = &null_value;
        for (const auto& [k, v] : snapshot) {
            if (k == key) before = &v;
        }
        std::string line(change_label(key));
        line += ": ";
        line += setting_label(backend, state, key, *before);
        line += " → ";
        // Same wording function as for the old value, so the two sides of the arrow can be
        // compared directly.
        line += setting_label(backend, state, key, json_get_or_null(state.state_doc, key));
        lines.push_back(std::move(line));
    }
    if (example_switched_off) lines.emplace_back("Se desactivó el ejemplo de fábrica de Equalizer APO");
    return lines;
}

// Keys with their own wording come first, and what they leave over falls through to the general
// rules at the end: booleans as "activado" or "apagado", the rest through value_str. A dyn value
// that is not an object takes that path too.
std::string setting_label(Backend& backend, BackendState& state, std::string_view key, const JsonValue& value) {
    if (key == "dyn" && value.is_object())
        return "pasos " + percent(value, "steps") + " % · otros pisos " + percent(value, "floor") + " %";
    if (key == "preset") return json_truthy(value) ? preset_label(value, state.state_doc) : "—";
    if (key == "device") {
        std::string name = device_display_name(backend, state.state_doc, &value);
        // The name is empty when the device list fails or lacks the id, for instance for a device
        // since removed.
        return name.empty() ? "—" : name;
    }
    // Every value other than the text "windows", null included, reads as the 7.1 route.
    if (key == "sp_route") return is_text(value, "windows") ? "3D de Windows" : "QV Spatial (7.1)";
    if (key == "custom_eq") return eq_bands_text(value);
    if (key == "hrir_head") {
        std::string name = head_name(value);
        // An unknown head shows its raw value here, whereas the title leaves the name empty.
        return name.empty() ? value_str(value) : name;
    }
    if (key == "hrir_room") {
        if (value.is_string()) {
            const JsonValue cat = room_catalogue();
            const JsonValue& entry = json_get_or_null(cat, value.get_ref<const std::string&>());
            // No fallback to "seca" here: a room missing from the catalogue shows its stored
            // value, so the line still tells which one was set.
            if (entry.is_object() && entry.contains("name")) return value_str(entry["name"]);
        }
        return value_str(value);
    }
    if (key == "hrir_layout") {
        if (value.is_string()) {
            if (const SpeakerLayout* l = find_speaker_layout(value.get_ref<const std::string&>()))
                return std::string(l->label);
        }
        return value_str(value);
    }
    if (value.is_boolean()) return value.get<bool>() ? "activado" : "apagado";
    return value_str(value);
}

} // namespace qva
