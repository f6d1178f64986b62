// The microphone meter's runs against a scripted capture stream and a clock
// that moves only when the meter sleeps; thread bodies are kept and run by
// the test, so every interleaving is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "mic_meter.h"
#include "test_wait.h"

namespace qva {
namespace {

using namespace std::chrono_literals;

struct Clock {
    std::mutex m;
    MeterClock::time_point t{std::chrono::hours(100)};
    MeterClock::time_point now() {
        std::lock_guard<std::mutex> g(m);
        return t;
    }
    void advance(MeterClock::duration d) {
        std::lock_guard<std::mutex> g(m);
        t += d;
    }
};

// What one capture stream does: its open error, whether it carries floats,
// and the samples of each drain (called once per 10 ms poll).
struct Script {
    std::optional<std::string> open_error;
    bool floats = true;
    std::function<std::vector<float>(int)> samples = [](int) { return std::vector<float>(8, 0.0f); };
    std::function<void(int)> on_drain;  // runs before the drain, lock-free
};

class ScriptedCapture final : public MeterCapture {
public:
    explicit ScriptedCapture(Script s) : s_(std::move(s)) {}
    std::optional<std::string> open(const std::string&) override { return s_.open_error; }
    bool carries_float() const override { return s_.floats; }
    std::optional<std::string> drain(float& peak) override {
        if (s_.on_drain) s_.on_drain(n_);
        const auto v = s_.samples(n_++);
        if (s_.floats) peak = raise_peak(peak, v.data(), v.size());
        return std::nullopt;
    }
    void close() override { closed = true; }
    bool closed = false;

private:
    Script s_;
    int n_ = 0;
};

struct Harness {
    Clock clock;
    std::vector<Script> scripts;  // one per capture made, in order
    std::size_t made = 0;
    std::vector<std::function<void()>> bodies;
    bool thread_starts = true;
    int start_attempts = 0;
    std::vector<std::string> log;

    std::shared_ptr<MicMeterState> state() {
        MeterEnv env;
        env.now = [this] { return clock.now(); };
        env.sleep = [this](MeterClock::duration d) { clock.advance(d); };
        env.make_capture = [this]() -> std::unique_ptr<MeterCapture> {
            return std::make_unique<ScriptedCapture>(scripts.at(made++));
        };
        env.start_thread = [this](std::function<void()> b) {
            ++start_attempts;
            if (!thread_starts) return false;
            bodies.push_back(std::move(b));
            return true;
        };
        env.log = [this](const std::string& line) { log.push_back(line); };
        return make_mic_meter_state(std::move(env));
    }
};

TEST(InputMeter, DecibelsOfPeaks) {
    EXPECT_EQ(peak_to_db(0.0f), -240.0);
    EXPECT_EQ(peak_to_db(1.0f), 20.0 * std::log10(1.0 + 1e-12));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float samples[] = {0.25f, nan, -0.75f, 0.5f};
    EXPECT_EQ(raise_peak(0.0f, samples, 4), 0.75f);
    EXPECT_EQ(raise_peak(0.9f, samples, 4), 0.9f);
}

TEST(InputMeter, SilencePublishesMinus240OnlyAfterTheFirstWindow) {
    Harness h;
    auto state = h.state();
    const auto t0 = h.clock.now();
    std::vector<std::pair<MeterClock::duration, MicLevelReading>> readings;
    Script s;
    s.on_drain = [&](int) {
        if (h.clock.now() - t0 < 200ms) readings.emplace_back(h.clock.now() - t0, mic_level_for(state, "A"));
    };
    h.scripts.push_back(s);

    EXPECT_FALSE(mic_level_for(state, "A").level);
    ASSERT_EQ(h.bodies.size(), 1u);
    h.bodies[0]();

    ASSERT_GE(readings.size(), 10u);
    for (const auto& [at, r] : readings) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(at).count());
        EXPECT_FALSE(r.error);
        if (at <= 50ms)  // the window that ends at 50 ms is published after this drain
            EXPECT_FALSE(r.level);
        else
            EXPECT_EQ(r.level, -240.0);
    }
    // No call for 6 s: the run ended by itself, without error.
    EXPECT_FALSE(state->running);
    EXPECT_FALSE(state->error);
    EXPECT_TRUE(h.log.empty());
    // The next call starts a new run, which has no level until it publishes.
    EXPECT_FALSE(mic_level_for(state, "A").level);
    EXPECT_EQ(state->run, 2u);
    // A peak a second old or older means a stuck or gone thread: no level.
    meter_publish(*state, 2, 0.5f);
    meter_publish(*state, 1, 1.0f);  // an older run's peak is dropped
    h.clock.advance(999ms);
    EXPECT_EQ(mic_level_for(state, "A").level, 20.0 * std::log10(0.5 + 1e-12));
    h.clock.advance(1ms);
    EXPECT_FALSE(mic_level_for(state, "A").level);
}

