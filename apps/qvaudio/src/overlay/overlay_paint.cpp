/*
 * Runs one overlay tick from two JSON snapshots, settings and party, fetched through providers
 * that reach the Backend by weak reference. A set stop flag, or no answer from overlay_members,
 * hides the window and ends the tick; otherwise a frame is laid out, presented if OverlayRedraw
 * asks for it, and the window is shown. The Backend readers return copies made under the state
 * lock, so layout and painting never hold it.
 */
#include "overlay_paint.h"

#include "backend.h"
#include "backend_values.h"

namespace qva {

namespace {

constexpr double kPartyReportFreshSeconds = 15.0;

JsonValue inactive_party() {
    JsonValue p = JsonValue::object();
    p["active"] = false;
    p["members"] = JsonValue::array();
    return p;
}

}  // namespace

void overlay_paint(OverlayPaintState& state, OverlaySurface& surface) {
    if (state.stop_flag && state.stop_flag->load()) {
        surface.set_overlay_visible(false);
        return;
    }
    const JsonValue settings = overlay_settings(state.settings ? (*state.settings)() : JsonValue::object());
    const JsonValue party = state.party ? (*state.party)() : inactive_party();
    const std::optional<JsonValue> members = overlay_members(settings, party);
    if (!members) {
        surface.set_overlay_visible(false);
        return;
    }
    const unsigned dpi = surface.dpi();
    // 96 dpi is scale 1, so 144 dpi gives 1.5; an unknown dpi of 0 also gives 1.
    const float scale = dpi == 0 ? 1.0f : static_cast<float>(dpi) / 96.0f;
    const OverlayFrame frame = layout_overlay(settings, party, *members, scale, surface.foreground_monitor(), surface);
    // The count below rises only after a successful present, so a failed one does not advance the
    // topmost schedule.
    if (state.redraw.should_paint(frame.signature, surface.visible()) && surface.present(frame)) {
        std::uint64_t& painted = surface.painted_frames();
        ++painted;
        if (overlay_reassert_topmost(painted, surface.visible())) surface.bring_to_top();
    }
    surface.set_overlay_visible(true);
}

JsonValue overlay_settings_of(Backend& backend) {
    auto guard = backend.lock_state();
    const JsonValue& party = json_get_or_null(guard->prefs_doc, "party");
    if (party.is_object()) {
        auto it = party.find("overlay");
        if (it != party.end() && json_truthy(*it)) return *it;
    }
    return JsonValue::object();
}

JsonValue overlay_party_of(Backend& backend) {
    const double now = backend.now();
    auto guard = backend.lock_state();
    // The limit is exclusive: a report 14.9 s old is still returned, one exactly 15 s old is not.
    if (guard->party_active && now - guard->party_reported_at < kPartyReportFreshSeconds) return guard->party_report;
    return inactive_party();
}

OverlayProvider overlay_settings_provider(std::weak_ptr<Backend> weak) {
    return std::make_shared<const std::function<JsonValue()>>([weak] {
        // This default is what the caller gets when with_backend does not run the callback.
        JsonValue out = JsonValue::object();
        with_backend(weak, [&](Backend& b) { out = overlay_settings_of(b); });
        return out;
    });
}

OverlayProvider overlay_party_provider(std::weak_ptr<Backend> weak) {
    return std::make_shared<const std::function<JsonValue()>>([weak] {
        JsonValue out = inactive_party();
        with_backend(weak, [&](Backend& b) { out = overlay_party_of(b); });
        return out;
    });
}

}  // namespace qva
