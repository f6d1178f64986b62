// The window that carries the party overlay: a layered, top-most,
// click-through popup that never takes the focus, run by a thread of its own
// that calls a paint callback from a timer. It knows nothing of parties.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "overlay_paint.h"

namespace qva {

// Asks the host to paint at once, outside the timer (any thread may post it).
inline constexpr unsigned kOverlayPaintNowMessage = 0x8000 + 7;

struct OverlayHostArgs {
    std::string title;
    std::function<void(OverlaySurface&)> paint;
    // Receives the window handle once the window exists; stays 0 otherwise.
    std::shared_ptr<std::atomic<std::uintptr_t>> window_slot;
    unsigned interval_ms = 60;
    // Called once, when the window exists or making it failed.
    std::function<void()> ready;
};

// Starts the host thread; false when the thread could not be started.
bool spawn_overlay_host(OverlayHostArgs args);

}  // namespace qva
