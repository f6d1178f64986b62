// The state view: the one object through which the page learns everything it
// shows (GET /api/state, and the replies of the settings actions). Before it
// reads anything it re-applies the configuration when the output device, its
// channel count or its sample rate changed since the last write.
#pragma once

#include <optional>
#include <string>

#include "backend.h"

namespace qva {

inline constexpr const char* kStateVersion = "2.0.83";
// Where the page sends the user to get Equalizer APO.
inline constexpr const char* kEqapoDownloadUrl = "https://sourceforge.net/projects/equalizerapo/files/";

// The 29-member state object. The caller holds the state lock.
JsonValue state_view(Backend& backend, BackendState& state);

// GET /api/state: takes the state lock for the view.
JsonValue state_view_locked(Backend& backend, const JsonValue& body = JsonValue());

// state_view with `ok` and `msg` appended as its last two members.
JsonValue state_reply(Backend& backend, BackendState& state, bool ok, const JsonValue& msg);

// {"preset_next": {key, ok}, "ab": {key, ok}}.
JsonValue hotkeys_view(const BackendState& state);

// The `config` member of the Equalizer APO status: whether config.txt
// includes the program's file, whether the factory example is active, and
// the first 12 other lines.
JsonValue eqapo_config_summary(const std::string& config_txt_text);

// The party service address: QVA_PARTY_URL, config.json's party_url, or
// qa/party_url.txt of the install folder.
JsonValue party_server(const Backend& backend);

} // namespace qva
