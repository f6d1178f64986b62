/*
 * Takes the settings back to a stored undo point, or to the initial state for point 0. Under one
 * hold of the state lock it marks the later events as reverted, rebuilds the settings document
 * from the point's stored copy, sends it through the audio chain and then saves both documents.
 * When the chain reports an error, both documents return to the copies taken before the marks were
 * set, and neither is saved.
 */
#include "history_revert.h"

#include "backend_values.h"
#include "eqapo_layout.h"
#include "history.h"
#include "json_file.h"
#include "json_value.h"
#include "settings_apply.h"
#include "settings_docs.h"
#include "state_view.h"

namespace qva {

namespace {

JsonValue failure_reply(const BackendState& state, const JsonValue& msg) {
    JsonValue reply = history_view(state);
    reply["ok"] = false;
    reply["msg"] = msg;
    return reply;
}

// An event without a readable id counts as 0, so the marking loop passes over it for point 0 and
// above.
std::int64_t event_id(const JsonValue& ev) {
    if (!ev.is_object() || !ev.contains("id")) return 0;
    return value_int(ev["id"]).value_or(0);
}

} // namespace

JsonValue history_revert_post(Backend& backend, const JsonValue& body) {
    const JsonValue b = body.is_object() ? body : JsonValue::object();
    std::int64_t point = 0;
    const JsonValue& p = json_get_or_null(b, "point");
    if (json_truthy(p)) point = value_int(p).value_or(0);

    // Read before the state lock is taken; the events marked by one call all carry this same time.
    const double now = backend.now();
    auto guard = backend.lock_state();
    BackendState& state = *guard;
    if (!state.state_doc.is_object()) state.state_doc = JsonValue::object();
    if (!state.history_doc.is_object()) state.history_doc = default_history_document();

    // A revert that does not go through leaves settings and marks as they were.
    const JsonValue state_before = state.state_doc;
    const JsonValue history_before = state.history_doc;

    JsonValue& hist = state.history_doc;
    if (hist.contains("events") && hist["events"].is_array()) {
        for (auto& ev : hist["events"]) {
            // Going back to point 5 marks events 6 and up. An event marked by an earlier revert
            // keeps its first time.
            if (event_id(ev) > point && ev.is_object() && !json_truthy(json_get_or_null(ev, "reverted")))
                ev["reverted"] = json_float(now);
        }
    }

    std::string msg;
    if (point != 0) {
        // This is a copy, and `found` points into it. The title is still read through `found`
        // after the apply, so the copy has to live until the end of this branch.
        const JsonValue events = json_get_or_null(hist, "events");
        const JsonValue* found = nullptr;
        if (events.is_array()) {
            for (const auto& ev : events) {
                if (ev.is_object() && ev.contains("id") && value_int(ev["id"]) == point) {
                    found = &ev;
                    break;
                }
            }
        }
        if (!found) {
            // The marks just set stay (the next save of the history writes them).
            return failure_reply(state, "Ese punto ya no existe.");
        }
        const JsonValue& stored = json_get_or_null(*found, "state");
        JsonValue restored = stored.is_object() ? stored : JsonValue::object();

        const JsonValue& stored_presets = json_get_or_null(restored, "user_presets");
        // Stored presets come first and the current ones are laid over them: a preset deleted
        // since the point comes back, while one added or edited since keeps its present form.
        JsonValue presets = stored_presets.is_object() ? stored_presets : JsonValue::object();
        const JsonValue& current_presets = json_get_or_null(state.state_doc, "user_presets");
        if (current_presets.is_object()) {
            for (auto it = current_presets.begin(); it != current_presets.end(); ++it) presets[it.key()] = *it;
        }
        restored["user_presets"] = std::move(presets);
        // A revert does not undo `voz`: its current value is carried over, and if there is none
        // now, the stored one is dropped too.
        if (state.state_doc.contains("voz")) restored["voz"] = state.state_doc["voz"];
        else restored.erase("voz");

        state.state_doc = std::move(restored);
        // The stored copy may hold an earlier form of the document, such as gains without the
        // `eq_abs` mark, so it is converted before the chain reads it.
        normalize_state_document(state.state_doc);
        state.state_doc["active"] = true;

        EqapoApplyResult r = backend.chain().apply_eqapo(backend, state);
        if (!r.ok()) {
            state.state_doc = state_before;
            state.history_doc = history_before;
            return failure_reply(state, *r.error);
        }
        msg = "Listo: volviste a «" + value_str(json_get_or_null(*found, "title")) + "».";
    } else {
        (void)remove_eqapo_integration(backend);
        state.state_doc["active"] = false;
        if (state.state_doc.contains("voz") && state.state_doc["voz"].is_object()) state.state_doc["voz"]["on"] = false;
        msg = "Listo: tu audio quedó como estaba antes de QV Audio (estado inicial).";
    }

    const auto state_err = save_document_reporting(backend.state_path(), state.state_doc);
    const auto hist_err = save_document_reporting(backend.history_path(), state.history_doc);
    // The reply has room for one warning; when both saves fail, the error of the settings document
    // is the one shown.
    if (state_err) msg = with_save_warning(msg, *state_err);
    else if (hist_err) msg = with_save_warning(msg, *hist_err);
    return state_reply(backend, state, true, msg);
}

} // namespace qva
