// Whether the player's party is running, as the page last reported it:
// installations of updates hold back while it is, and for 15 s after the
// last report that said so.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "json_value.h"

namespace qva {

class PartyActivity {
public:
    using Clock = std::chrono::steady_clock;

    // Records the truthiness of the body's "active" (false when the body is
    // not an object or has none) and the time of the report.
    void report(const JsonValue& body, Clock::time_point now);

    // Active, reported, and fewer than 15 whole seconds since the report (or
    // the clock reads earlier than it).
    bool blocks_updates(Clock::time_point now) const;

private:
    mutable std::mutex mu_;
    bool active_ = false;
    std::optional<Clock::time_point> reported_at_;
};

// The process-wide record.
PartyActivity& party_activity();

// What the party-state route calls before the party handler.
void set_party_active(const JsonValue& body);

}  // namespace qva
