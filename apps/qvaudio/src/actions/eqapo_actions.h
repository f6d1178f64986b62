// The Equalizer APO shortcuts of the page: its download page and its device
// selector.
#pragma once

#include "backend.h"

namespace qva {

// POST /api/eqapo: {"action": "download" | "selector"}.
JsonValue eqapo_post(Backend& backend, const JsonValue& body);

} // namespace qva
