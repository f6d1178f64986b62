// Microphone level meter: mic_level keeps a "qva-mic" thread alive for one
// capture endpoint; the thread opens its own shared-mode capture stream and
// publishes the peak sample value of every window of at least 50 ms.
//
// The Core Audio side sits behind MeterCapture, the clock and the thread start
// behind MeterEnv, so that the run logic is tested without a sound card.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio_platform.h"

namespace qva {

using MeterClock = std::chrono::steady_clock;

// One shared-mode capture stream, created, used and released on the meter
// thread. Errors are the texts the page shows.
class MeterCapture {
public:
    virtual ~MeterCapture() = default;
    // Opens and starts the stream on the endpoint.
    virtual std::optional<std::string> open(const std::string& endpoint_id) = 0;
    // Whether the stream carries 32-bit float samples (only those are metered).
    virtual bool carries_float() const = 0;
    // Takes every waiting packet, raising window_peak to the largest absolute
    // float sample seen.
    virtual std::optional<std::string> drain(float& window_peak) = 0;
    // Stops the stream (when started) and releases everything.
    virtual void close() = 0;
};

struct MeterEnv {
    std::function<std::unique_ptr<MeterCapture>()> make_capture;
    std::function<MeterClock::time_point()> now = [] { return MeterClock::now(); };
    std::function<void(MeterClock::duration)> sleep;
    // Starts the body on a thread of its own; false when it could not start.
    std::function<bool(std::function<void()>)> start_thread;
    std::function<void(const std::string&)> log;
};

// The real environment: this platform's capture stream, a thread named
// "qva-mic", log_line.
MeterEnv default_meter_env();

// Core Audio capture on Windows; elsewhere a stream that cannot be opened.
std::unique_ptr<MeterCapture> make_platform_capture();

// How long a run keeps going without a mic_level call.
inline constexpr std::chrono::seconds kMeterKeepAlive{6};
// Restarts for the same device after a failed run are held back this long.
inline constexpr std::chrono::seconds kMeterRetryDelay{2};

struct MicMeterState {
    explicit MicMeterState(MeterEnv e) : env(std::move(e)) {}

    const MeterEnv env;

    std::mutex lock;
    std::string device_id;
    std::uint64_t run = 0;
    bool running = false;
    std::optional<MeterClock::time_point> deadline;
    std::optional<std::string> error;
    std::optional<MeterClock::time_point> peak_time;
    float last_peak = 0.0f;
    // When the last run of device_id ended (with an error or unstarted thread).
    std::optional<MeterClock::time_point> failed_at;
    // The last error text written to the log, so a repeating failure is
    // logged once.
    std::optional<std::string> logged_error;
};

std::shared_ptr<MicMeterState> make_mic_meter_state(MeterEnv env = default_meter_env());

// The mic_level operation: pushes the keep-alive deadline, starts a run when
// needed and answers the current reading.
MicLevelReading mic_level_for(const std::shared_ptr<MicMeterState>& state,
                              const std::string& endpoint_id);

// Body of one "qva-mic" thread (normally started by mic_level_for).
void mic_meter_thread(std::string endpoint_id, std::shared_ptr<MicMeterState> state,
                      std::uint64_t run);

// Stores a peak when the run is still current.
void meter_publish(MicMeterState& state, std::uint64_t run, float peak);

// Largest absolute value among the samples and `peak`, NaN ignored.
float raise_peak(float peak, const float* samples, std::size_t count);

// 20 * log10(peak + 1e-12), in double.
double peak_to_db(float peak);

}  // namespace qva
