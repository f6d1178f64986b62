/*
 * Spawns the overlay host with a paint callback that owns its state, waits a bounded time for the
 * ready signal, then gives the Backend a link to the stop flag, error text and window slot. A slot
 * still 0 after the wait sets the error text, yet the link is stored and the answer is true.
 */
#include "overlay_start.h"

#include <condition_variable>
#include <mutex>

#include "backend.h"

namespace qva {

namespace {

struct ReadySignal {
    std::mutex mu;
    std::condition_variable cv;
    bool sent = false;
};

}  // namespace

bool start_overlay(Backend& backend, const OverlayHostSpawner& spawn, std::chrono::milliseconds wait) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto error = std::make_shared<OverlayErrorText>();
    auto slot = std::make_shared<std::atomic<std::uintptr_t>>(0);

    // The paint state lives with the callback on the host thread.
    auto state = std::make_shared<OverlayPaintState>();
    state->stop_flag = stop;
    state->settings = overlay_settings_provider(backend.weak());
    state->party = overlay_party_provider(backend.weak());

    // Shared with the callback, so a ready call after the wait has timed out still finds a live
    // object.
    auto ready = std::make_shared<ReadySignal>();
    OverlayHostArgs args;
    args.title = kOverlayTitle;
    args.paint = [state](OverlaySurface& surface) { overlay_paint(*state, surface); };
    args.window_slot = slot;
    args.interval_ms = 60;
    args.ready = [ready] {
        {
            std::lock_guard lock(ready->mu);
            ready->sent = true;
        }
        ready->cv.notify_all();
    };
    const auto deadline = std::chrono::steady_clock::now() + wait;
    if (!spawn(std::move(args))) return false;
    {
        std::unique_lock lock(ready->mu);
        // The predicate covers a signal sent before this wait begins, and spurious wake-ups.
        ready->cv.wait_until(lock, deadline, [&] { return ready->sent; });
    }
    if (slot->load() == 0) {
        std::lock_guard lock(error->mu);
        error->text = kOverlayFailedText;
    }
    backend.set_overlay_link(OverlayLink{stop, error, slot});
    return true;
}

}  // namespace qva
