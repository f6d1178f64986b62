// ProbeCache: recent answers of the endpoint probes, keyed by kind + NUL +
// argument, so the page's frequent polling does not reach Core Audio each
// time. Entries never expire on their own; a reader decides how old is too
// old, and a later put replaces the entry.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio_platform.h"
#include "platform_clock.h"

namespace qva {

// "dev\0render" and the like; "wspf" has no argument.
std::string probe_key(const char* kind, const std::string& argument);

class ProbeCache {
public:
    explicit ProbeCache(std::shared_ptr<const MonoClock> clock = steady_mono_clock());

    // A copy of the answer when present and its age, in whole seconds rounded
    // down, is below max_age_s. A time stored "in the future" counts as age 0.
    std::optional<JsonValue> get(const std::string& key, int max_age_s) const;
    // Stores the answer stamped with the current time.
    void put(const std::string& key, JsonValue answer);
    void clear();

private:
    struct Entry {
        JsonValue answer;
        MonoTime stored;
    };
    std::shared_ptr<const MonoClock> clock_;
    mutable std::mutex lock_;
    std::map<std::string, Entry> entries_;
};

}  // namespace qva
