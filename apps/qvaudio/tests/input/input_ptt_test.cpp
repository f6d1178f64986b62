// Push-to-talk key: key texts, and the poll loop against a fake keyboard.
#include <gtest/gtest.h>

#include <map>

#include "ptt.h"

namespace qva {
namespace {

// A fake keyboard and a list of reported changes let the tests run push-to-talk polling step by
// step on their own thread. Setting a key through a slot updates its shared state and asks the
// environment to start a thread, but the harness only keeps the thread body. Since its wait
// answers false, running that body does one poll cycle and returns. Other tests call the single
// poll or the loop directly with a state of their own.
struct FakeKeyboard {
    std::mutex m;
    std::map<std::uint32_t, bool> down;
    void set(std::uint32_t code, bool d) {
        std::lock_guard<std::mutex> g(m);
        down[code] = d;
    }
    bool is_down(std::uint32_t code) {
        std::lock_guard<std::mutex> g(m);
        // A code that was never set is inserted as false and so reads as released.
        return down[code];
    }
};

struct Changes {
    std::vector<bool> seen;
    PttCallback callback() {
        // Appends without a lock because the polling runs on the test's own thread. The callback
        // points to this object, which must outlive its use.
        return std::make_shared<const std::function<void(bool)>>([this](bool d) { seen.push_back(d); });
    }
};

// An environment whose thread body is kept, to be run by the test.
struct Harness {
    FakeKeyboard keys;
    std::function<void()> body;
    int starts = 0;
    bool thread_starts = true;
    // The functions capture the harness by pointer, so it must be declared before the slot that
    // uses them.
    PttEnv env() {
        PttEnv e;
        e.key_down = [this](std::uint32_t c) { return keys.is_down(c); };
        e.wait = [] { return false; };
        e.start_thread = [this](std::function<void()> b) {
            // Counted before a refusal, so starts is the number of attempts, not of successes.
            ++starts;
            if (!thread_starts) return false;
            body = std::move(b);
            return true;
        };
        return e;
    }
};

TEST(InputPtt, KeyTextsSetCodeAndDisplayNameAndBadTextsKeepTheKey) {
    Harness h;
    PttSlot slot(h.env());
    Changes c;
    struct Case {
        const char* text;
        std::uint32_t code;
        const char* display;
    };
    for (const Case& k : {Case{"f13", 0x7C, "F13"}, Case{"mouse5", 0x06, "Mouse5"},
                          Case{"Page Up", 0x21, "PageUp"}, Case{"ñ", 0xD1, "Ñ"}, Case{"`", 0xC0, "`"}}) {
        SCOPED_TRACE(k.text);
        EXPECT_TRUE(set_ptt_key_in(slot, k.text, c.callback()));
        EXPECT_TRUE(slot.state->enabled);
        EXPECT_EQ(slot.state->code, k.code);
        EXPECT_EQ(slot.state->display, k.display);
    }
    // Modifiers alone, combinations and unknown keys are refused, and the last good key of the
    // loop above, 0xC0, stays active.
    for (const char* bad : {"Ctrl", "Ctrl+V", "F25", "esc", "a+"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(set_ptt_key_in(slot, bad, c.callback()));
        EXPECT_TRUE(slot.state->enabled);
        EXPECT_EQ(slot.state->code, 0xC0u);
    }
    // Empty text is a valid request that disables the key and clears its display name.
    EXPECT_TRUE(set_ptt_key_in(slot, "", c.callback()));
    EXPECT_FALSE(slot.state->enabled);
    EXPECT_FALSE(slot.state->display);
    EXPECT_EQ(slot.state->code, 0xC0u);  // kept while disabled
    EXPECT_EQ(h.starts, 1);               // one thread for the process
}

TEST(InputPtt, OneCallbackPerChangeIncludingDisableAndKeySwitch) {
    Harness h;
    PttState state;
    PttEnv env = h.env();
    Changes c;
    auto cb = c.callback();
    // Carries the last reported state from one poll to the next; a callback comes only when the
    // new state differs from it.
    bool previous = false;
    auto poll = [&](int times) {
        for (int i = 0; i < times; ++i) ptt_poll_once(state, env, cb, previous);
    };

    h.keys.set(0x7C, true);
    poll(3);  // disabled: the key is not read
    EXPECT_TRUE(c.seen.empty());

    state.enabled = true;
    state.code = 0x7C;
    poll(3);
    h.keys.set(0x7C, false);
    poll(3);
    EXPECT_EQ(c.seen, (std::vector<bool>{true, false}));

    h.keys.set(0x7C, true);
    poll(2);
    state.enabled = false;  // disabling while held reports the release
    poll(2);
    EXPECT_EQ(c.seen, (std::vector<bool>{true, false, true, false}));

    // Switching keys while the old one is held: the new key's state counts.
    state.enabled = true;
    poll(1);
    // F13 is held and was reported as pressed. The new key is up, so the next poll reports a
    // release, and pressing it then reports true.
    state.code = 0x41;
    poll(2);
    h.keys.set(0x41, true);
    poll(2);
    EXPECT_EQ(c.seen, (std::vector<bool>{true, false, true, false, true, false, true}));
}

TEST(InputPtt, TheFirstCallbackStaysAndAnEmptyFirstKeyReportsNothing) {
    Harness h;
    PttSlot slot(h.env());
    Changes first, second;
    // Even this disabled first call starts the thread and fixes the callback; the second one
    // passed below is never used.
    EXPECT_TRUE(set_ptt_key_in(slot, "", first.callback()));
    ASSERT_TRUE(h.body);
    h.keys.set(0x7C, true);
    h.body();  // one cycle (the fake wait ends the loop)
    EXPECT_TRUE(first.seen.empty());

    EXPECT_TRUE(set_ptt_key_in(slot, "F13", second.callback()));
    h.body();
    EXPECT_EQ(first.seen, (std::vector<bool>{true}));
    EXPECT_TRUE(second.seen.empty());
}

TEST(InputPtt, AThreadThatCannotStartStillSetsTheKey) {
    Harness h;
    h.thread_starts = false;
    PttSlot slot(h.env());
    Changes c;
    EXPECT_TRUE(set_ptt_key_in(slot, "f13", c.callback()));
    ASSERT_TRUE(slot.state);
    EXPECT_TRUE(slot.state->enabled);
    EXPECT_TRUE(set_ptt_key_in(slot, "f14", c.callback()));
    // The failed start is not tried again on the next key; both calls still succeed and update the
    // state.
    EXPECT_EQ(h.starts, 1);
}

TEST(InputPtt, TheLoopRunsUntilTheWaitSaysStop) {
    FakeKeyboard keys;
    auto state = std::make_shared<PttState>();
    state->enabled = true;
    state->code = 0x20;
    int cycles = 0;
    PttEnv env;
    env.key_down = [&](std::uint32_t c) { return keys.is_down(c); };
    env.wait = [&] {
        ++cycles;
        // The first poll sees the key up. Waits 1, 4 and 5 press it and waits 2, 3, 6 and 7
        // release it, giving two presses and two releases. Wait 8 presses it again but ends the
        // loop, so that press is not reported.
        keys.set(0x20, cycles % 4 < 2);  // held for two cycles, released for two
        return cycles < 8;
    };
    Changes c;
    ptt_poll_loop(state, env, c.callback());
    EXPECT_EQ(cycles, 8);
    EXPECT_EQ(c.seen, (std::vector<bool>{true, false, true, false}));
}

}  // namespace
}  // namespace qva
