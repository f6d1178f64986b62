// The "qva-com" worker: jobs in order on one thread, the no-answer deadline,
// skipped jobs of callers that gave up, and the end of the loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "audio_worker.h"
#include "platform_fakes.h"
#include "windows_platform.h"

using namespace qva;
using namespace std::chrono_literals;

namespace {

// A worker thread that the test joins at the end.
struct Worker {
    std::shared_ptr<JobSender> sender;
    std::thread thread;
    Worker() {
        JobChannel ch = make_job_channel();
        sender = ch.sender;
        thread = std::thread([r = std::move(*ch.receiver)]() mutable { audio_worker_loop(std::move(r)); });
    }
    ~Worker() {
        sender.reset();  // the loop ends once every sender is gone
        if (thread.joinable()) thread.join();
    }
};

// A gate a job can wait on.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return open; });
    }
    void release() {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
};

// Sends a job that keeps the worker busy until `gate` opens and answers
// `value`; returns once the job has started, however slow the machine.
std::future<std::optional<int>> occupy_worker(Worker& w, Gate& gate, int value) {
    auto started = std::make_shared<std::promise<void>>();
    auto running = started->get_future();
    auto reply = std::async(std::launch::async, [&w, &gate, started, value] {
        return request_audio_job<int>(w.sender.get(), [&gate, started, value] {
            started->set_value();
            gate.wait();
            return value;
        }, 60s);
    });
    EXPECT_EQ(running.wait_for(60s), std::future_status::ready);
    return reply;
}

}  // namespace

