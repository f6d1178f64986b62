/*
 * Builds the Backend from its start-up parts and guards two replaceable hooks, the overlay link
 * and the autostart listener. Each hook has its own mutex, held only while the hook is swapped or
 * copied, so releasing an old link or calling the listener happens with that mutex free.
 */
#include "backend.h"

namespace qva {

JsonValue BackendState::initial_party_report() {
    JsonValue o = JsonValue::object();
    o["active"] = false;
    o["code"] = "";
    o["members"] = JsonValue::array();
    return o;
}

std::shared_ptr<Backend> Backend::create(BackendInit init) {
    std::shared_ptr<Backend> b(new Backend());
    b->install_dir_ = std::move(init.install_dir);
    b->data_dir_ = std::move(init.data_dir);
    // The paths derive from the member because init.data_dir has already been moved from.
    b->state_path_ = b->data_dir_ / "estado.json";
    b->prefs_path_ = b->data_dir_ / "preferencias.json";
    b->history_path_ = b->data_dir_ / "historial.json";
    b->app_config_ = std::move(init.app_config);
    b->platform_ = std::move(init.platform);
    b->chain_ = std::move(init.chain);
    b->state_.state_doc = std::move(init.documents.state_doc);
    b->state_.prefs_doc = std::move(init.documents.prefs_doc);
    b->state_.history_doc = std::move(init.documents.history_doc);
    return b;
}

void Backend::set_overlay_link(OverlayLink link) {
    std::optional<OverlayLink> old;
    {
        std::lock_guard<std::mutex> lock(overlay_mu_);
        old = std::move(overlay_link_);
        overlay_link_ = std::move(link);
    }
    // The earlier link is released here, outside the lock.
}

std::optional<OverlayLink> Backend::overlay_link() const {
    std::lock_guard<std::mutex> lock(overlay_mu_);
    return overlay_link_;
}

std::optional<OverlayLink> Backend::take_overlay_link() {
    std::lock_guard<std::mutex> lock(overlay_mu_);
    std::optional<OverlayLink> out = std::move(overlay_link_);
    // Moving from an optional leaves it engaged, so without the reset a later overlay_link() would
    // return a moved-from link.
    overlay_link_.reset();
    return out;
}

void Backend::set_autostart_listener(AutostartListener listener) {
    std::lock_guard<std::mutex> lock(listener_mu_);
    autostart_listener_ = std::move(listener);
}

void Backend::notify_autostart_listener() {
    AutostartListener cb;
    {
        std::lock_guard<std::mutex> lock(listener_mu_);
        // Calling a copy outside the lock lets the listener itself call set_autostart_listener
        // without deadlock; a listener replaced meanwhile may still get this one call.
        cb = autostart_listener_;
    }
    if (cb && *cb) (*cb)();
}

} // namespace qva
