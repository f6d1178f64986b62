/*
 * Connects the quick controls to the backend: page requests and platform callbacks end in the same
 * functions, which change the shared state under its lock and then tell the page through server
 * events. Registration reads the key texts from the preferences, hands them to the platform with
 * callbacks built here, and stores the answers. Functions that take a Backend lock the state
 * themselves, so callers here release their guard before calling them; platform calls and events
 * also happen with the lock released.
 */
#include "bindings.h"

#include <algorithm>

#include "backend_values.h"
#include "presets.h"
#include "settings_apply.h"
#include "settings_docs.h"
#include "state_view.h"

namespace qva {

namespace {

JsonValue object_or_empty(const JsonValue& v) { return v.is_object() ? v : JsonValue::object(); }

// A value that json_truthy rejects becomes the empty text, which stands for no push-to-talk key.
std::string ptt_key_text(const JsonValue& v) { return json_truthy(v) ? value_str(v) : std::string(); }

} // namespace

JsonValue toggle_ab(Backend& backend, const JsonValue& on) {
    bool flag;
    {
        auto guard = backend.lock_state();
        // The flag is set before the chain is applied because apply_eqapo gets the state and not
        // the flag as an argument.
        guard->ab_bypass = json_truthy(on);
        flag = guard->ab_bypass;
        // With the settings inactive there is nothing to apply: the flag is only stored, and the
        // reply is still a success.
        if (json_truthy(json_get_or_null(guard->state_doc, "active"))) {
            const EqapoApplyResult result = backend.chain().apply_eqapo(backend, *guard);
            if (!result.ok()) {
                JsonValue reply = JsonValue::object();
                reply["ok"] = false;
                reply["msg"] = *result.error;
                // A failed apply leaves the new flag in the state, so the reply reports that
                // value, and no event is sent.
                reply["bypass"] = flag;
                return reply;
            }
        }
    }
    push_server_event(backend, "bypass", {{"on", flag}});
    JsonValue reply = JsonValue::object();
    reply["ok"] = true;
    reply["bypass"] = flag;
    reply["msg"] = flag ? "A/B: escuchando SIN QV Audio" : "A/B: escuchando CON QV Audio";
    return reply;
}

JsonValue ab_post(Backend& backend, const JsonValue& body) { return toggle_ab(backend, json_get_or_null(body, "on")); }

void hotkey_ab_action(const std::weak_ptr<Backend>& weak) {
    with_backend(weak, [](Backend& backend) {
        bool flag;
        {
            // The guard lives only in this block, since toggle_ab takes the lock again.
            auto guard = backend.lock_state();
            flag = guard->ab_bypass;
        }
        toggle_ab(backend, JsonValue(!flag));
    });
}

void hotkey_preset_next_action(const std::weak_ptr<Backend>& weak) {
    with_backend(weak, [](Backend& backend) {
        std::string next;
        std::string name;
        JsonValue ok;
        {
            auto guard = backend.lock_state();
            const std::vector<std::string> list = preset_list(guard->state_doc);
            // An empty list ends the action without a change or an event.
            if (list.empty()) return;
            // The first preset is the fallback when the current one is not a string or is not in
            // the list.
            next = list.front();
            const JsonValue& cur = json_get_or_null(guard->state_doc, "preset");
            if (cur.is_string()) {
                for (std::size_t i = 0; i < list.size(); ++i) {
                    if (list[i] == cur.get_ref<const std::string&>()) {
                        // The remainder wraps the end to the start: in a list of three, index 2
                        // leads to (2 + 1) % 3 = 0.
                        next = list[(i + 1) % list.size()];
                        break;
                    }
                }
            }
            JsonValue patch = JsonValue::object();
            patch["preset"] = next;
            // Goes through apply_settings with a one-member patch, under the same guard that chose
            // the preset, so the choice and the change see one state.
            const JsonValue reply = apply_settings(backend, *guard, patch);
            name = preset_label(JsonValue(next), guard->state_doc);
            ok = json_get_or_null(reply, "ok");
        }
        // Sent whether or not the apply succeeded; "ok" carries the outcome to the page.
        push_server_event(backend, "preset", {{"preset", next}, {"name", name}, {"ok", ok}});
    });
}

void ptt_changed(const std::weak_ptr<Backend>& weak, bool down) {
    with_backend(weak, [down](Backend& backend) { push_server_event(backend, "ptt", {{"down", down}}); });
}

HotkeyCallback make_hotkey_callback(const std::weak_ptr<Backend>& weak, const std::string& action) {
    if (action == "ab") return std::make_shared<const std::function<void()>>([weak] { hotkey_ab_action(weak); });
    // Any action other than "ab" gets the next-preset callback.
    return std::make_shared<const std::function<void()>>([weak] { hotkey_preset_next_action(weak); });
}

PttCallback make_ptt_callback(const std::weak_ptr<Backend>& weak) {
    return std::make_shared<const std::function<void(bool)>>([weak](bool down) { ptt_changed(weak, down); });
}

std::vector<HotkeyRegistration> register_hotkeys(Backend& backend) {
    JsonValue hotkeys;
    {
        auto guard = backend.lock_state();
        // Copied out so the platform calls below can run without the lock.
        hotkeys = object_or_empty(json_get_or_null(guard->prefs_doc, "hotkeys"));
    }
    std::vector<HotkeyRegistration> results;
    for (const char* action : {"preset_next", "ab"}) {
        const JsonValue& key = json_get_or_null(hotkeys, action);
        // A missing or non-string entry is passed on as an empty text instead of being skipped, so
        // each of the two actions always yields one result.
        const std::string text = key.is_string() ? key.get<std::string>() : std::string();
        const HotkeyAnswer answer =
            backend.platform().set_hotkey(action, text, make_hotkey_callback(backend.weak(), action));
        results.push_back({action, answer.ok, answer.message});
    }
    auto guard = backend.lock_state();
    guard->hotkey_results = results;
    return results;
}

void start_input_bindings(Backend& backend) {
    // Takes and releases the lock itself, so the push-to-talk key is read under a guard of its
    // own.
    register_hotkeys(backend);
    std::string key;
    {
        auto guard = backend.lock_state();
        key = ptt_key_text(json_get_or_null(guard->prefs_doc, "ptt"));
    }
    backend.platform().set_ptt_key(key, make_ptt_callback(backend.weak()));
}

namespace {

JsonValue prefs_hotkeys(Backend& backend, const JsonValue& wanted) {
    {
        auto guard = backend.lock_state();
        if (!guard->prefs_doc.is_object()) guard->prefs_doc = JsonValue::object();
        JsonValue hotkeys = object_or_empty(json_get_or_null(guard->prefs_doc, "hotkeys"));
        if (wanted.is_object()) {
            // Members are merged one by one: a request with only "ab" leaves the stored
            // "preset_next" as it was.
            for (auto it = wanted.begin(); it != wanted.end(); ++it) hotkeys[it.key()] = it.value();
        }
        guard->prefs_doc["hotkeys"] = std::move(hotkeys);
    }
    // The merged texts must be in the preferences by now, because register_hotkeys reads them from
    // there.
    const auto results = register_hotkeys(backend);
    std::string failures;
    for (const auto& r : results) {
        if (r.ok) continue;
        if (!failures.empty()) failures += ' ';
        failures += r.msg;
    }
    const bool all_ok = std::all_of(results.begin(), results.end(), [](const auto& r) { return r.ok; });
    // Locked again for saving and for hotkeys_view, which reads the state. The texts are saved
    // even if the platform refused one; "ok" then is false and the message joins the refusals.
    auto guard = backend.lock_state();
    std::string msg = all_ok ? std::string("Atajos guardados.") : failures;
    if (auto err = save_document_reporting(backend.prefs_path(), guard->prefs_doc)) msg = with_save_warning(msg, *err);
    JsonValue reply = JsonValue::object();
    reply["ok"] = all_ok;
    reply["msg"] = msg;
    reply["hotkeys"] = hotkeys_view(*guard);
    return reply;
}

JsonValue prefs_ptt(Backend& backend, const JsonValue& value) {
    const std::string key = ptt_key_text(value);
    // The platform judges the key first; a refused key returns before the preferences are touched
    // or saved.
    const bool accepted = backend.platform().set_ptt_key(key, make_ptt_callback(backend.weak()));
    JsonValue reply = JsonValue::object();
    reply["ok"] = accepted;
    if (!accepted) {
        reply["msg"] = "Esa tecla no se reconoce.";
        return reply;
    }
    std::string msg = json_truthy(value) ? "Tecla para hablar: " + key : std::string("Detección de voz (sin tecla).");
    auto guard = backend.lock_state();
    if (!guard->prefs_doc.is_object()) guard->prefs_doc = JsonValue::object();
    // Clearing the key stores an empty string, whichever falsy value the request held.
    guard->prefs_doc["ptt"] = json_truthy(value) ? value : JsonValue("");
    if (auto err = save_document_reporting(backend.prefs_path(), guard->prefs_doc)) msg = with_save_warning(msg, *err);
    reply["msg"] = msg;
    return reply;
}

JsonValue prefs_party(Backend& backend, const JsonValue& wanted) {
    auto guard = backend.lock_state();
    if (!guard->prefs_doc.is_object()) guard->prefs_doc = JsonValue::object();
    JsonValue party = object_or_empty(json_get_or_null(guard->prefs_doc, "party"));
    if (wanted.is_object()) {
        // Only these members are taken over; others in the request are ignored, and stored ones
        // the request leaves out stay.
        for (const char* key : {"mic", "vad", "out", "vol", "overlay", "name", "mode"}) {
            if (wanted.contains(key)) party[key] = wanted[key];
        }
    }
    guard->prefs_doc["party"] = std::move(party);
    JsonValue reply = JsonValue::object();
    reply["ok"] = true;
    // A failed save keeps "ok" true, since the settings hold in memory. The warning is built on an
    // empty message and its first character cut off; without a failure there is no "msg".
    if (auto err = save_document_reporting(backend.prefs_path(), guard->prefs_doc))
        reply["msg"] = with_save_warning("", *err).substr(1);
    return reply;
}

} // namespace

JsonValue hotkeys_party_post(Backend& backend, const JsonValue& body_in) {
    const JsonValue body = object_or_empty(body_in);
    // The first member found decides: a body with both "hotkeys" and "party" changes only the
    // hotkeys.
    if (body.contains("hotkeys")) return prefs_hotkeys(backend, body["hotkeys"]);
    if (body.contains("ptt")) return prefs_ptt(backend, body["ptt"]);
    if (body.contains("party")) return prefs_party(backend, body["party"]);
    JsonValue reply = JsonValue::object();
    reply["ok"] = false;
    return reply;
}

} // namespace qva
