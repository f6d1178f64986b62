/*
 * Shows and changes the microphone filter kept under "voz" in the state document.
 * voz_settings_post merges the request into the normalized old settings, normalizes again, stores
 * the result and then applies it, because the apply reads the document. If that fails the earlier
 * settings return and nothing is saved; only a successful change reaches the disk. Both the read
 * and the write path answer with voz_state_json, which expects the state lock to be held.
 */
#include "voz_actions.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "backend_values.h"
#include "eqapo_layout.h"
#include "settings_apply.h"
#include "settings_docs.h"
#include "sys.h"
#include "voz_apo.h"
#include "voz_params.h"
#include "voz_settings.h"

namespace qva {

using qvvoz::kVozParamSpecs;

namespace {

// Switches are stored as numbers, with 0.5 and above meaning on. A missing key or a JSON true
// counts as off, as neither is a number.
bool flag_on(const JsonValue& p, const char* key) {
    const JsonValue& v = json_get_or_null(p, key);
    return v.is_number() && v.get<double>() >= 0.5;
}

// Guards the merge of the request's values, so keys outside the parameter table never enter the
// settings.
bool is_param_key(const std::string& key) {
    for (const auto& row : kVozParamSpecs) {
        if (row.key == key) return true;
    }
    return false;
}

} // namespace

// A level of -60 gives open -50 and close -54. The limits keep the same 4 dB between the two: -100
// gives -86 and -90, and 0 gives -8 and -12. Closing below the opening level stops the gate from
// flapping when the signal hovers around one threshold.
std::pair<double, double> gate_from_noise(double n) {
    const double open = std::clamp(std::round(n + 10.0), -86.0, -8.0);
    const double close = std::clamp(std::round(n + 6.0), -90.0, -12.0);
    return {open, close};
}

// Gathers the view afresh on each call from the document and the platform. What can't be
// determined becomes an empty list or null, so the page still gets a complete object when no
// microphone is found or the device list fails.
JsonValue voz_state_json(Backend& backend, BackendState& state) {
    AudioPlatform& pf = backend.platform();
    const JsonValue settings = normalize_voz(json_get_or_null(state.state_doc, "voz"));
    JsonValue out = JsonValue::object();
    out["voz"] = settings;
    const ListAnswer mics = pf.device_list("capture");
    out["mics"] = mics.ok() ? mics.items : JsonValue::array();
    const auto mic = resolve_microphone(pf, settings);
    if (mic) {
        JsonValue m = JsonValue::object();
        m["id"] = mic->first;
        m["name"] = mic->second;
        out["mic"] = std::move(m);
    } else {
        out["mic"] = nullptr;
    }
    const bool installed = pf.eqapo_paths().has_value();
    JsonValue eqapo = JsonValue::object();
    eqapo["installed"] = installed;
    // The diagnosis needs both an installation and a microphone; null means it was not made, which
    // differs from a negative result.
    eqapo["on_mic"] = installed && mic ? pf.eqapo_diagnose(mic->first) : JsonValue();
    out["eqapo"] = std::move(eqapo);
    const std::filesystem::path dll = shipped_plugin(backend.install_dir(), kVozPluginName);
    std::error_code ec;
    // The overload with an error code does not throw; a path that can't be checked counts as
    // absent.
    out["dll"] = std::filesystem::exists(dll, ec);
    const auto dll_err = pf.check_vst_dll(path_utf8(dll));
    out["dll_err"] = dll_err ? JsonValue(*dll_err) : JsonValue();
    out["active"] = json_truthy(json_get_or_null(state.state_doc, "active"));
    JsonValue presets = JsonValue::array();
    for (const auto& row : kVozPresets) {
        JsonValue p = JsonValue::object();
        p["id"] = std::string(row.id);
        p["name"] = std::string(row.label);
        p["desc"] = std::string(row.desc);
        presets.push_back(std::move(p));
    }
    out["presets"] = std::move(presets);
    JsonValue params = JsonValue::array();
    for (const auto& row : kVozParamSpecs) {
        JsonValue p = JsonValue::object();
        p["k"] = std::string(row.key);
        p["lo"] = row.min;
        p["hi"] = row.max;
        p["step"] = row.step;
        params.push_back(std::move(p));
    }
    out["params"] = std::move(params);
    out["summary"] = voz_summary(settings);
    const JsonValue& p = settings["p"];
    // The gate adds 10 ms and the limiter 1.5 ms, so with both on the page shows 11.5; the other
    // filters add nothing to this figure.
    out["latency_ms"] = (flag_on(p, "gate_on") ? 10.0 : 0.0) + (flag_on(p, "lim_on") ? 1.5 : 0.0);
    out["demo"] = pf.is_demo();
    return out;
}

// For callers without the lock. voz_settings_post already holds it and therefore calls
// voz_state_json directly.
JsonValue voz_state_locked(Backend& backend) {
    auto guard = backend.lock_state();
    return voz_state_json(backend, *guard);
}

JsonValue voz_settings_post(Backend& backend, const JsonValue& body_in) {
    const JsonValue body = body_in.is_object() ? body_in : JsonValue::object();
    auto guard = backend.lock_state();
    BackendState& state = *guard;
    if (!state.state_doc.is_object()) state.state_doc = JsonValue::object();
    AudioPlatform& pf = backend.platform();

    const bool had_voz = state.state_doc.contains("voz");
    const JsonValue old = json_get_or_null(state.state_doc, "voz");
    JsonValue cur = normalize_voz(old);
    // Anything but a JSON true switches the filter off, while a request without the key leaves it
    // as it was.
    if (body.contains("on")) cur["on"] = body["on"].is_boolean() && body["on"].get<bool>();
    if (body.contains("dev")) cur["dev"] = body["dev"];

    const JsonValue& noise = json_get_or_null(body, "noise");
    const JsonValue& preset = json_get_or_null(body, "preset");
    const JsonValue& p_in = json_get_or_null(body, "p");
    // One of the three kinds of change is taken per request: a measured noise level wins over a
    // preset, and a preset over single values.
    if (noise.is_number()) {
        const auto [open, close] = gate_from_noise(noise.get<double>());
        JsonValue meas = JsonValue::object();
        meas["open"] = voz_number(open);
        meas["close"] = voz_number(close);
        // The measured thresholds are kept apart from the values in use, so they remain on record
        // beside the "p" values that can be edited later.
        cur["gate_meas"] = std::move(meas);
        cur["p"]["gate_open"] = voz_number(open);
        cur["p"]["gate_close"] = voz_number(close);
        cur["p"]["gate_on"] = voz_number(1);
    } else if (preset.is_string()) {
        cur["preset"] = preset;
        // Drops the old values so that they do not override those of the newly chosen preset when
        // the settings are normalized.
        cur.erase("p");
    } else if (p_in.is_object()) {
        // Starts from the current values, so a request with one changed slider leaves the rest
        // alone. The result no longer matches a named preset and is marked "propio".
        JsonValue p = cur["p"].is_object() ? cur["p"] : JsonValue::object();
        for (auto it = p_in.begin(); it != p_in.end(); ++it) {
            if (is_param_key(it.key())) p[it.key()] = it.value();
        }
        cur["p"] = std::move(p);
        cur["preset"] = "propio";
    }

    JsonValue next = normalize_voz(cur);
    if (next["dev"].is_null()) {
        // Stores the id of the microphone found now when none was chosen; if none is found the
        // device stays null.
        if (auto mic = resolve_microphone(pf, next)) next["dev"] = mic->first;
    }
    const bool old_on = normalize_voz(old)["on"].get<bool>();
    const bool new_on = next["on"].get<bool>();
    state.state_doc["voz"] = next;

    std::optional<std::string> failure;
    // The old switch counts too, since turning the filter off must also take it out of the running
    // configuration. With both off there is nothing to apply and the settings are only saved.
    if (old_on || new_on) {
        // Equalizer APO is still needed when the filter is on or the rest of the sound is active.
        // Only when neither holds is the integration removed altogether.
        if (new_on || json_truthy(json_get_or_null(state.state_doc, "active"))) {
            const EqapoApplyResult result = backend.chain().apply_eqapo(backend, state);
            if (!result.ok()) failure = result.error;
        } else {
            failure = remove_eqapo_integration(backend);
        }
    }
    if (failure) {
        if (had_voz) state.state_doc["voz"] = old;
        else state.state_doc["voz"] = nullptr;
        // Built after the old value is put back, so the page shows the settings that remain in the
        // document and not the refused ones.
        JsonValue reply = voz_state_json(backend, state);
        reply["ok"] = false;
        reply["msg"] = *failure;
        return reply;
    }
    const auto save_err = save_document_reporting(backend.state_path(), state.state_doc);
    JsonValue reply = voz_state_json(backend, state);
    reply["ok"] = true;
    if (save_err) reply["msg"] = with_save_warning("Ajustes del micrófono aplicados.", *save_err);
    return reply;
}

} // namespace qva
