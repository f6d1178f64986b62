#include "autostart_actions.h"

#include "backend_values.h"

namespace qva {

namespace {

JsonValue demo_reply(bool with_ok) {
    JsonValue r = JsonValue::object();
    if (with_ok) r["ok"] = false;
    r["supported"] = false;
    r["enabled"] = false;
    r["msg"] = std::string(kAutostartDemoText);
    return r;
}

}  // namespace

JsonValue autostart_post_with(Backend& backend, const JsonValue& body, const AutostartOps& ops) {
    if (backend.platform().is_demo()) return demo_reply(true);
    const bool on = json_truthy(json_get_or_null(body, "on"));
    const JsonValue result = on ? ops.enable() : ops.disable();
    backend.notify_autostart_listener();
    const JsonValue status = ops.query();
    JsonValue reply = result.is_object() ? result : JsonValue::object();
    // The query answers an empty message whenever it could run; the enable
    // or disable step's message (a failure's reason above all) is kept then.
    const JsonValue step_msg = json_get_or_null(reply, "msg");
    if (status.is_object()) {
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

JsonValue autostart_get_with(Backend& backend, AutostartStatusCache& status) {
    if (backend.platform().is_demo()) return demo_reply(false);
    return status.get();
}

JsonValue autostart_get(Backend& backend) { return autostart_get_with(backend, shared_autostart_status()); }

} // namespace qva
