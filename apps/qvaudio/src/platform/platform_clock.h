// Monotonic clock seam: the probe cache and the worker's deadlines read time
// through it, so tests can move time by hand instead of waiting.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

namespace qva {

using MonoTime = std::chrono::steady_clock::time_point;

class MonoClock {
public:
    virtual ~MonoClock() = default;
    virtual MonoTime now() const = 0;
};

class SteadyMonoClock final : public MonoClock {
public:
    MonoTime now() const override { return std::chrono::steady_clock::now(); }
};

inline std::shared_ptr<const MonoClock> steady_mono_clock() {
    static const auto clock = std::make_shared<const SteadyMonoClock>();
    return clock;
}

// A clock that only moves when told to.
class ManualMonoClock final : public MonoClock {
public:
    MonoTime now() const override {
        std::lock_guard<std::mutex> g(lock_);
        return t_;
    }
    void advance(std::chrono::steady_clock::duration d) {
        std::lock_guard<std::mutex> g(lock_);
        t_ += d;
    }
    void set(MonoTime t) {
        std::lock_guard<std::mutex> g(lock_);
        t_ = t;
    }

private:
    mutable std::mutex lock_;
    MonoTime t_{std::chrono::hours(1000)};
};

}  // namespace qva
