// The start-with-Windows switch of the page.
#pragma once

#include "autostart.h"
#include "backend.h"

namespace qva {

inline constexpr std::string_view kAutostartDemoText =
    "El inicio con Windows no est\xC3\xA1 disponible en el modo demo.";

inline constexpr std::string_view kAutostartUnconfirmedText =
    "No se pudo confirmar el estado del inicio con Windows";

// POST /api/autostart: {"on"} -> {ok, msg, supported, enabled}. The demo
// has no scheduled task: it answers so and starts no tool. When the query
// after the switch fails, the switch's "ok" and message stand with a note
// that the state could not be confirmed, and "enabled" is given only when
// the switch succeeded (the task is then as asked).
JsonValue autostart_post(Backend& backend, const JsonValue& body);
JsonValue autostart_post_with(Backend& backend, const JsonValue& body, const AutostartOps& ops);

// GET /api/autostart: the task status, shared between callers that ask at
// the same moment (the demo answers that there is none).
JsonValue autostart_get(Backend& backend);
JsonValue autostart_get_with(Backend& backend, AutostartStatusCache& status);

} // namespace qva
