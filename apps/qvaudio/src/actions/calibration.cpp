/*
 * Turns a page's hearing-calibration results into the device's stored profile and computes curves
 * for previews. Saving runs in one order under the caller's state lock: check the device and the
 * points, write the profile, apply it to the audio chain, save the document, then record a history
 * point. A balance change takes the same path by rebuilding a full request from the current
 * profile. A preview works on a copy of the settings and stores nothing.
 */
#include "calibration.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "backend_values.h"
#include "effective_settings.h"
#include "eq.h"
#include "history.h"
#include "settings_apply.h"
#include "settings_docs.h"
#include "state_view.h"

namespace qva {

namespace {

// Both comparisons are false for NaN, so NaN passes through instead of turning into a limit.
double clamp_keep_nan(double v, double lo, double hi) { return v > hi ? hi : (v < lo ? lo : v); }

// One decimal, correctly rounded, with "+" unless the text starts with "-".
std::string signed_one_decimal(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    std::string s(buf, res.ptr);
    // The sign comes from the text, not the value: 2.5 gives "+2.5", while -0.04 gives "-0.0" and
    // gets no plus.
    if (s.empty() || s[0] != '-') s.insert(s.begin(), '+');
    return s;
}

JsonValue body_or_empty(const JsonValue& body) { return body.is_object() ? body : JsonValue::object(); }

} // namespace

JsonValue clean_calibration_points(const JsonValue& points, bool clamp, bool* too_many) {
    JsonValue out = JsonValue::object();
    if (too_many) *too_many = false;
    if (!points.is_object()) return out;
    for (auto it = points.begin(); it != points.end(); ++it) {
        // Keys are frequencies written as text; one that is not a finite number drops its point
        // without an error.
        const auto freq = value_float(JsonValue(it.key()));
        if (!freq || !std::isfinite(*freq)) continue;
        const std::string key = std::to_string(saturate_to_i64(*freq));
        // The limit counts distinct whole-number keys. A frequency already present may still be
        // overwritten when the object is full, so of two points with the same key the later one
        // wins.
        if (out.size() >= kMaxCalibrationPoints && !out.contains(key)) {
            if (too_many) *too_many = true;
            // Goes on instead of stopping, so later points for known keys still count; a caller
            // that passes no too_many just loses the surplus.
            continue;
        }
        // A gain that cannot be read as a number counts as 0 dB.
        double gain = value_float(it.value()).value_or(0.0);
        if (clamp) gain = clamp_keep_nan(gain, -9.0, 9.0);
        out[key] = json_float(gain);
    }
    return out;
}

std::vector<std::string> calibration_detail_lines(const JsonValue& cal_points, const JsonValue& balance) {
    std::vector<std::pair<std::int64_t, double>> pts;
    if (cal_points.is_object()) {
        for (auto it = cal_points.begin(); it != cal_points.end(); ++it) {
            const std::int64_t f = value_int(JsonValue(it.key())).value_or(0);
            pts.emplace_back(f, it.value().is_number() ? it.value().get<double>() : 0.0);
        }
    }
    // Sorts by number, because as text "1000" would come before "63". Equal frequencies keep their
    // order in the document.
    std::stable_sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> lines;
    for (const auto& [f, g] : pts) {
        // Gains under half a decibel are left out: {"1000": 3, "63": -0.5, "250": 0.4} gives "63
        // Hz: -0.5 dB" and "1000 Hz: +3.0 dB".
        if (std::fabs(g) >= 0.5) lines.push_back(std::to_string(f) + " Hz: " + signed_one_decimal(g) + " dB");
    }
    if (json_truthy(balance))
        lines.push_back("Balance: " + signed_one_decimal(value_float(balance).value_or(0.0)) + " dB");
    return lines;
}

// Expects the state lock to be held by the caller, as calibration_post and balance_post do; it
// takes none itself.
JsonValue save_calibration(Backend& backend, BackendState& state, const JsonValue& request_in) {
    const JsonValue request = body_or_empty(request_in);
    if (!state.state_doc.is_object()) state.state_doc = JsonValue::object();
    JsonValue& doc = state.state_doc;
    const auto device = chosen_device_id(doc);
    if (!device) {
        JsonValue reply = JsonValue::object();
        reply["ok"] = false;
        reply["msg"] = "Primero elige tus audífonos.";
        return reply;
    }
    bool too_many = false;
    // Checked before the profile is created or changed, so a request over the limit leaves the
    // existing calibration whole.
    const JsonValue points = clean_calibration_points(json_get_or_null(request, "points"), true, &too_many);
    if (too_many) {
        JsonValue reply = JsonValue::object();
        reply["ok"] = false;
        reply["msg"] = "Demasiados puntos de calibración: un perfil admite como máximo " +
                       std::to_string(kMaxCalibrationPoints) + ". No se guardó nada.";
        return reply;
    }
    const double now = backend.now();
    const std::string display = device_display_name(backend, doc);

    if (!json_get_or_null(doc, "profiles").is_object()) doc["profiles"] = JsonValue::object();
    JsonValue& profiles = doc["profiles"];
    // Anything stored here that is not an object is replaced by an empty profile; an existing one
    // is updated in place and keeps members not written below.
    if (!json_get_or_null(profiles, *device).is_object()) profiles[*device] = JsonValue::object();
    JsonValue& profile = profiles[*device];

    const JsonValue& req_hp = json_get_or_null(request, "hp_type");
    // The stored type stays when the request names none. These values are copies, settled before
    // the first write to the profile they may come from.
    const JsonValue hp_type = json_truthy(req_hp) ? req_hp : json_get_or_null(profile, "hp_type");
    const JsonValue& req_mode = json_get_or_null(request, "mode");
    const JsonValue cal_mode = json_truthy(req_mode) ? req_mode : JsonValue("rapido");
    const JsonValue& req_name = json_get_or_null(request, "name");
    const JsonValue& old_name = json_get_or_null(profile, "name");
    // The order is the request's name, the profile's earlier name, then the device's display name.
    const JsonValue name = json_truthy(req_name) ? req_name : json_truthy(old_name) ? old_name : JsonValue(display);

    profile["cal_points"] = points;
    profile["hp_type"] = hp_type;
    profile["cal_mode"] = cal_mode;
    profile["cal_time"] = json_float(now);
    profile["name"] = name;
    // Without "balance" in the request the stored balance stays; an unreadable one becomes 0, and
    // 14 is limited to 10.
    if (request.contains("balance")) {
        const double b = value_float(request["balance"]).value_or(0.0);
        profile["balance"] = json_float(clamp_keep_nan(b, -10.0, 10.0));
    }
    // A copy, so the history title and details describe what was stored here, whatever the later
    // steps do to the document.
    const JsonValue stored = profile;
    doc["active"] = true;

    const EqapoApplyResult result = backend.chain().apply_eqapo(backend, state);
    // A failed apply returns before the save and the history point; the reply still carries the
    // state view, with "ok" and "msg" replaced.
    if (!result.ok()) {
        JsonValue reply = state_view(backend, state);
        reply["ok"] = false;
        reply["msg"] = *result.error;
        return reply;
    }
    std::string msg = "Perfil guardado: tus audífonos ya suenan «planos» para ti.";
    // A failed save only adds a warning: the profile is already in use, so the reply stays a
    // success and the history point is still recorded.
    if (auto err = save_document_reporting(backend.state_path(), state.state_doc)) msg = with_save_warning(msg, *err);

    const JsonValue& mode = json_get_or_null(stored, "cal_mode");
    const bool quick = mode.is_string() && mode.get_ref<const std::string&>() == "rapido";
    const std::string title =
        std::string("Calibración ") + (quick ? "rápida" : "precisa") + ": " + value_str(json_get_or_null(stored, "name"));
    record_history_point(backend, state, JsonValue(title),
                         calibration_detail_lines(stored["cal_points"], json_get_or_null(stored, "balance")));

    JsonValue reply = state_view(backend, state);
    reply["ok"] = true;
    reply["msg"] = msg;
    return reply;
}

JsonValue calibration_post(Backend& backend, const JsonValue& body) {
    auto guard = backend.lock_state();
    return save_calibration(backend, *guard, body);
}

JsonValue balance_post(Backend& backend, const JsonValue& body) {
    auto guard = backend.lock_state();
    const JsonValue profile = current_profile(guard->state_doc);
    const JsonValue& points = json_get_or_null(profile, "cal_points");
    JsonValue request = JsonValue::object();
    // The existing points are sent along because save_calibration replaces "cal_points" as a
    // whole; without them a balance change would erase the calibration.
    request["points"] = json_truthy(points) ? points : JsonValue::object();
    const JsonValue* balance = json_member(body, "balance");
    request["balance"] = balance ? *balance : json_int(0);
    // A null mode falls back to "rapido" in save_calibration. No name is sent, so the profile's
    // own name is kept.
    request["mode"] = json_get_or_null(profile, "cal_mode");
    request["hp_type"] = json_get_or_null(profile, "hp_type");
    return save_calibration(backend, *guard, request);
}

JsonValue preview_post(Backend& backend, const JsonValue& body_in) {
    const JsonValue body = body_or_empty(body_in);
    JsonValue settings;
    {
        auto guard = backend.lock_state();
        // Taken as a value, so the lock is free while the curve is computed.
        settings = effective_settings(guard->state_doc);
    }
    for (const char* key : {"preset", "intensity", "custom_eq"}) {
        if (body.contains(key)) settings[key] = body[key];
    }
    // Replaces the stored points entirely and leaves gains unclamped, so a gain of 12 is previewed
    // as 12 although saving would limit it to 9.
    if (body.contains("points")) settings["cal_points"] = clean_calibration_points(body["points"], false);
    const EqCurve curve = eq_curve(settings);
    JsonValue reply = JsonValue::object();
    reply["curve"] = eq_curve_json(curve);
    // The preamp is derived from the same curve that the reply shows, so the two belong together.
    reply["preamp"] = json_float(compute_preamp(curve));
    return reply;
}

} // namespace qva
