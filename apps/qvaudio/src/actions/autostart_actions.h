// The start-with-Windows switch of the page.
#pragma once

#include "autostart.h"
#include "backend.h"

namespace qva {

// POST /api/autostart: {"on"} -> {ok, msg, supported, enabled}.
JsonValue autostart_post(Backend& backend, const JsonValue& body);
JsonValue autostart_post_with(Backend& backend, const JsonValue& body, const AutostartOps& ops);

// GET /api/autostart: the task status.
JsonValue autostart_get(Backend& backend);

} // namespace qva
