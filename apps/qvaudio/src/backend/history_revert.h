// Going back to a stored undo point, or to the state before the program
// touched the sound at all (point 0).
#pragma once

#include "backend.h"

namespace qva {

// POST /api/history/revert, body key `point` (0 or absent: the initial state).
JsonValue history_revert_post(Backend& backend, const JsonValue& body);

} // namespace qva
