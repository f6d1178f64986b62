/*
 * Reduces the page's party report to a fixed shape and stores it in the backend state together
 * with its active flag and time. party_state_post normalizes before it takes the state lock,
 * stores under it, and then copies the overlay's error text under that text's own mutex for the
 * reply.
 */
#include "party_actions.h"

#include "actions_text.h"
#include "backend_values.h"

namespace qva {

namespace {

JsonValue member_of(const JsonValue& item) {
    JsonValue m = JsonValue::object();
    // An entry that is no object still yields all five keys, so readers of the stored report find
    // the same shape for each member.
    if (!item.is_object()) {
        m["name"] = "?";
        for (const char* key : {"talk", "me", "host", "muted"}) m[key] = false;
        return m;
    }
    m["name"] = utf8_prefix(value_str_or(json_get_or_null(item, "name"), "?"), kPartyNameChars);
    for (const char* key : {"talk", "me", "host", "muted"}) m[key] = json_truthy(json_get_or_null(item, key));
    return m;
}

} // namespace

JsonValue normalize_party_report(const JsonValue& body_in) {
    const JsonValue body = body_in.is_object() ? body_in : JsonValue::object();
    const bool active = json_truthy(json_get_or_null(body, "active"));
    JsonValue members = JsonValue::array();
    const JsonValue& list = json_get_or_null(body, "members");
    // An inactive party keeps no members even when the list has some; of ten entries in an active
    // one the first eight are stored.
    if (active && list.is_array()) {
        for (const auto& item : list) {
            if (members.size() >= kPartyMaxMembers) break;
            members.push_back(member_of(item));
        }
    }
    const JsonValue& code = json_get_or_null(body, "code");
    JsonValue report = JsonValue::object();
    report["active"] = active;
    report["code"] = json_truthy(code) ? utf8_prefix(value_str(code), kPartyCodeChars) : std::string();
    report["members"] = std::move(members);
    return report;
}

JsonValue party_state_post(Backend& backend, const JsonValue& body) {
    const double now = backend.now();
    {
        JsonValue report = normalize_party_report(body);
        auto guard = backend.lock_state();
        guard->party_active = report["active"].get<bool>();
        guard->party_reported_at = now;
        guard->party_report = std::move(report);
    }
    std::string overlay_err;
    // The state guard is released by now, so the two locks are not nested here. Without a link or
    // an error text the reply carries an empty string.
    if (auto link = backend.overlay_link(); link && link->error_text) {
        std::lock_guard<std::mutex> lock(link->error_text->mu);
        overlay_err = link->error_text->text;
    }
    JsonValue reply = JsonValue::object();
    reply["ok"] = true;
    reply["overlay_err"] = overlay_err;
    return reply;
}

} // namespace qva
