// This system has no layered windows: the host reports at once, with no
// window, so start-up records that the overlay could not be made.
#include "overlay_host.h"

namespace qva {

bool spawn_overlay_host(OverlayHostArgs args) {
    if (args.ready) args.ready();
    return true;
}

}  // namespace qva