TEST(InputMeter, SwitchingDevicesNeverReportsTheOldDevicesPeaks) {
    Harness h;
    auto state = h.state();
    Script loud;
    loud.samples = [](int) { return std::vector<float>{1.0f, -1.0f}; };
    loud.on_drain = [&](int n) {
        if (n == 7) mic_level_for(state, "B");  // inside A's second window
    };
    Script quiet;
    std::vector<std::optional<double>> b_levels;
    quiet.on_drain = [&](int n) {
        if (n < 30) b_levels.push_back(mic_level_for(state, "B").level);
    };
    h.scripts = {loud, quiet};

    mic_level_for(state, "A");
    h.bodies.at(0)();  // A publishes one window, then sees B's run and ends
    ASSERT_EQ(h.bodies.size(), 2u);
    EXPECT_TRUE(state->running);  // A ended without touching B's run
    EXPECT_EQ(state->device_id, "B");
    EXPECT_FALSE(mic_level_for(state, "B").level);

    h.bodies.at(1)();
    for (const auto& level : b_levels)
        if (level) {
            EXPECT_EQ(*level, -240.0);
        }
    EXPECT_TRUE(std::count_if(b_levels.begin(), b_levels.end(), [](auto& l) { return l.has_value(); }) > 0);
}

TEST(InputMeter, AnIntegerStreamRunsButNeverHasALevel) {
    Harness h;
    auto state = h.state();
    Script s;
    s.floats = false;
    std::vector<std::optional<double>> levels;
    s.on_drain = [&](int n) {
        if (n < 40) levels.push_back(mic_level_for(state, "A").level);
    };
    h.scripts.push_back(s);
    mic_level_for(state, "A");
    h.bodies.at(0)();
    EXPECT_EQ(levels.size(), 40u);
    for (const auto& l : levels) EXPECT_FALSE(l);
    EXPECT_FALSE(state->error);
}

TEST(InputMeter, AFailedRunShowsItsErrorHoldsBackRestartsAndLogsOnce) {
    Harness h;
    auto state = h.state();
    Script broken;
    broken.open_error = "(-2004287480, 'Device in use', (None, None, None, 0, None))";
    h.scripts = {broken, broken, Script{}};

    EXPECT_FALSE(mic_level_for(state, "A").error);
    h.bodies.at(0)();
    EXPECT_FALSE(state->running);
    ASSERT_EQ(h.log.size(), 1u);
    EXPECT_EQ(h.log[0], "QV Voz: no se pudo abrir el micrófono: " + *broken.open_error);

    // The page sees the error; no restart for about two seconds.
    for (int i = 0; i < 5; ++i) {
        h.clock.advance(300ms);
        EXPECT_EQ(mic_level_for(state, "A").error, broken.open_error);
    }
    EXPECT_EQ(h.bodies.size(), 1u);
    h.clock.advance(600ms);
    EXPECT_EQ(mic_level_for(state, "A").error, broken.open_error);  // restarted, error still shown
    ASSERT_EQ(h.bodies.size(), 2u);
    h.bodies.at(1)();
    EXPECT_EQ(h.log.size(), 1u);  // the same failure is not logged again

    h.clock.advance(2100ms);
    mic_level_for(state, "A");
    ASSERT_EQ(h.bodies.size(), 3u);
    // The stream opens this time: the old error goes away with the new run.
    std::optional<std::string> err_during_run = "unset";
    h.scripts[2].on_drain = [&](int n) {
        if (n == 0) err_during_run = mic_level_for(state, "A").error;
    };
    h.bodies.at(2)();
    EXPECT_FALSE(err_during_run);
    EXPECT_FALSE(state->error);
}

TEST(InputMeter, AnotherDeviceIsNotHeldBackByTheFirstOnesFailure) {
    Harness h;
    auto state = h.state();
    Script broken;
    broken.open_error = "E";
    h.scripts = {broken, Script{}};
    mic_level_for(state, "A");
    h.bodies.at(0)();
    const auto r = mic_level_for(state, "B");
    EXPECT_EQ(h.bodies.size(), 2u);
    EXPECT_FALSE(r.error);
}

TEST(InputMeter, AThreadThatCannotStartIsRetriedLater) {
    Harness h;
    h.thread_starts = false;
    auto state = h.state();
    mic_level_for(state, "A");
    EXPECT_FALSE(state->running);
    h.clock.advance(1s);
    mic_level_for(state, "A");
    EXPECT_EQ(h.start_attempts, 1);
    h.clock.advance(1100ms);
    h.thread_starts = true;
    h.scripts.push_back(Script{});
    mic_level_for(state, "A");
    EXPECT_EQ(h.start_attempts, 2);
    EXPECT_TRUE(state->running);
    EXPECT_EQ(h.bodies.size(), 1u);
}

// The real environment of this build, with real threads: natively the
// stand-in fails at once, and the failure reaches the reading.
TEST(InputMeter, DefaultEnvironmentReportsItsOutcome) {
#ifdef _WIN32
    GTEST_SKIP() << "covered by the Windows tests";
#else
    auto env = default_meter_env();
    env.log = [](const std::string&) {};
    auto state = make_mic_meter_state(std::move(env));
    MicLevelReading r;
    qvtest::wait_until([&] {
        r = mic_level_for(state, "{0.0.1.00000000}.{x}");
        return r.error.has_value();
    });
    EXPECT_EQ(r.error, "no hay captura de audio en este sistema");
#endif
}

}  // namespace
}  // namespace qva