TEST(AudioWorker, RunsJobsInOrderOnItsOwnThread) {
    Worker w;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 5; ++i) {
        auto r = request_audio_job<int>(w.sender.get(), [&, i] {
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
            return i * 10;
        });
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, i * 10);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(AudioWorker, NoWorkerAnswersNoAnswerAtOnce) {
    // Deadlines far longer than any scheduling delay: only a request that
    // waits for them instead of answering at once takes that long.
    JobChannel ch = make_job_channel();
    ch.receiver.reset();  // the thread never started
    const auto t0 = std::chrono::steady_clock::now();
    auto r = request_audio_job<int>(ch.sender.get(), [] { return 1; }, 120s);
    EXPECT_FALSE(r.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);

    // Through the platform: the operations' failure answers, and nothing ran.
    auto audio = std::make_shared<test::FakeCoreAudio>();
    WindowsPlatformSeams seams;
    seams.audio = audio;
    seams.registry = std::make_shared<test::FakeRegistry>();
    seams.job_timeout = [] { return std::chrono::milliseconds(120s); };
    WindowsPlatform p(ch.sender, ".", seams);
    auto list = p.device_list("render");
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(*list.error, "el audio de Windows no respondió");
    EXPECT_EQ(p.device_channels("x"), 2);
    EXPECT_EQ(p.device_sample_rate("x"), 48000);
    EXPECT_EQ(p.supports_71("x"), kUnknown71);
    const JsonValue wsp = p.spatial_sound_state("x");
    EXPECT_TRUE(wsp["on"].is_null());
    EXPECT_EQ(wsp["objects"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(audio->list_calls + audio->mix_calls + audio->client_calls + audio->spatial_calls, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);
}

TEST(AudioWorker, HungJobTimesOutAndLaterJobOfAGoneCallerIsSkipped) {
    Worker w;
    Gate gate;
    // A job hangs like a stuck driver; its caller gives up after 50 ms.
    auto first = request_audio_job<int>(w.sender.get(), [&] { gate.wait(); return 1; }, 50ms);
    EXPECT_FALSE(first.has_value());
    // The driver comes back: the hung job's late reply goes nowhere.
    gate.release();

    // A request queued behind a job that keeps the worker busy gives up
    // while the worker cannot reach it...
    Gate busy;
    auto blocker = occupy_worker(w, busy, 4);
    std::atomic<int> second_ran{0};
    auto second = request_audio_job<int>(w.sender.get(), [&] { ++second_ran; return 2; }, 50ms);
    EXPECT_FALSE(second.has_value());
    busy.release();
    EXPECT_EQ(blocker.get().value_or(-1), 4);
    // ...and, its caller gone, is not run at all.
    auto third = request_audio_job<int>(w.sender.get(), [] { return 3; }, 60s);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(*third, 3);
    EXPECT_EQ(second_ran.load(), 0);
}

TEST(AudioWorker, JobWaitingBehindSlowJobStillAnswersWithinItsDeadline) {
    Worker w;
    Gate gate;
    auto first = occupy_worker(w, gate, 1);
    auto second = std::async(std::launch::async, [&] {
        return request_audio_job<int>(w.sender.get(), [] { return 2; }, 60s);
    });
    // Gives the second request time to queue behind the slow job; were it
    // later, it would simply run at once, and the answers would be the same.
    std::this_thread::sleep_for(20ms);
    gate.release();
    EXPECT_EQ(first.get().value_or(-1), 1);
    EXPECT_EQ(second.get().value_or(-1), 2);
}

TEST(AudioWorker, LoopEndsWhenTheSenderIsDropped) {
    JobChannel ch = make_job_channel();
    std::promise<void> ended;
    std::thread t([r = std::move(*ch.receiver), &ended]() mutable {
        audio_worker_loop(std::move(r));
        ended.set_value();
    });
    EXPECT_EQ(request_audio_job<int>(ch.sender.get(), [] { return 7; }).value_or(0), 7);
    ch.sender.reset();
    EXPECT_EQ(ended.get_future().wait_for(60s), std::future_status::ready);
    t.join();
}

TEST(AudioWorker, StartedWorkerServesThePlatform) {
    auto audio = std::make_shared<test::FakeCoreAudio>();
    audio->formats["dev"] = MixFormat{8, 44100};
    WindowsPlatformSeams seams;
    seams.audio = audio;
    seams.registry = std::make_shared<test::FakeRegistry>();
    WindowsPlatform p(start_audio_worker(), ".", seams);
    EXPECT_EQ(p.device_channels("dev"), 8);
    EXPECT_EQ(p.device_sample_rate("dev"), 44100);
    EXPECT_FALSE(p.is_demo());
    EXPECT_TRUE(p.can_deploy_plugins());
}

// The input operations reach the meter, hotkey, push-to-talk and shared-block
// records of the platform (their own behaviour is tested with them).
TEST(WindowsPlatformInput, OperationsReachTheirRecords) {
    WindowsPlatformSeams s;
    s.audio = std::make_shared<test::FakeCoreAudio>();
    s.registry = std::make_shared<test::FakeRegistry>();
    MeterEnv meter;
    int meter_starts = 0;
    meter.start_thread = [&](std::function<void()>) { ++meter_starts; return false; };
    meter.sleep = [](MeterClock::duration) {};
    meter.log = [](const std::string&) {};
    s.meter_env = meter;
    PttEnv ptt;
    int ptt_starts = 0;
    ptt.key_down = [](std::uint32_t) { return false; };
    ptt.wait = [] { return false; };
    ptt.start_thread = [&](std::function<void()>) { ++ptt_starts; return false; };
    s.ptt_env = ptt;
    int opens = 0;
    s.voz_opener = [&]() -> std::optional<VozMapping> { ++opens; return std::nullopt; };
    WindowsPlatform p(nullptr, ".", s);

    auto cb = std::make_shared<const std::function<void()>>([] {});
    HotkeyAnswer off = p.set_hotkey("ab", "", cb);
    EXPECT_TRUE(off.ok);
    EXPECT_EQ(off.message, "Atajo de ab desactivado.");
    EXPECT_FALSE(p.set_hotkey("ab", "Ctrl+Alt", cb).ok);
    p.clear_hotkeys();

    auto pcb = std::make_shared<const std::function<void(bool)>>([](bool) {});
    EXPECT_TRUE(p.set_ptt_key("f13", pcb));
    EXPECT_FALSE(p.set_ptt_key("Ctrl+V", pcb));
    EXPECT_EQ(ptt_starts, 1);

    EXPECT_FALSE(p.voz_status(1, std::nullopt).has_value());
    EXPECT_FALSE(p.voz_recording(false).has_value());
    EXPECT_GE(opens, 1);

    MicLevelReading r = p.mic_level("{0.0.1.00000000}.{x}");
    EXPECT_FALSE(r.level.has_value());
    EXPECT_EQ(meter_starts, 1);
}
