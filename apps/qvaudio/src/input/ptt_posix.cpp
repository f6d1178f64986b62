// Linux stand-in: no keyboard to poll; the thread still runs the loop so the
// behaviour of set_ptt_key is the same.
#include "ptt.h"

#include "input_thread.h"

#include <chrono>
#include <thread>

namespace qva {

PttEnv default_ptt_env() {
    PttEnv env;
    env.key_down = [](std::uint32_t) { return false; };
    env.wait = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        return true;
    };
    env.start_thread = [](std::function<void()> body) { return start_named_thread("qva-ptt", std::move(body)); };
    return env;
}

}  // namespace qva
