// Start-up's side of the party overlay: the providers over the Backend, the
// host thread with its paint state, a bounded wait for the window, and the
// OverlayLink that the party handler and the quit sequence reach.
#pragma once

#include <chrono>
#include <functional>

#include "overlay_host.h"

namespace qva {

inline constexpr const char* kOverlayTitle = "QV Audio \xC2\xB7 party";
inline constexpr const char* kOverlayFailedText = "No se pudo crear el overlay.";

using OverlayHostSpawner = std::function<bool(OverlayHostArgs)>;

// Spawns the host, waits until the window exists (at most `wait`), sets the
// error text when it does not, and stores the link in the Backend. False
// when the host thread could not be started.
bool start_overlay(Backend& backend, const OverlayHostSpawner& spawn = spawn_overlay_host,
                   std::chrono::milliseconds wait = std::chrono::seconds(3));

}  // namespace qva
