// Binding, rebinding and clearing hotkeys against a fake of the Windows
// hotkey calls that behaves like them: a registration belongs to the thread
// that made it, WM_HOTKEY and WM_QUIT arrive in that thread's queue.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>

#include "hotkeys.h"

namespace qva {
namespace {

// The fake keeps registrations and message queues per thread number under one mutex, and the tests
// bind hotkeys through a table that uses it. A successful bind leaves a registration owned by the
// thread that made it. A press queues false for that thread, whose message loop then runs the
// callback. A queued true ends the loop. Because callbacks and unregistering happen on other
// threads, the tests wait on condition variables before they read counts or registrations.
class FakeHotkeyOs final : public HotkeyOs {
public:
    struct Registration {
        std::uint32_t id, modifiers, key;
    };

    std::uint32_t current_thread_id() override { return my_id(); }

    // Waits while registrations are held back, then refuses a combination that another program or
    // any thread here already has. Only the low four modifier bits are compared, so a registration
    // made with 0x4003 matches 0x3.
    bool register_hotkey(std::uint32_t id, std::uint32_t modifiers, std::uint32_t key) override {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return !hold_registrations_; });
        if (taken_.count({modifiers & 0xF, key})) return false;
        for (auto& [tid, r] : regs_)
            if ((r.modifiers & 0xF) == (modifiers & 0xF) && r.key == key) return false;
        // The map has one slot per thread, so a second registration from the same thread would
        // replace its first.
        regs_[my_id()] = {id, modifiers, key};
        return true;
    }

    void message_loop(const std::function<void()>& on_hotkey) override {
        const auto me = my_id();
        for (;;) {
            // The lock is taken anew for each message and released before the callback, which may
            // therefore call back into the fake without deadlock. Messages leave in order, so a
            // press queued before a quit is still delivered.
            std::unique_lock<std::mutex> g(m_);
            cv_.wait(g, [&] { return !queues_[me].empty(); });
            const bool quit = queues_[me].front();
            queues_[me].pop_front();
            if (quit) return;
            g.unlock();
            on_hotkey();
        }
    }

    // Acts on the calling thread's registration whatever id is passed, so it must run on the
    // thread that registered. The count rises even when there was nothing to erase.
    void unregister_hotkey(std::uint32_t) override {
        std::lock_guard<std::mutex> g(m_);
        regs_.erase(my_id());
        ++unregistered_;
        cv_.notify_all();
    }

    void post_quit(std::uint32_t thread_id) override {
        std::lock_guard<std::mutex> g(m_);
        // The queue is created on first use, so a quit posted before the target thread enters its
        // loop is kept and ends the loop at once.
        queues_[thread_id].push_back(true);
        cv_.notify_all();
    }

    // Another program holds this combination.
    void take(std::uint32_t modifiers, std::uint32_t key) {
        std::lock_guard<std::mutex> g(m_);
        taken_.insert({modifiers & 0xF, key});
    }

    // Presses the combination: WM_HOTKEY to the thread that registered it.
    bool press(std::uint32_t modifiers, std::uint32_t key) {
        // True means only that the message was queued; the callback runs later on the owning
        // thread, so callers wait on a Counter.
        std::lock_guard<std::mutex> g(m_);
        for (auto& [tid, r] : regs_) {
            if ((r.modifiers & 0xF) == (modifiers & 0xF) && r.key == key) {
                queues_[tid].push_back(false);
                cv_.notify_all();
                return true;
            }
        }
        return false;
    }

    // Returns a copy made under the lock, ordered by thread number and not by action.
    std::vector<Registration> registrations() {
        std::lock_guard<std::mutex> g(m_);
        std::vector<Registration> out;
        for (auto& [tid, r] : regs_) out.push_back(r);
        return out;
    }

    void hold_registrations(bool hold) {
        std::lock_guard<std::mutex> g(m_);
        hold_registrations_ = hold;
        cv_.notify_all();
    }

    // The count runs from the creation of the fake, not from this call. After 60 seconds without
    // reaching it the result is false.
    bool wait_unregistered(int count) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::seconds(60), [&] { return unregistered_ >= count; });
    }

private:
    // A thread gets its number on its first call and keeps it; numbering starts at 100 and goes on
    // across tests, so a later thread does not inherit an earlier one's queue.
    static std::uint32_t my_id() {
        static std::atomic<std::uint32_t> next{100};
        thread_local std::uint32_t id = next++;
        return id;
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::set<std::pair<std::uint32_t, std::uint32_t>> taken_;
    std::map<std::uint32_t, Registration> regs_;
    std::map<std::uint32_t, std::deque<bool>> queues_;  // true = WM_QUIT
    bool hold_registrations_ = false;
    int unregistered_ = 0;
};

