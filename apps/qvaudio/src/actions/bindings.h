// Quick controls: the A/B switch (page and hotkey), the preset hotkey, the
// push-to-talk key and POST /api/prefs, which stores the hotkey texts, the
// push-to-talk key and the party settings. Hotkey and push-to-talk callbacks
// run on the platform's threads and hold only a weak Backend reference.
#pragma once

#include <memory>
#include <vector>

#include "backend.h"

namespace qva {

// POST /api/ab (`on` is the body's member, null when absent) and the ab hotkey.
JsonValue toggle_ab(Backend& backend, const JsonValue& on);
// Body form of toggle_ab for routers that pass the whole body.
JsonValue ab_post(Backend& backend, const JsonValue& body);

// The callbacks' bodies; each does nothing once the Backend is gone.
void hotkey_ab_action(const std::weak_ptr<Backend>& weak);
void hotkey_preset_next_action(const std::weak_ptr<Backend>& weak);
void ptt_changed(const std::weak_ptr<Backend>& weak, bool down);

HotkeyCallback make_hotkey_callback(const std::weak_ptr<Backend>& weak, const std::string& action);
PttCallback make_ptt_callback(const std::weak_ptr<Backend>& weak);

// Binds preset_next and ab from the preferences' hotkey texts (outside the
// state lock) and keeps the outcome in the state.
std::vector<HotkeyRegistration> register_hotkeys(Backend& backend);

// At start: the hotkeys, then the push-to-talk key of the preferences.
void start_input_bindings(Backend& backend);

// POST /api/prefs: exactly one of {hotkeys}, {ptt}, {party}, in that order.
JsonValue hotkeys_party_post(Backend& backend, const JsonValue& body);

} // namespace qva
