// Where the program's modules meet start-up and the routes: the one file to
// touch when a module is added or replaced.
#pragma once

#include <memory>

#include "routes.h"

namespace qva {

class AudioChain;
class Backend;

// The Equalizer APO writer of the program.
std::shared_ptr<AudioChain> program_audio_chain();

// Start-up steps between the Backend and the apply at start: cleanup
// thread (not in demo mode), hotkeys, push-to-talk.
void program_startup_hooks(Backend& backend);

}  // namespace qva
