// Stand-in for the task commands until the application shell provides them.
// It creates no task, so it must not claim one was made: enabling answers a
// failure in the shell's own failure form, and the query and the removal
// answer what is true (there is no task).
#include "autostart.h"

namespace qva {

namespace {
JsonValue step_reply(bool ok, const char* msg) {
    JsonValue r = JsonValue::object();
    r["ok"] = ok;
    r["msg"] = msg;
    return r;
}
} // namespace

JsonValue autostart_enable() {
    return step_reply(false, "No se pudo crear la tarea: el inicio con Windows aún no está disponible en esta versión.");
}

JsonValue autostart_disable() {
    // Nothing was ever created, so the task is not there: that counts as done.
    return step_reply(true, "QV Audio ya no se abrirá al iniciar Windows.");
}

JsonValue autostart_query() {
    JsonValue r = JsonValue::object();
    r["supported"] = true;
    r["enabled"] = false;
    r["msg"] = "";
    return r;
}

AutostartOps system_autostart_ops() { return {autostart_enable, autostart_disable, autostart_query}; }

} // namespace qva
