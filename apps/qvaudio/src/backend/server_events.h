// Server events: the bounded queue that carries hotkey, push-to-talk and A/B
// switch news to the page's event stream, and the wall clock that stamps
// events and undo points.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qva {

class Backend;

// Current time as Unix seconds with a fraction; a clock set before 1970 reads 0.0.
double now_seconds();
// The conversion behind now_seconds, separate so a pre-1970 reading can be tested.
double unix_seconds_from(std::chrono::system_clock::time_point tp);

using EventField = std::pair<std::string, nlohmann::ordered_json>;

class EventQueue {
public:
    static constexpr std::size_t kCapacity = 50;

    // Adds one event stamped with t (taken by the caller before any lock).
    void push(const std::string& kind, const std::vector<EventField>& fields, double t);

    // Sequence number of the newest event (0 before the first push).
    std::int64_t seq() const;
    // Copies of the held events whose seq is greater than `after`, oldest
    // first. `wake_out` receives the wake word read under the same lock, to
    // hand to wait_for_wake when nothing newer was there.
    std::vector<nlohmann::ordered_json> events_after(std::int64_t after, std::uint32_t* wake_out = nullptr) const;
    // Waits until the wake word differs from `seen` or the time-out passes.
    // Returns true when it changed.
    bool wait_for_wake(std::uint32_t seen, std::chrono::milliseconds timeout) const;
    // The stream reader's loop step: the events newer than `after`, waiting
    // at most `timeout` for one when there are none yet.
    std::vector<nlohmann::ordered_json> next_events(std::int64_t after, std::chrono::milliseconds timeout) const;

    std::uint32_t wake_word() const { return wake_.load(std::memory_order_acquire); }
    std::size_t size() const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::deque<nlohmann::ordered_json> list_;
    std::int64_t seq_ = 0;
    std::atomic<std::uint32_t> wake_{0};
};

// Pushes an event of `kind` with the producer's fields, stamped with the
// Backend's clock. Must not be called with the state lock held.
void push_server_event(Backend& backend, const std::string& kind, const std::vector<EventField>& fields);

} // namespace qva
