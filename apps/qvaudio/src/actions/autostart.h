// Start with Windows: the start-up scheduled task "QV Audio". The backend
// reaches it through AutostartOps so tests (and builds without the task
// commands) can put their own answers in place.
#pragma once

#include <functional>

#include "json_value.h"

namespace qva {

// {"ok", "msg"}: creates or replaces the task.
JsonValue autostart_enable();
// {"ok", "msg"}: deletes the task (success when it is gone anyway).
JsonValue autostart_disable();
// {"supported": true, "enabled", "msg"}: whether the task exists.
JsonValue autostart_query();

struct AutostartOps {
    std::function<JsonValue()> enable;
    std::function<JsonValue()> disable;
    std::function<JsonValue()> query;
};

// The three functions above.
AutostartOps system_autostart_ops();

} // namespace qva
