/*
 * Exercises the backend's queue of server events and the small shared slots of the Backend record.
 * push_server_event numbers an event, stamps it with the backend's clock and wakes waiting
 * readers; a reader passes the last seq it has seen and receives what is newer. The queue keeps
 * fifty events while seq goes on counting, so a slow reader can find gaps. The last test follows
 * ownership: replaced overlay links are released, and weak holders find nothing once the Backend
 * is gone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "backend_fakes.h"
#include "server_events.h"

using namespace qva;
using namespace qva::test;

namespace {

// The fixed clock makes the t of an event predictable, and 1000.5 has an exact binary form, so it
// can be compared with ==.
std::shared_ptr<Backend> make_backend() {
    BackendInit init;
    init.platform = std::make_shared<FakePlatform>();
    init.chain = std::make_shared<FakeChain>();
    auto b = Backend::create(std::move(init));
    b->set_clock([] { return 1000.5; });
    return b;
}

} // namespace

TEST(ServerEvents, KeepsTheNewestFiftyWithConsecutiveSeq) {
    auto b = make_backend();
    EXPECT_EQ(b->events().seq(), 0);
    // 51 pushes into 50 places push out seq 1. The list then runs from 2 to 51, which is why index
    // i holds seq i + 2.
    for (int i = 0; i < 51; ++i) push_server_event(*b, "ptt", {{"down", i % 2 == 0}});
    EXPECT_EQ(b->events().seq(), 51);
    auto all = b->events().events_after(0);
    ASSERT_EQ(all.size(), 50u);
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]["seq"].get<std::int64_t>(), static_cast<std::int64_t>(i + 2));
    // A reader that is up to date gets nothing; one that is behind gets only what is newer.
    EXPECT_TRUE(b->events().events_after(51).empty());
    EXPECT_EQ(b->events().events_after(49).size(), 2u);
}

TEST(ServerEvents, MembersFollowTheProducerThenKindSeqT) {
    auto b = make_backend();
    push_server_event(*b, "bypass", {{"on", true}});
    push_server_event(*b, "preset", {{"preset", "bass"}, {"name", "Bass"}, {"ok", nullptr}});
    push_server_event(*b, "ptt", {{"down", false}});
    // A producer field called like a queue member is replaced in place.
    push_server_event(*b, "x", {{"seq", 99}, {"a", 1}});
    // JSON has no form for NaN, so a clock that returns it must produce a null t, with the event
    // still queued.
    b->set_clock([] { return std::nan(""); });
    push_server_event(*b, "ptt", {{"down", true}});

    auto evs = b->events().events_after(0);
    ASSERT_EQ(evs.size(), 5u);
    EXPECT_EQ(keys_of(evs[0]), (std::vector<std::string>{"on", "kind", "seq", "t"}));
    EXPECT_EQ(keys_of(evs[1]), (std::vector<std::string>{"preset", "name", "ok", "kind", "seq", "t"}));
    EXPECT_EQ(keys_of(evs[2]), (std::vector<std::string>{"down", "kind", "seq", "t"}));
    // The producer's seq of 99 keeps its first position but carries the queue's own number, 4.
    // Only kind and t are appended.
    EXPECT_EQ(keys_of(evs[3]), (std::vector<std::string>{"seq", "a", "kind", "t"}));
    EXPECT_EQ(evs[3]["seq"].get<std::int64_t>(), 4);
    EXPECT_EQ(evs[0]["kind"], "bypass");
    EXPECT_TRUE(evs[0]["t"].is_number_float());
    EXPECT_EQ(evs[0]["t"].get<double>(), 1000.5);
    EXPECT_TRUE(evs[4]["t"].is_null());
}

TEST(ServerEvents, ConcurrentPushesGetDistinctConsecutiveSeqInListOrder) {
    auto b = make_backend();
    constexpr int kThreads = 8, kPushes = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&b, t] {
            for (int i = 0; i < kPushes; ++i) push_server_event(*b, "ptt", {{"down", (t + i) % 2 == 0}});
        });
    }
    // A reader runs meanwhile, as the event stream does.
    std::int64_t after = 0, last_seen = 0;
    // The loop can rely on reaching 8000 because the newest event is always among the fifty kept.
    while (after < kThreads * kPushes) {
        for (const auto& ev : b->events().next_events(after, std::chrono::milliseconds(50))) {
            const auto seq = ev["seq"].get<std::int64_t>();
            // The reader may fall more than fifty events behind and miss some, so the test asks
            // for rising numbers, not consecutive ones.
            ASSERT_GT(seq, last_seen);
            last_seen = seq;
            after = seq;
        }
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(b->events().seq(), kThreads * kPushes);
    auto evs = b->events().events_after(0);
    ASSERT_EQ(evs.size(), 50u);
    // After 8000 pushes the fifty events left are 7951 to 8000.
    for (std::size_t i = 0; i < evs.size(); ++i)
        EXPECT_EQ(evs[i]["seq"].get<std::int64_t>(), kThreads * kPushes - 49 + static_cast<std::int64_t>(i));
}

TEST(ServerEvents, WaitingReaderWakesOnPushAndGetsExactlyThatEvent) {
    auto b = make_backend();
    push_server_event(*b, "ptt", {{"down", true}});
    std::uint32_t wake = 0;
    // Besides the events, this call hands out the current wake word, which is compared after the
    // push to show that it changed.
    ASSERT_TRUE(b->events().events_after(1, &wake).empty());
    std::vector<JsonValue> got;
    std::thread reader([&] { got = b->events().next_events(1, std::chrono::seconds(30)); });
    // The pause gives the reader time to start waiting. If it is slower than that, the event is
    // already queued and next_events returns it without a wait, so the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    push_server_event(*b, "bypass", {{"on", false}});
    reader.join();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["seq"].get<std::int64_t>(), 2);
    EXPECT_EQ(got[0]["kind"], "bypass");
    EXPECT_NE(b->events().wake_word(), wake);
    // Nothing newer: the wait ends at its time-out without events.
    EXPECT_FALSE(b->events().wait_for_wake(b->events().wake_word(), std::chrono::milliseconds(1)));
}

TEST(ServerEvents, ClockBefore1970ReadsZero) {
    using namespace std::chrono;
    // A time before the epoch is held at zero instead of going negative; fractions of a second are
    // kept.
    EXPECT_EQ(unix_seconds_from(system_clock::time_point(seconds(-5))), 0.0);
    EXPECT_EQ(unix_seconds_from(system_clock::time_point(milliseconds(1500))), 1.5);
    EXPECT_GT(now_seconds(), 1.6e9);
}

TEST(BackendRecord, StartsEmptyAndWeakHoldersStopWhenItIsGone) {
    auto b = make_backend();
    {
        // The block releases the lock before the calls below go back to the backend.
        auto g = b->lock_state();
        EXPECT_EQ(json_compact(g->party_report), R"({"active":false,"code":"","members":[]})");
        EXPECT_FALSE(g->ab_bypass);
        EXPECT_EQ(g->rec_id, 0u);
        EXPECT_FALSE(g->last_device.has_value());
        EXPECT_EQ(g->startup_apply, 2);
    }
    EXPECT_FALSE(b->overlay_link().has_value());
    b->notify_autostart_listener();  // none set: nothing happens

    int calls = 0;
    b->set_autostart_listener(std::make_shared<const std::function<void()>>([&] { ++calls; }));
    b->notify_autostart_listener();
    EXPECT_EQ(calls, 1);

    OverlayLink first{std::make_shared<std::atomic<bool>>(false), nullptr, nullptr};
    std::weak_ptr<std::atomic<bool>> first_flag = first.stop_flag;
    b->set_overlay_link(first);
    // The test has to give up its own reference first, otherwise first_flag could not expire when
    // the backend replaces the link.
    first = {};
    b->set_overlay_link(OverlayLink{std::make_shared<std::atomic<bool>>(false), nullptr, nullptr});
    EXPECT_TRUE(first_flag.expired());  // the second start released the first link
    // Taking the link also empties the slot, so it can be handed over once.
    EXPECT_TRUE(b->take_overlay_link().has_value());
    EXPECT_FALSE(b->overlay_link().has_value());

    std::weak_ptr<Backend> weak = b->weak();
    EXPECT_TRUE(with_backend(weak, [](Backend&) {}));
    // This was the last owner. From here with_backend returns false and does not run its callback.
    b.reset();
    bool ran = false;
    EXPECT_FALSE(with_backend(weak, [&](Backend&) { ran = true; }));
    EXPECT_FALSE(ran);
}
