// Stand-in for the task commands until the application shell provides them:
// it keeps the switch in memory and answers with the shell's texts, so the
// page's switch works in every build.
#include <atomic>

#include "autostart.h"

namespace qva {

namespace {
std::atomic<bool> g_enabled{false};

JsonValue step_reply(bool ok, const char* msg) {
    JsonValue r = JsonValue::object();
    r["ok"] = ok;
    r["msg"] = msg;
    return r;
}
} // namespace

JsonValue autostart_enable() {
    g_enabled = true;
    return step_reply(true, "QV Audio se abrirá en la bandeja al iniciar Windows y aplicará tu preset.");
}

JsonValue autostart_disable() {
    g_enabled = false;
    return step_reply(true, "QV Audio ya no se abrirá al iniciar Windows.");
}

JsonValue autostart_query() {
    JsonValue r = JsonValue::object();
    r["supported"] = true;
    r["enabled"] = g_enabled.load();
    r["msg"] = "";
    return r;
}

AutostartOps system_autostart_ops() { return {autostart_enable, autostart_disable, autostart_query}; }

} // namespace qva
