/*
 * Watches one key from a background thread and reports each change between held and released. The
 * first set_ptt_key_in call starts ptt_poll_loop; later calls only rewrite the shared PttState,
 * which the loop reads afresh each cycle. Where both locks are needed, the slot's is taken before
 * the state's.
 */
#include "ptt.h"

#include "hotkeys.h"

namespace qva {

void ptt_poll_once(PttState& state, const PttEnv& env, const PttCallback& callback, bool& previous) {
    bool enabled;
    std::uint32_t code;
    {
        // Copying under the lock and releasing it before the callback keeps a slow callback from
        // blocking set_ptt_key_in.
        std::lock_guard<std::mutex> g(state.lock);
        enabled = state.enabled;
        code = state.code;
    }
    // Disabling a held key makes this false, so the next cycle still reports the release.
    const bool held = enabled && env.key_down(code);
    if (held != previous) {
        previous = held;
        if (callback && *callback) (*callback)(held);
    }
}

void ptt_poll_loop(std::shared_ptr<PttState> state, PttEnv env, PttCallback callback) {
    bool previous = false;
    do {
        ptt_poll_once(*state, env, callback, previous);
    } while (env.wait());
}

bool set_ptt_key_in(PttSlot& slot, const std::string& key, PttCallback callback) {
    std::lock_guard<std::mutex> g(slot.lock);
    if (!slot.state) {
        slot.state = std::make_shared<PttState>();
        // A thread that cannot start leaves the key set but never reported.
        slot.env.start_thread([state = slot.state, env = slot.env, cb = std::move(callback)] {
            ptt_poll_loop(state, env, cb);
        });
    }
    if (key.empty()) {
        std::lock_guard<std::mutex> sg(slot.state->lock);
        slot.state->enabled = false;
        slot.state->display.reset();
        return true;
    }
    const std::string token = normalize_key_text(key);
    const auto code = key_code(token);
    if (!code) return false;
    std::lock_guard<std::mutex> sg(slot.state->lock);
    slot.state->enabled = true;
    slot.state->code = *code;
    slot.state->display = key_display_name(token);
    return true;
}

}  // namespace qva