// Counts calls; the callback runs on the hotkey thread.
struct Counter {
    std::mutex m;
    std::condition_variable cv;
    int n = 0;
    // The callback holds a plain pointer to this Counter, so no press may still be undelivered
    // when the Counter goes out of scope.
    HotkeyCallback callback() {
        return std::make_shared<const std::function<void()>>([this] {
            std::lock_guard<std::mutex> g(m);
            ++n;
            cv.notify_all();
        });
    }
    // Succeeds at count or more, so it does not reveal extra calls; value() gives the exact
    // number.
    bool wait_for(int count) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(60), [&] { return n >= count; });
    }
    int value() {
        std::lock_guard<std::mutex> g(m);
        return n;
    }
};

class InputHotkeys : public ::testing::Test {
protected:
    std::shared_ptr<FakeHotkeyOs> os = std::make_shared<FakeHotkeyOs>();
    // Built from os, which must stay declared above it because members are initialized in
    // declaration order.
    HotkeyTable table{os};
    // The program gives the hotkey thread 2 s to report; on a loaded machine
    // a thread may not even be scheduled in that time, so the tests that
    // expect a registration wait as long as any real delay could be.
    static constexpr std::chrono::milliseconds kPatient{60000};
    void SetUp() override { table.report_wait = kPatient; }
    // Ends the hotkey threads while the table and the fake still exist, also after a test that
    // stopped at a failed assertion.
    void TearDown() override { clear_hotkeys_in(table); }
};

TEST_F(InputHotkeys, RegistersWithIdModifiersAndKeyAndCallsBackOnPress) {
    Counter c;
    const auto a = set_hotkey_in(table, "preset_next", "alt+ctrl+p", c.callback());
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.message, "Atajo de preset_next: Ctrl+Alt+P");
    const auto regs = os->registrations();
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].id, 0x0A21u);
    // 0x4000 is the no-repeat flag, added to Ctrl (2) and Alt (1). The order typed does not
    // matter: the message puts Ctrl first.
    EXPECT_EQ(regs[0].modifiers, 0x4003u);
    EXPECT_EQ(regs[0].key, 0x50u);
    ASSERT_TRUE(os->press(0x3, 0x50));
    // The second press shows that the loop goes on after a callback.
    ASSERT_TRUE(os->press(0x3, 0x50));
    EXPECT_TRUE(c.wait_for(2));
    EXPECT_EQ(table.entries.at("preset_next")->bound, "Ctrl+Alt+P");
}

TEST_F(InputHotkeys, RefusalNamesTheDisplayFormAndAnotherCombinationThenWorks) {
    Counter c;
    os->take(0x2, 0x87);
    const auto a = set_hotkey_in(table, "ab", "ctrl + f24", c.callback());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.message, "Ctrl+F24 ya la usa otra aplicación o Windows. Elige otra combinación.");
    // A refused bind still leaves an entry for the action, with no bound text.
    EXPECT_FALSE(table.entries.at("ab")->bound);
    EXPECT_TRUE(os->registrations().empty());

    const auto b = set_hotkey_in(table, "ab", "ctrl+f23", c.callback());
    EXPECT_TRUE(b.ok);
    ASSERT_EQ(os->registrations().size(), 1u);
    EXPECT_EQ(os->registrations()[0].id, 0x0A22u);
}

TEST_F(InputHotkeys, InvalidAndEmptyCombinationsUnbindTheAction) {
    Counter c;
    ASSERT_TRUE(set_hotkey_in(table, "ab", "ctrl+1", c.callback()).ok);

    const auto bad = set_hotkey_in(table, "ab", "Ctrl+A+B", c.callback());
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.message, "'Ctrl+A+B' no es una tecla válida.");
    EXPECT_TRUE(os->registrations().empty());  // the old registration ended first
    EXPECT_FALSE(table.entries.at("ab")->bound);

    // In turn: no key after the plus, an empty piece, modifiers alone, and a function key with a
    // leading zero. The message quotes the text as typed, not a display form.
    for (const char* text : {"Ctrl+", "Ctrl++", "Ctrl+Alt", "ctrl+f05"}) {
        const auto r = set_hotkey_in(table, "ab", text, c.callback());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "'" + std::string(text) + "' no es una tecla válida.");
    }

    // Empty text is a successful request to switch off, even for an action never seen before. It
    // creates the entry, and this name gets the id 0x0A2F.
    const auto off = set_hotkey_in(table, "nuevo", "", c.callback());
    EXPECT_TRUE(off.ok);
    EXPECT_EQ(off.message, "Atajo de nuevo desactivado.");
    EXPECT_EQ(table.entries.count("nuevo"), 1u);
    EXPECT_EQ(table.entries.at("nuevo")->id, 0x0A2Fu);
}

