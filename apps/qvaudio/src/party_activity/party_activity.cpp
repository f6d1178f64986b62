/*
 * Keeps the latest party flag and its report time together under one mutex, so a reader never sees
 * one without the other.
 */
#include "party_activity.h"

namespace qva {

void PartyActivity::report(const JsonValue& body, Clock::time_point now) {
    bool active = false;
    if (body.is_object())
        if (auto it = body.find("active"); it != body.end()) active = json_truthy(*it);
    std::lock_guard lock(mu_);
    active_ = active;
    reported_at_ = now;
}

bool PartyActivity::blocks_updates(Clock::time_point now) const {
    std::lock_guard lock(mu_);
    if (!active_ || !reported_at_) return false;
    if (now < *reported_at_) return true;
    // The cast drops fractions: 14.9 s counts as 14 and still blocks, 15.0 s does not.
    return std::chrono::duration_cast<std::chrono::seconds>(now - *reported_at_).count() < 15;
}

PartyActivity& party_activity() {
    static PartyActivity record;
    return record;
}

void set_party_active(const JsonValue& body) { party_activity().report(body, PartyActivity::Clock::now()); }

}  // namespace qva
