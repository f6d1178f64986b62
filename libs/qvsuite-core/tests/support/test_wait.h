// Waiting in tests for what another thread or process does: the wait ends on
// the event itself, and its deadline lies far above any real delay, so a busy
// machine changes how long a passing test takes, never its verdict.
#pragma once

#include <chrono>
#include <thread>

namespace qvtest {

// Long enough for any thread or child process to be scheduled on a loaded
// machine; reached only when the awaited thing never happens.
inline constexpr std::chrono::seconds kEventDeadline{60};

// True as soon as `pred` holds; false when it still does not at the deadline.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds deadline = kEventDeadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace qvtest