TEST_F(InputHotkeys, RebindingKeepsTheFirstCallbackEvenAfterAFailedRebind) {
    Counter first, second, third;
    ASSERT_TRUE(set_hotkey_in(table, "ab", "ctrl+1", first.callback()).ok);
    // Ctrl+2 is made unavailable, so the second bind fails after Ctrl+1 was already given up. The
    // third must still find the callback of the first.
    os->take(0x2, 0x32);
    EXPECT_FALSE(set_hotkey_in(table, "ab", "ctrl+2", second.callback()).ok);
    ASSERT_TRUE(set_hotkey_in(table, "ab", "ctrl+3", third.callback()).ok);

    ASSERT_EQ(os->registrations().size(), 1u);
    EXPECT_EQ(os->registrations()[0].key, 0x33u);
    EXPECT_EQ(os->registrations()[0].id, 0x0A22u);
    ASSERT_TRUE(os->press(0x2, 0x33));
    EXPECT_TRUE(first.wait_for(1));
    // One press queues one message and the first counter has received it, so no later call can
    // still change this sum.
    EXPECT_EQ(second.value() + third.value(), 0);
    EXPECT_FALSE(os->press(0x2, 0x31));  // the first combination is released
}

TEST_F(InputHotkeys, ClearEndsEveryThreadAndALaterBindUsesTheFirstCallback) {
    Counter ab, next;
    ASSERT_TRUE(set_hotkey_in(table, "ab", "ctrl+1", ab.callback()).ok);
    ASSERT_TRUE(set_hotkey_in(table, "preset_next", "ctrl+2", next.callback()).ok);
    clear_hotkeys_in(table);
    EXPECT_TRUE(os->registrations().empty());
    // The bound text alone therefore does not prove that a registration is alive.
    EXPECT_EQ(table.entries.at("ab")->bound, "Ctrl+1");  // entries and texts stay

    Counter other;
    ASSERT_TRUE(set_hotkey_in(table, "ab", "ctrl+1", other.callback()).ok);
    ASSERT_TRUE(os->press(0x2, 0x31));
    EXPECT_TRUE(ab.wait_for(1));
    EXPECT_EQ(other.value(), 0);
}

TEST_F(InputHotkeys, ALateRegistrationIsUndoneInsteadOfLivingOnUntracked) {
    table.report_wait = std::chrono::milliseconds(30);
    Counter c;
    // Must come before the bind: the hotkey thread then blocks inside register_hotkey beyond the
    // 30 ms wait, and the bind answers with the refusal.
    os->hold_registrations(true);
    const auto a = set_hotkey_in(table, "ab", "ctrl+9", c.callback());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.message, "Ctrl+9 ya la usa otra aplicación o Windows. Elige otra combinación.");
    os->hold_registrations(false);  // the registration now succeeds, too late
    // The undo happens on the hotkey thread. Without this wait the checks below could run before
    // the late registration was made, or before it was removed.
    ASSERT_TRUE(os->wait_unregistered(1));
    EXPECT_TRUE(os->registrations().empty());
    EXPECT_FALSE(os->press(0x2, 0x39));
    // The combination is free again for a normal bind.
    table.report_wait = kPatient;
    EXPECT_TRUE(set_hotkey_in(table, "ab", "ctrl+9", c.callback()).ok);
}

TEST_F(InputHotkeys, AThreadThatCannotStartAnswersTheRefusal) {
    class NoThreads final : public HotkeyOs {
    public:
        std::uint32_t current_thread_id() override { return 0; }
        // Would accept any combination, so the refusal below can come only from start_thread
        // returning false.
        bool register_hotkey(std::uint32_t, std::uint32_t, std::uint32_t) override { return true; }
        void message_loop(const std::function<void()>&) override {}
        void unregister_hotkey(std::uint32_t) override {}
        void post_quit(std::uint32_t) override {}
        bool start_thread(std::function<void()>) override { return false; }
    };
    HotkeyTable t(std::make_shared<NoThreads>());
    Counter c;
    const auto a = set_hotkey_in(t, "ab", "f8", c.callback());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.message, "F8 ya la usa otra aplicación o Windows. Elige otra combinación.");
}

}  // namespace
}  // namespace qva
