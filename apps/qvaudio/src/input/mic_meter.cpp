/*
 * Measures the peak level of a capture endpoint on a background thread that lives only while
 * readings are asked for. mic_level_for renews the deadline, starts mic_meter_thread when needed
 * and answers from the shared state without waiting for a new measurement. Each start raises the
 * run number, and a thread whose number is outdated stops and can no longer change the level or
 * the error.
 */
#include "mic_meter.h"

#include <cmath>
#include <thread>

#include "app_log.h"
#include "input_thread.h"

namespace qva {

namespace {

constexpr std::chrono::milliseconds kPollPeriod{10};
constexpr std::chrono::milliseconds kWindow{50};

}  // namespace

float raise_peak(float peak, const float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const float a = std::fabs(samples[i]);
        if (a > peak) peak = a;  // false for NaN, which is skipped
    }
    return peak;
}

// The small addend keeps the logarithm finite: silence gives -240 dB, 0.5 about -6 dB and full
// scale about 0 dB.
double peak_to_db(float peak) { return 20.0 * std::log10(static_cast<double>(peak) + 1e-12); }

MeterEnv default_meter_env() {
    MeterEnv env;
    env.make_capture = make_platform_capture;
    env.sleep = [](MeterClock::duration d) { std::this_thread::sleep_for(d); };
    env.start_thread = [](std::function<void()> body) { return start_named_thread("qva-mic", std::move(body)); };
    env.log = [](const std::string& line) { log_line(line); };
    return env;
}

std::shared_ptr<MicMeterState> make_mic_meter_state(MeterEnv env) {
    return std::make_shared<MicMeterState>(std::move(env));
}

void meter_publish(MicMeterState& state, std::uint64_t run, float peak) {
    const auto now = state.env.now();
    std::lock_guard<std::mutex> g(state.lock);
    if (state.run != run) return;
    state.peak_time = now;
    state.last_peak = peak;
}

MicLevelReading mic_level_for(const std::shared_ptr<MicMeterState>& state, const std::string& endpoint_id) {
    auto& s = *state;
    const auto now = s.env.now();
    std::lock_guard<std::mutex> g(s.lock);
    s.deadline = now + kMeterKeepAlive;

    const bool same_device = s.device_id == endpoint_id;
    // After a failed run of this device the error is shown first and a
    // restart waits a little, so a device that keeps failing is neither
    // hammered nor hidden behind a restart that clears its error at once.
    const bool held_back = same_device && s.failed_at && now - *s.failed_at < kMeterRetryDelay;
    // Another device starts at once, even during a hold-back. The same device starts only when no
    // run is active: after a failure at second 10, calls before second 12 just return the error.
    if ((!s.running && !held_back) || !same_device) {
        s.run += 1;
        s.device_id = endpoint_id;
        s.running = true;
        s.peak_time.reset();
        if (!same_device) {
            s.error.reset();
            s.failed_at.reset();
            s.logged_error.reset();
        }
        const std::uint64_t run = s.run;
        // Called with the lock held, so start_thread must not run the body inline:
        // mic_meter_thread takes the same lock.
        const bool started = s.env.start_thread
                                 ? s.env.start_thread([id = endpoint_id, state, run] {
                                       mic_meter_thread(id, state, run);
                                   })
                                 : false;
        if (!started) {
            // Not dead for good: the next call after the hold-back tries again.
            s.running = false;
            s.failed_at = now;
        }
    }

    MicLevelReading reading;
    // A level older than one second is not reported. The time is read before the lock is taken, so
    // a peak published meanwhile may be stamped later than now; it counts as fresh.
    if (s.peak_time && (now < *s.peak_time || now - *s.peak_time < std::chrono::seconds(1)))
        reading.level = peak_to_db(s.last_peak);
    reading.error = s.error;
    return reading;
}

void mic_meter_thread(std::string endpoint_id, std::shared_ptr<MicMeterState> state, std::uint64_t run) {
    auto& s = *state;
    const auto& env = s.env;
    std::optional<std::string> error;
    std::unique_ptr<MeterCapture> capture = env.make_capture ? env.make_capture() : nullptr;
    if (!capture) {
        error = "MeterCapture: puntero nulo";
    } else {
        error = capture->open(endpoint_id);
        if (!error) {
            {
                // The stream works again: an error kept from an earlier
                // failed run of this device no longer applies.
                std::lock_guard<std::mutex> g(s.lock);
                if (s.run == run) {
                    s.error.reset();
                    s.failed_at.reset();
                }
            }
            const bool floats = capture->carries_float();
            auto window_start = env.now();
            float window_peak = 0.0f;
            for (;;) {
                {
                    const auto now = env.now();
                    std::lock_guard<std::mutex> g(s.lock);
                    // Ends the run when a newer one has replaced it or when the keep-alive has
                    // passed without a call.
                    if (s.run != run || !s.deadline || !(now < *s.deadline)) break;
                }
                env.sleep(kPollPeriod);
                error = capture->drain(window_peak);
                if (error) break;
                const auto now = env.now();
                // Rounds down to whole milliseconds, so 49.9 ms does not yet close the window.
                if (std::chrono::floor<std::chrono::milliseconds>(now - window_start) >= kWindow) {
                    // Other sample formats are still drained, but publish nothing, so the level
                    // stays empty.
                    if (floats) meter_publish(s, run, window_peak);
                    window_start = now;
                    window_peak = 0.0f;
                }
            }
        }
        // Also reached after a failed open, so close must cope with a partly opened stream.
        capture->close();
    }

    const auto now = env.now();
    std::lock_guard<std::mutex> g(s.lock);
    if (error && s.logged_error != error) {
        // One log line per distinct failure, not one per restart.
        if (env.log) env.log("QV Voz: no se pudo abrir el micrófono: " + *error);
        s.logged_error = error;
    }
    // Only the current run may report its end. One that ended without an error clears failed_at,
    // so the next call can restart it without a delay.
    if (s.run == run) {
        s.running = false;
        s.error = error;
        if (error)
            s.failed_at = now;
        else
            s.failed_at.reset();
    }
}

}  // namespace qva
