// Push-to-talk key: one "qva-ptt" thread polls the chosen key every 15 ms and
// calls the callback on every change between held and released.
//
// The key state, the wait and the thread start are seams (PttEnv), so the
// loop is tested with a fake keyboard.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio_platform.h"

namespace qva {

struct PttState {
    std::mutex lock;
    bool enabled = false;
    std::uint32_t code = 0;
    std::optional<std::string> display;
};

struct PttEnv {
    // Whether the key with this virtual-key code is down now.
    std::function<bool(std::uint32_t)> key_down;
    // Waits one poll period (15 ms); false ends the loop (tests only).
    std::function<bool()> wait;
    // Starts the body on a thread of its own; false when it could not start.
    std::function<bool(std::function<void()>)> start_thread;
};

// GetAsyncKeyState, the high-resolution waitable timer and a "qva-ptt"
// thread on Windows; elsewhere a key source that is never down.
PttEnv default_ptt_env();

// The push-to-talk slot of the platform record.
struct PttSlot {
    explicit PttSlot(PttEnv e = default_ptt_env()) : env(std::move(e)) {}

    const PttEnv env;
    std::mutex lock;
    std::shared_ptr<PttState> state;  // filled by the first set_ptt_key
};

// The set_ptt_key operation: true when the key was set or disabled, false
// when the text names no key (the previous key stays in force).
bool set_ptt_key_in(PttSlot& slot, const std::string& key, PttCallback callback);

// One poll cycle: reads the state, reads the key, reports a change.
void ptt_poll_once(PttState& state, const PttEnv& env, const PttCallback& callback, bool& previous);

// Body of "qva-ptt": poll cycles until env.wait() answers false.
void ptt_poll_loop(std::shared_ptr<PttState> state, PttEnv env, PttCallback callback);

}  // namespace qva
