/*
 * Takes a patch of settings, brings the whole set into its stored form, sends it to Equalizer APO
 * and records what changed. apply_settings first snapshots the keys in kApplyKeys, copies in the
 * patch, normalises, and only then calls the audio chain. Success leads to a save, an undo point
 * when one is due, and a reply; failure puts the snapshot back. The caller's state lock covers the
 * whole run.
 */
#include "settings_apply.h"

#include <cmath>
#include <string>

#include "backend_values.h"
#include "change_texts.h"
#include "eq.h"
#include "history.h"
#include "json_value.h"
#include "presets.h"
#include "settings_docs.h"
#include "state_view.h"

namespace qva {

namespace {

// Clamped and rounded; a not-a-number passes the clamp, is not rounded and
// is stored as null. Infinities end at the bounds.
JsonValue clamped(double x, double lo, double hi, int digits) {
    if (std::isnan(x)) return JsonValue();
    if (x > hi) x = hi;
    if (x < lo) x = lo;
    return json_float(round_decimals(x, digits));
}

// Both comparisons are false for a not-a-number, so it comes out unchanged and the caller has to
// deal with it.
double clamp_keep_nan(double x, double lo, double hi) {
    if (x > hi) return hi;
    if (x < lo) return lo;
    return x;
}

// An empty or null curve stays an empty object, meaning no curve of its own. Any other value is
// written out with every band of custom_eq_frequencies: a missing or unreadable band becomes 0.0,
// a gain of 15 becomes 12.0, and keys outside that list are dropped.
JsonValue normalized_curve(const JsonValue& current) {
    JsonValue curve = JsonValue::object();
    if (!json_truthy(current)) return curve;
    for (int f : custom_eq_frequencies) {
        const std::string key = std::to_string(f);
        double g = 0.0;
        const JsonValue& member = json_get_or_null(current, key);
        if (current.is_object() && json_truthy(member)) g = value_float(member).value_or(0.0);
        curve[key] = clamped(g, -12.0, 12.0, 1);
    }
    return curve;
}

// Builds the object afresh, so members other than `steps` and `floor` do not survive. A missing or
// unreadable value takes 0.7 or 0.5, and a `steps` of 1.4 ends at 1.0.
JsonValue normalized_dyn(const JsonValue& current) {
    const JsonValue src = current.is_object() ? current : JsonValue::object();
    JsonValue dyn = JsonValue::object();
    const double steps = value_float(json_get_or_null(src, "steps")).value_or(0.7);
    const double floor = value_float(json_get_or_null(src, "floor")).value_or(0.5);
    dyn["steps"] = clamped(steps, 0.0, 1.0, 2);
    dyn["floor"] = clamped(floor, 0.0, 1.0, 2);
    return dyn;
}

} // namespace

// A user preset keeps its curve inside its own entry, a built-in one under its id in `preset_eq`.
// A missing curve gives an empty object, the same form normalized_curve uses for no curve.
JsonValue preset_eq_curve(const JsonValue& state_doc, const JsonValue& preset) {
    const std::string id = value_str(preset);
    const JsonValue* curve = nullptr;
    if (is_user_preset_id(preset)) {
        const JsonValue& entry = json_get_or_null(json_get_or_null(state_doc, "user_presets"), id);
        curve = &json_get_or_null(entry, "eq");
    } else {
        curve = &json_get_or_null(json_get_or_null(state_doc, "preset_eq"), id);
    }
    return curve->is_object() ? *curve : JsonValue::object();
}

// Order matters here: the preset is settled first, because the curve, the intensity and the place
// where the curve is stored all depend on its id.
void normalize_settings_patch(JsonValue& s, const JsonValue& patch, const JsonValue& previous_preset) {
    if (s["preset"].is_string()) {
        if (auto id = legacy_profile_preset(s["preset"].get_ref<const std::string&>())) s["preset"] = *id;
    }
    if (!preset_exists(s["preset"], s)) s["preset"] = "equilibrado";
    const JsonValue preset = s["preset"];
    const std::string id = value_str(preset);
    const bool user = is_user_preset_id(preset);

    // Switching preset loads that preset's stored curve, unless the patch brings a curve itself.
    // Without this step the curve of the preset just left would be stored under the new one
    // further down.
    if (!values_equal(preset, previous_preset) && !patch.contains("custom_eq")) {
        s["custom_eq"] = preset_eq_curve(s, preset);
        const JsonValue& entry = json_get_or_null(json_get_or_null(s, "user_presets"), id);
        // A user preset also brings its own intensity, or 100 when its entry has no readable one.
        // An intensity named in the patch wins over both.
        if (json_truthy(entry) && !patch.contains("intensity")) {
            std::int64_t intensity = 100;
            if (auto v = value_int(json_get_or_null(entry, "intensity")); v && entry.contains("intensity"))
                intensity = *v;
            s["intensity"] = json_int(intensity);
        }
    }

    s["dyn"] = normalized_dyn(json_get_or_null(s, "dyn"));
    s["dyn_on"] = s.contains("dyn_on") ? json_truthy(s["dyn_on"]) : true;

    {
        const double x = clamp_keep_nan(value_float(json_get_or_null(s, "cal_amount")).value_or(60.0), 0.0, 100.0);
        // The fraction is cut off, so 72.9 is stored as 72. A not-a-number must be caught before
        // the cast, since converting it to an integer is undefined behaviour.
        s["cal_amount"] = json_int(std::isnan(x) ? 0 : static_cast<std::int64_t>(x));
    }
    {
        const JsonValue& r = json_get_or_null(s, "sp_route");
        const bool ok = r.is_string() && (r.get_ref<const std::string&>() == "windows" ||
                                          r.get_ref<const std::string&>() == "direct");
        if (!ok) s["sp_route"] = "direct";
    }
    {
        std::int64_t v = 100;
        // A request for 180 is stored as 150; a missing or unreadable value becomes 100.
        if (auto i = value_int(json_get_or_null(s, "intensity"))) v = std::clamp<std::int64_t>(*i, 0, 150);
        s["intensity"] = json_int(v);
    }

    JsonValue curve = normalized_curve(json_get_or_null(s, "custom_eq"));
    s["custom_eq"] = curve;
    if (user) {
        if (!s.contains("user_presets")) s["user_presets"] = JsonValue::object();
        JsonValue& ups = s["user_presets"];
        if (ups.is_object() && ups.contains(id) && ups[id].is_object()) {
            ups[id]["eq"] = curve;
            // The preset's own intensity changes only when the patch names one. Loading a preset
            // or editing its curve leaves it alone.
            if (patch.contains("intensity")) ups[id]["intensity"] = s["intensity"];
        }
    } else {
        if (!s.contains("preset_eq")) s["preset_eq"] = JsonValue::object();
        JsonValue& pe = s["preset_eq"];
        if (pe.is_object()) {
            // An empty curve removes the entry instead of storing an empty object, so `preset_eq`
            // gains no members for presets without a curve.
            if (!curve.empty()) pe[id] = curve;
            else pe.erase(id);
        }
    }

    {
        const JsonValue& v = json_get_or_null(s, "virt_fb");
        // The test is for null, not for truth, so a stored 0 stays 0.0 and does not turn into the
        // 1.0 used for a missing value.
        const double x = v.is_null() ? 1.0 : value_float(v).value_or(1.0);
        s["virt_fb"] = clamped(x, 0.0, 2.0, 2);
    }
    {
        const JsonValue& v = json_get_or_null(s, "gain_db");
        const double x = json_truthy(v) ? value_float(v).value_or(0.0) : 0.0;
        s["gain_db"] = clamped(x, 0.0, 24.0, 1);
    }
}

std::string with_save_warning(const std::string& msg, const std::string& save_error) {
    return msg + " (no se pudo guardar: " + save_error + ")";
}

// Members of the patch outside kApplyKeys are never copied into the state; `force_point` and `msg`
// only steer this function.
JsonValue apply_settings(Backend& backend, BackendState& state, const JsonValue& patch_in) {
    const JsonValue patch = patch_in.is_object() ? patch_in : JsonValue::object();
    if (!state.state_doc.is_object()) state.state_doc = JsonValue::object();
    JsonValue& s = state.state_doc;

    SettingsSnapshot snapshot;
    std::vector<bool> was_present;
    for (auto key : kApplyKeys) {
        // A missing key is noted as null, so `was_present` is needed to tell it from a key that
        // really holds null.
        snapshot.emplace_back(std::string(key), json_get_or_null(s, key));
        was_present.push_back(s.contains(std::string(key)));
    }
    for (auto key : kApplyKeys) {
        auto it = patch.find(std::string(key));
        if (it != patch.end()) s[std::string(key)] = *it;
    }
    // `preset` is the first entry of kApplyKeys, so the front of the snapshot is the preset from
    // before the patch. Reordering that array would break this.
    normalize_settings_patch(s, patch, snapshot.front().second);
    s["active"] = true;

    EqapoApplyResult result = backend.chain().apply_eqapo(backend, state);
    if (!result.ok()) {
        // An absent key stays absent, so a later save cannot store a value
        // that was never applied.
        for (std::size_t i = 0; i < snapshot.size(); ++i) {
            if (was_present[i]) state.state_doc[snapshot[i].first] = snapshot[i].second;
            else state.state_doc.erase(snapshot[i].first);
        }
        JsonValue reply = state_view(backend, state);
        reply["ok"] = false;
        reply["msg"] = *result.error;
        return reply;
    }

    // The sound has already changed by now, so a failed save undoes nothing and only adds a
    // warning to the message.
    std::optional<std::string> save_error = save_document_reporting(backend.state_path(), state.state_doc);
    std::vector<std::string> changed;
    for (const auto& [key, before] : snapshot) {
        // Compares stored forms, not the request: asking for 180 when the intensity is already 150
        // is clamped to 150 and counts as no change.
        if (!values_equal(before, json_get_or_null(state.state_doc, key))) changed.push_back(key);
    }
    const bool example_off = !result.disabled_lines.empty();
    // A point is also recorded without a changed key when the apply disabled lines or the patch
    // asks for one with `force_point`. It copies the state document, so it has to come after
    // normalising and applying.
    if (!changed.empty() || example_off || json_truthy(json_get_or_null(patch, "force_point"))) {
        JsonValue title = change_title(patch, changed, backend, state);
        auto lines = change_detail_lines(changed, snapshot, backend, state, example_off);
        record_history_point(backend, state, title, lines);
    }

    JsonValue reply = state_view(backend, state);
    reply["ok"] = true;
    const JsonValue& msg = json_get_or_null(patch, "msg");
    JsonValue out_msg = json_truthy(msg) ? msg : JsonValue("Aplicado.");
    if (save_error) out_msg = with_save_warning(value_str(out_msg), *save_error);
    reply["msg"] = std::move(out_msg);
    return reply;
}

// Takes the lock that apply_settings expects to be held. A body that is not an object acts as an
// empty patch, which still normalises and applies the current settings.
JsonValue apply_post(Backend& backend, const JsonValue& body) {
    const JsonValue patch = body.is_object() ? body : JsonValue::object();
    auto guard = backend.lock_state();
    return apply_settings(backend, *guard, patch);
}

} // namespace qva
