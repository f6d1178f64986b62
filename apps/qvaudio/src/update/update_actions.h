// The updater's side of /api/update: the status read, the four actions
// (check, dismiss, install, auto) and the installation thread that downloads
// the package, proves its SHA-256, unpacks it and hands over to the apply step.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "update_state.h"

namespace qva {

JsonValue update_status_get(Backend& backend);
JsonValue handle_update_action(Backend& backend, const JsonValue& body);

// Start-up's check: started when the preference is on, the phase is idle and
// the last check is more than a day old. False when its thread could not start.
bool start_update_check_at_start(Backend& backend);

// Body of the installation thread.
void update_install(UpdateStatePtr state);

// What ends the program after a successful hand-over (start-up sets the quit
// sequence; nothing by default).
void set_update_quit_hook(std::function<void()> quit);

// True when a version text may become part of a file name or command line:
// not empty, only ASCII letters, digits and . _ + -.
bool version_text_safe(std::string_view text);

inline constexpr std::string_view kNotInstallableText =
    "Esta versión no se puede instalar desde la app: descárgala del sitio.";

}  // namespace qva
