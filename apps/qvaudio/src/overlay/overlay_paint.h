// One tick of the party overlay: read the settings and the party, decide
// whether the panel shows, lay it out, and paint it only when something
// changed (or every eighth tick). The window side is behind OverlaySurface.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "overlay_layout.h"

namespace qva {

class Backend;

using OverlayProvider = std::shared_ptr<const std::function<JsonValue()>>;

struct OverlayPaintState {
    OverlayRedraw redraw;
    std::shared_ptr<std::atomic<bool>> stop_flag;
    OverlayProvider settings;
    OverlayProvider party;
};

// What the window side has done since it was made: the figures that show
// what a tick costs.
struct OverlayWork {
    std::uint64_t frames = 0;           // frames rendered
    std::uint64_t layered_updates = 0;  // frames pushed to the window
    std::uint64_t text_measures = 0;    // texts measured by the system, not taken from the cache
    std::uint64_t fonts_made = 0;
    std::uint64_t brushes_made = 0;     // brushes and pens
    std::uint64_t bitmaps_made = 0;     // frame bitmaps
};

// The overlay window as the tick sees it (the GDI+ painter on Windows).
class OverlaySurface : public TextMeasurer {
public:
    virtual bool visible() const = 0;
    // Shows or hides the window when the wanted state differs.
    virtual void set_overlay_visible(bool show) = 0;
    // Dots per inch of the window; 0 when unknown.
    virtual unsigned dpi() = 0;
    // The monitor of the foreground window.
    virtual MonitorRect foreground_monitor() = 0;
    // Renders the frame and pushes it to the window; false when no bitmap
    // could be made for it.
    virtual bool present(const OverlayFrame& frame) = 0;
    virtual void bring_to_top() = 0;
    // Frames painted so far.
    virtual std::uint64_t& painted_frames() = 0;
    virtual OverlayWork work() const { return {}; }
};

void overlay_paint(OverlayPaintState& state, OverlaySurface& surface);

// The user's overlay preferences (party -> overlay) when truthy, else {}.
JsonValue overlay_settings_of(Backend& backend);
// The stored party while it is active and reported in the last 15 s, else
// {"active": false, "members": []}.
JsonValue overlay_party_of(Backend& backend);

// Providers over a weak reference: once the Backend is gone they give the
// empty answers above.
OverlayProvider overlay_settings_provider(std::weak_ptr<Backend> weak);
OverlayProvider overlay_party_provider(std::weak_ptr<Backend> weak);

}  // namespace qva
