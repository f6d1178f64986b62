// The party state that the page reports for the overlay.
#pragma once

#include "backend.h"

namespace qva {

inline constexpr std::size_t kPartyCodeChars = 6;
inline constexpr std::size_t kPartyMaxMembers = 8;
inline constexpr std::size_t kPartyNameChars = 20;

// The report as stored: {"active", "code", "members": [{name, talk, me, host, muted}]}.
JsonValue normalize_party_report(const JsonValue& body);

// POST /api/party/state: {"ok": true, "overlay_err": text}.
JsonValue party_state_post(Backend& backend, const JsonValue& body);

} // namespace qva
