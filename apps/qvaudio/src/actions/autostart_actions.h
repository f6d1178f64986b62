// The start-with-Windows switch of the page.
#pragma once

#include "autostart.h"
#include "backend.h"

namespace qva {

inline constexpr std::string_view kAutostartDemoText =
    "El inicio con Windows no est\xC3\xA1 disponible en el modo demo.";

// POST /api/autostart: {"on"} -> {ok, msg, supported, enabled}. The demo
// has no scheduled task: it answers so and starts no tool.
JsonValue autostart_post(Backend& backend, const JsonValue& body);
JsonValue autostart_post_with(Backend& backend, const JsonValue& body, const AutostartOps& ops);

// GET /api/autostart: the task status, shared between callers that ask at
// the same moment (the demo answers that there is none).
JsonValue autostart_get(Backend& backend);
JsonValue autostart_get_with(Backend& backend, AutostartStatusCache& status);

} // namespace qva
