/*
 * Keeps the list of undo points in the history document and builds the view of it that is handed
 * out. Recording appends an event with a full copy of the settings state, trims the list and saves
 * it; viewing copies out the events without those states and works out which one is current.
 * Events are stored oldest first and shown newest first. Both sides expect the state lock to be
 * held, which history_get takes itself.
 */
#include "history.h"

#include <limits>

#include "json_file.h"
#include "json_value.h"
#include "backend_values.h"
#include "settings_docs.h"

namespace qva {

namespace {

// Numbers the events 1, 2, ... in list order and answers the id after them.
std::int64_t renumber_events(JsonValue& hist) {
    std::int64_t k = 0;
    if (hist.contains("events") && hist["events"].is_array()) {
        for (auto& ev : hist["events"]) {
            if (ev.is_object()) ev["id"] = json_int(++k);
        }
    }
    return k + 1;
}

} // namespace

bool record_history_point(Backend& backend, BackendState& state, const JsonValue& title,
                          const std::vector<std::string>& detail) {
    const double now = backend.now();
    // A copy, so later edits to the settings do not reach the recorded event.
    JsonValue snapshot = state.state_doc;
    JsonValue& hist = state.history_doc;
    if (!hist.is_object()) hist = default_history_document();

    // Set once: later points find it present and keep the time of the first one.
    if (!hist.contains("initial") || !json_truthy(hist["initial"])) {
        JsonValue initial = JsonValue::object();
        initial["time"] = json_float(now);
        hist["initial"] = std::move(initial);
    }
    std::int64_t id = 1;
    if (hist.contains("next")) {
        if (auto n = value_int(hist["next"])) id = *n;
    }
    // A hand-edited "next" at the top of the range leaves no id after this
    // one: the ids start again from 1 in list order, so they stay unique.
    if (id == std::numeric_limits<std::int64_t>::max()) id = renumber_events(hist);
    JsonValue ev = JsonValue::object();
    ev["id"] = json_int(id);
    ev["time"] = json_float(now);
    ev["title"] = title;
    JsonValue lines = JsonValue::array();
    for (const auto& line : detail) lines.push_back(line);
    ev["detail"] = std::move(lines);
    ev["state"] = std::move(snapshot);
    hist["next"] = json_int(id + 1);
    if (!hist.contains("events") || !hist["events"].is_array()) hist["events"] = JsonValue::array();
    JsonValue& events = hist["events"];
    events.push_back(std::move(ev));
    if (events.size() > kHistoryCapacity) {
        // New events go to the end, so cutting at the front drops the oldest. "next" is not
        // lowered, so their ids are not handed out again.
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(events.size() - kHistoryCapacity));
    }
    // On a failed save the event still stays in memory; only the return value tells.
    return save_document(backend.history_path(), hist);
}

namespace {

bool undone(const JsonValue& ev) {
    if (!ev.is_object()) return false;
    auto it = ev.find("reverted");
    return it != ev.end() && json_truthy(*it);
}

} // namespace

JsonValue history_view(const BackendState& state) {
    const JsonValue& hist = state.history_doc;
    JsonValue out = JsonValue::object();
    JsonValue list = JsonValue::array();
    JsonValue current;  // null until a not-undone event is seen
    bool have_current = false;
    if (hist.is_object()) {
        auto evs = hist.find("events");
        if (evs != hist.end() && evs->is_array()) {
            for (const auto& ev : *evs) {
                if (!undone(ev)) {
                    have_current = true;
                    // The loop runs on to the end so that the last match, the newest event not
                    // undone, wins: with ids 1, 2, 3 and 3 reverted, current is 2.
                    current = ev.is_object() ? json_get_or_null(ev, "id") : JsonValue();
                }
            }
            for (auto it = evs->rbegin(); it != evs->rend(); ++it) {
                JsonValue item = JsonValue::object();
                // The "state" member is left out on purpose of size: each one is a whole settings
                // document. Absent members appear as null.
                for (const char* key : {"id", "time", "title", "detail", "reverted"}) {
                    item[key] = it->is_object() ? json_get_or_null(*it, key) : JsonValue();
                }
                list.push_back(std::move(item));
            }
        }
    }
    out["events"] = std::move(list);
    out["initial"] = hist.is_object() ? json_get_or_null(hist, "initial") : JsonValue();
    const bool active = state.state_doc.is_object() && json_truthy(json_get_or_null(state.state_doc, "active"));
    // 0 stands for no current point, when the settings are inactive or every event is undone;
    // numbering starts at 1.
    if (active && have_current) out["current"] = current;
    else out["current"] = json_int(0);
    return out;
}

JsonValue history_get(Backend& backend, const JsonValue&) {
    auto guard = backend.lock_state();
    return history_view(*guard);
}

} // namespace qva
