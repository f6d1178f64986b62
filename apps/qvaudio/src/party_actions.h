// Small handlers beside the settings actions: the party state that the page
// reports for the overlay, the Equalizer APO shortcuts (download page,
// device selector) and the start-with-Windows switch.
#pragma once

#include "autostart.h"
#include "backend.h"

namespace qva {

inline constexpr std::size_t kPartyCodeChars = 6;
inline constexpr std::size_t kPartyMaxMembers = 8;
inline constexpr std::size_t kPartyNameChars = 20;

// The report as stored: {"active", "code", "members": [{name, talk, me, host, muted}]}.
JsonValue normalize_party_report(const JsonValue& body);

// POST /api/party/state: {"ok": true, "overlay_err": text}.
JsonValue party_state_post(Backend& backend, const JsonValue& body);

// POST /api/eqapo: {"action": "download" | "selector"}.
JsonValue eqapo_post(Backend& backend, const JsonValue& body);

// POST /api/autostart: {"on"} -> {ok, msg, supported, enabled}.
JsonValue autostart_post(Backend& backend, const JsonValue& body);
JsonValue autostart_post_with(Backend& backend, const JsonValue& body, const AutostartOps& ops);

// GET /api/autostart: the task status.
JsonValue autostart_get(Backend& backend);

} // namespace qva
