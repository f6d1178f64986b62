// Detached threads: every one started runs its body, one after another as
// the request loop starts them, and a body's captures live until it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "thread_start.h"

namespace {

struct Tally {
    std::mutex m;
    std::condition_variable cv;
    int ran = 0;
};

TEST(DetachedThreads, EveryStartedThreadRunsItsBody) {
    // Each start waits for its body before the next, as a lost thread would
    // otherwise hide among the others; the wait is far above any real delay.
    auto tally = std::make_shared<Tally>();
    constexpr int kThreads = 500;
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(start_detached_thread([tally] {
            std::lock_guard<std::mutex> g(tally->m);
            ++tally->ran;
            tally->cv.notify_all();
        }));
        std::unique_lock<std::mutex> g(tally->m);
        ASSERT_TRUE(tally->cv.wait_for(g, std::chrono::seconds(60), [&] { return tally->ran > i; }))
            << "thread " << i << " never ran";
    }
}

TEST(DetachedThreads, TheBodyOwnsWhatItCaptured) {
    auto tally = std::make_shared<Tally>();
    std::weak_ptr<Tally> watch = tally;
    ASSERT_TRUE(start_detached_thread([t = std::move(tally)] {
        std::lock_guard<std::mutex> g(t->m);
        t->ran = 1;
        t->cv.notify_all();
    }));
    // The caller's reference is gone; the thread's copy kept it alive and
    // drops it when the body ends.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !watch.expired() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(watch.expired());
}

}  // namespace
