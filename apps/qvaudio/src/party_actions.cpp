/*
 * Turns request bodies of loose shape into fixed replies for three small features. A party report
 * is normalized and stored in the Backend under its state lock, stamped with the Backend's clock
 * so that readers can judge its age. The Equalizer APO and autostart handlers pass their work to
 * the platform and to the given operations, and answer with what those return.
 */
#include "party_actions.h"

#include "actions_text.h"
#include "backend_values.h"
#include "state_view.h"

namespace qva {

namespace {

// An entry that is not an object becomes a member named "?" with its flags false instead of being
// dropped, so it still takes one of the places.
JsonValue member_of(const JsonValue& item) {
    JsonValue m = JsonValue::object();
    if (!item.is_object()) {
        m["name"] = "?";
        for (const char* key : {"talk", "me", "host", "muted"}) m[key] = false;
        return m;
    }
    m["name"] = utf8_prefix(value_str_or(json_get_or_null(item, "name"), "?"), kPartyNameChars);
    for (const char* key : {"talk", "me", "host", "muted"}) m[key] = json_truthy(json_get_or_null(item, key));
    return m;
}

} // namespace

JsonValue normalize_party_report(const JsonValue& body_in) {
    const JsonValue body = body_in.is_object() ? body_in : JsonValue::object();
    const bool active = json_truthy(json_get_or_null(body, "active"));
    JsonValue members = JsonValue::array();
    const JsonValue& list = json_get_or_null(body, "members");
    // An inactive report gets an empty member list whatever the body holds, though its code is
    // still kept.
    if (active && list.is_array()) {
        for (const auto& item : list) {
            // Counts stored members: of 10 entries the first 8 stay and the last 2 are dropped.
            if (members.size() >= kPartyMaxMembers) break;
            members.push_back(member_of(item));
        }
    }
    const JsonValue& code = json_get_or_null(body, "code");
    JsonValue report = JsonValue::object();
    report["active"] = active;
    report["code"] = json_truthy(code) ? utf8_prefix(value_str(code), kPartyCodeChars) : std::string();
    report["members"] = std::move(members);
    return report;
}

JsonValue party_state_post(Backend& backend, const JsonValue& body) {
    const double now = backend.now();
    {
        // Normalizing before taking the lock keeps the locked part down to three assignments. The
        // active flag must be read before the report is moved away.
        JsonValue report = normalize_party_report(body);
        auto guard = backend.lock_state();
        guard->party_active = report["active"].get<bool>();
        guard->party_reported_at = now;
        guard->party_report = std::move(report);
    }
    std::string overlay_err;
    // The state lock is already released here, so it is never held together with the error text's
    // own mutex.
    if (auto link = backend.overlay_link(); link && link->error_text) {
        std::lock_guard<std::mutex> lock(link->error_text->mu);
        overlay_err = link->error_text->text;
    }
    JsonValue reply = JsonValue::object();
    reply["ok"] = true;
    reply["overlay_err"] = overlay_err;
    return reply;
}

JsonValue eqapo_post(Backend& backend, const JsonValue& body) {
    const JsonValue& action_v = json_get_or_null(body, "action");
    // An action that is missing or not a string becomes empty text, which matches neither branch
    // and ends in the plain refusal.
    const std::string action = action_v.is_string() ? action_v.get<std::string>() : std::string();
    AudioPlatform& pf = backend.platform();
    const std::optional<JsonValue> paths = pf.eqapo_paths();
    JsonValue reply = JsonValue::object();
    if (action == "download") {
        pf.shell_open(kEqapoDownloadUrl);
        reply["ok"] = true;
        reply["msg"] = "Se abrió la página oficial de Equalizer APO. Instálalo y marca tus audífonos.";
        return reply;
    }
    // Without known paths the reply is only ok false; a selector that fails to open adds a
    // message.
    if (action == "selector" && paths && json_truthy(*paths)) {
        const bool ok = pf.open_eqapo_selector(*paths);
        reply["ok"] = ok;
        reply["msg"] = ok ? "Marca tus audífonos en la lista y acepta. Windows pedirá reiniciar."
                          : "No encontré el selector de dispositivos de Equalizer APO.";
        return reply;
    }
    reply["ok"] = false;
    return reply;
}

JsonValue autostart_post_with(Backend& backend, const JsonValue& body, const AutostartOps& ops) {
    const bool on = json_truthy(json_get_or_null(body, "on"));
    const JsonValue result = on ? ops.enable() : ops.disable();
    // Runs after the switch attempt whether or not it succeeded.
    backend.notify_autostart_listener();
    const JsonValue status = ops.query();
    JsonValue reply = result.is_object() ? result : JsonValue::object();
    // The query answers an empty message whenever it could run; the enable
    // or disable step's message (a failure's reason above all) is kept then.
    const JsonValue step_msg = json_get_or_null(reply, "msg");
    if (status.is_object()) {
        // The queried status overwrites the step's keys of the same name. With step message "A", a
        // queried "" ends as "A", while a queried "B" stays "B".
        for (auto it = status.begin(); it != status.end(); ++it) reply[it.key()] = it.value();
    }
    const JsonValue& new_msg = json_get_or_null(reply, "msg");
    if (new_msg.is_string() && new_msg.get_ref<const std::string&>().empty() && !step_msg.is_null())
        reply["msg"] = step_msg;
    return reply;
}

JsonValue autostart_post(Backend& backend, const JsonValue& body) {
    return autostart_post_with(backend, body, system_autostart_ops());
}

JsonValue autostart_get(Backend&) { return autostart_query(); }

} // namespace qva
