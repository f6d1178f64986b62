// Undo history: every settings change that reached Equalizer APO leaves a
// point holding a copy of the whole settings state, with a title and change
// lines for the page's history panel.
#pragma once

#include <string>
#include <vector>

#include "backend.h"

namespace qva {

inline constexpr std::size_t kHistoryCapacity = 150;

// Appends a point (the current StateDocument) and saves historial.json.
// Called with the state lock held. Returns whether the save succeeded.
bool record_history_point(Backend& backend, BackendState& state, const JsonValue& title,
                          const std::vector<std::string>& detail);

// {events (newest first, without state), initial, current}. Lock held.
JsonValue history_view(const BackendState& state);

// GET /api/history.
JsonValue history_get(Backend& backend, const JsonValue& body = JsonValue());

} // namespace qva
