/*
 * Derives the settings that apply to the chosen output device from the raw state document. The
 * device id selects an entry under "profiles", and effective_settings lays that entry's
 * calibration points and balance over a copy of the state, leaving the document itself unchanged.
 * The name helpers look an endpoint up in the platform's render list and classify it by marker
 * words.
 */
#include "effective_settings.h"

#include "backend_values.h"
#include "json_value.h"

namespace qva {

std::optional<std::string> chosen_device_id(const JsonValue& state_doc) {
    const JsonValue& d = json_get_or_null(state_doc, "device");
    if (!json_truthy(d)) return std::nullopt;
    return value_str(d);
}

JsonValue current_profile(const JsonValue& state_doc) {
    // Without a chosen device the lookup uses the empty key, so calibration can be stored for that
    // case as well.
    const std::string key = chosen_device_id(state_doc).value_or(std::string());
    const JsonValue& prof = json_get_or_null(json_get_or_null(state_doc, "profiles"), key);
    return prof.is_object() ? prof : JsonValue::object();
}

JsonValue effective_settings(const JsonValue& state_doc) {
    JsonValue out = state_doc.is_object() ? state_doc : JsonValue::object();
    const JsonValue prof = current_profile(state_doc);
    JsonValue points = JsonValue::object();
    const JsonValue& cal = json_get_or_null(prof, "cal_points");
    if (cal.is_object()) {
        for (auto it = cal.begin(); it != cal.end(); ++it) {
            // Keys that are not whole numbers are dropped and the others rewritten in plain
            // decimal form. If two keys parse to the same number, the later one wins.
            if (auto f = value_int(JsonValue(it.key()))) points[std::to_string(*f)] = *it;
        }
    }
    out["cal_points"] = std::move(points);
    // Both fields are overwritten even without a profile, so values of the same name at the top
    // level of the state never show through.
    out["balance"] = prof.contains("balance") ? prof["balance"] : JsonValue(0.0);
    return out;
}

std::string device_display_name(Backend& backend, const JsonValue& state_doc, const JsonValue* id) {
    const JsonValue target = (id && json_truthy(*id)) ? *id : json_get_or_null(state_doc, "device");
    ListAnswer list = backend.platform().device_list("render");
    if (!list.ok() || !list.items.is_array()) return std::string();
    for (const auto& entry : list.items) {
        if (values_equal(json_get_or_null(entry, "id"), target)) return value_str(json_get_or_null(entry, "name"));
    }
    return std::string();
}

namespace {

// Only ASCII letters need lowering: the marker words are ASCII, and no
// other letter lower-cases to one of their letters.
std::string lower_text(std::string s) {
    for (auto& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

} // namespace

bool is_virtual_cable(const JsonValue& name) {
    const std::string text = json_truthy(name) ? lower_text(value_str(name)) : std::string();
    // Vendors are tested first because their endpoint names may also contain a cable word: "Sonar
    // Cable" gives false, "CABLE Output" gives true.
    for (const char* vendor : {"sonar", "nahimic", "steelseries", "razer", "dolby", "dts", "nvidia"}) {
        if (text.find(vendor) != std::string::npos) return false;
    }
    for (const char* cable : {"cable", "vb-audio", "voicemeeter"}) {
        if (text.find(cable) != std::string::npos) return true;
    }
    return false;
}

} // namespace qva
