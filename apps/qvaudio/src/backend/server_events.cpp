/*
 * Keeps recent events in memory under rising sequence numbers and lets readers wait for newer
 * ones. A reader passes the last number it saw, gets copies of what came later, and otherwise
 * sleeps on the wake word it read under the same lock as the list. One mutex guards the list and
 * the counter.
 */
#include "server_events.h"

#include <cmath>

#include "backend.h"

namespace qva {

double unix_seconds_from(std::chrono::system_clock::time_point tp) {
    using namespace std::chrono;
    const auto since = duration_cast<nanoseconds>(tp.time_since_epoch());
    if (since.count() < 0) return 0.0;
    // Whole seconds and the remainder are converted apart and then added: 1500000000 ns gives 1 +
    // 0.5 = 1.5.
    const auto whole = duration_cast<seconds>(since);
    const auto rest = since - whole;
    return static_cast<double>(whole.count()) + static_cast<double>(rest.count()) / 1e9;
}

double now_seconds() { return unix_seconds_from(std::chrono::system_clock::now()); }

void EventQueue::push(const std::string& kind, const std::vector<EventField>& fields, double t) {
    std::lock_guard<std::mutex> lock(mu_);
    ++seq_;
    nlohmann::ordered_json ev = nlohmann::ordered_json::object();
    for (const auto& [key, value] : fields) ev[key] = value;
    // Set after the producer's fields, so `kind`, `seq` and `t` replace any field of the same
    // name.
    ev["kind"] = kind;
    ev["seq"] = seq_;
    if (std::isfinite(t)) ev["t"] = t;
    else ev["t"] = nullptr;
    list_.push_back(std::move(ev));
    while (list_.size() > kCapacity) list_.pop_front();
    // Changed under the lock: a reader that read the word under this lock
    // and then waits cannot miss this push.
    wake_.fetch_add(1, std::memory_order_acq_rel);
    cv_.notify_all();
}

std::int64_t EventQueue::seq() const {
    std::lock_guard<std::mutex> lock(mu_);
    return seq_;
}

std::size_t EventQueue::size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return list_.size();
}

std::vector<nlohmann::ordered_json> EventQueue::events_after(std::int64_t after, std::uint32_t* wake_out) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<nlohmann::ordered_json> out;
    // When the newest number is not above `after`, the list need not be searched.
    if (seq_ > after) {
        for (const auto& ev : list_) {
            if (ev["seq"].get<std::int64_t>() > after) out.push_back(ev);
        }
    }
    if (wake_out) *wake_out = wake_.load(std::memory_order_acquire);
    return out;
}

bool EventQueue::wait_for_wake(std::uint32_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return wake_.load(std::memory_order_acquire) != seen; });
}

std::vector<nlohmann::ordered_json> EventQueue::next_events(std::int64_t after, std::chrono::milliseconds timeout) const {
    std::uint32_t wake = 0;
    // A push between this read and the wait changes the word, so the wait returns at once instead
    // of sleeping through the event. After a time-out the result is empty.
    auto out = events_after(after, &wake);
    if (!out.empty()) return out;
    if (wait_for_wake(wake, timeout)) out = events_after(after);
    return out;
}

void push_server_event(Backend& backend, const std::string& kind, const std::vector<EventField>& fields) {
    const double t = backend.now();
    backend.events().push(kind, fields, t);
}

} // namespace qva
