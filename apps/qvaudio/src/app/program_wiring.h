// Where the program's modules meet start-up and the routes: the one file to
// touch when a module is added or replaced.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "routes.h"

namespace qva {

// What POST /api/open answers when a Control Panel item was not opened.
inline constexpr std::string_view kControlPanelDemoText =
    "En el modo demo no se abre el panel de sonido de Windows.";
inline constexpr std::string_view kControlPanelFailedText = "No se pudo abrir el panel de sonido de Windows.";

class AudioChain;
class Backend;

// The Equalizer APO writer of the program.
std::shared_ptr<AudioChain> program_audio_chain();

// What the cleanup thread "qva-limpieza" runs at start: the former version's
// leftovers and the PDF export's stale profile, of this instance's own data
// folder. Empty in demo mode, which starts no cleanup thread.
std::function<void()> startup_cleanup(const Backend& backend);

// The program's handlers: every slot of RouteHandlers wired to its module.
RouteHandlers program_route_handlers();

// Start-up steps between the Backend and the apply at start: cleanup
// thread (not in demo mode), hotkeys, push-to-talk.
void program_startup_hooks(Backend& backend);

}  // namespace qva
