/*
 * Keeps probe answers in a map behind one mutex, stamped on put with the injected clock and
 * checked for age on get.
 */
#include "probe_cache.h"

namespace qva {

std::string probe_key(const char* kind, const std::string& argument) {
    std::string key(kind);
    // Appended by itself because a NUL inside a C string literal would end the text there.
    key.push_back('\0');
    key += argument;
    return key;
}

ProbeCache::ProbeCache(std::shared_ptr<const MonoClock> clock) : clock_(std::move(clock)) {}

std::optional<JsonValue> ProbeCache::get(const std::string& key, int max_age_s) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    const MonoTime now = clock_->now();
    const auto age = now > it->second.stored ? now - it->second.stored : MonoTime::duration::zero();
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(age).count();
    // An answer 4.9 seconds old counts as 4: a limit of 5 accepts it, a limit of 4 does not.
    if (whole < max_age_s) return it->second.answer;
    return std::nullopt;
}

void ProbeCache::put(const std::string& key, JsonValue answer) {
    std::lock_guard<std::mutex> g(lock_);
    const MonoTime now = clock_->now();
    auto& e = entries_[key];
    e.answer = std::move(answer);
    e.stored = now;
}

void ProbeCache::clear() {
    std::lock_guard<std::mutex> g(lock_);
    entries_.clear();
}

}  // namespace qva
