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
    if (!autostart_answer_failed(status)) {
        for (auto it = status.begin(); it != status.end(); ++it) reply[it.key()] = it.value();
        const JsonValue& new_msg = json_get_or_null(reply, "msg");
        if (new_msg.is_string() && new_msg.get_ref<const std::string&>().empty() && !step_msg.is_null())
            reply["msg"] = step_msg;
        return reply;
    }
    // The query after the step failed: its "enabled": false is no answer.
    // The step's own outcome stands; the state is known only when the step
    // succeeded (the task is then as asked), and the page is told that it
    // could not be confirmed.
    const bool step_ok = json_get_or_null(reply, "ok") == true;
    const std::string reason = strip_white_space(value_str_or(json_get_or_null(status, "msg"), ""));
    std::string note = reason.empty() ? std::string(kAutostartUnconfirmedText) + "."
                                      : std::string(kAutostartUnconfirmedText) + ": " + reason;
    const std::string said = step_msg.is_string() ? step_msg.get<std::string>() : std::string();
    reply["msg"] = said.empty() ? note : said + " " + note;
    reply["supported"] = true;
    if (step_ok) reply["enabled"] = on;
    else reply.erase("enabled");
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
