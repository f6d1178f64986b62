// Signal chain of the microphone filter: channel pick, look-ahead gate, gain,
// four biquads, compressor, look-ahead limiter and hard clip. Free of any VST
// or OS type so it is tested and benchmarked directly.
#pragma once

#include "voz_params.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qvvoz {

inline constexpr int kGateRing = 2048;
inline constexpr int kLimRing = 512;

// Meters and recording state shared by the audio thread and the block
// worker. Meters are relaxed atomics (a torn or stale value only shows on a
// meter); the recording flags carry the hand-over of the buffers.
struct VozShared {
    std::atomic<float> det{0}, in{0}, out{0}, gate{1}, comp{0}, lim{0};
    std::atomic<std::int32_t> meter_read{0}; // bumped by the worker after each snapshot
    std::atomic<std::int32_t> pick{0};       // 0 left, 1 right, 2 both
    std::atomic<double> rate{48000.0};

    // Buffers and capacity are written by the worker only while capturing and
    // ready are both 0, and published by the release store of capturing.
    float* before = nullptr;
    float* after = nullptr;
    std::int32_t capacity = 0;
    // Set to 0 by the worker before it starts a capture, then advanced by the
    // audio thread, which reads it only while capturing.
    std::atomic<std::int32_t> filled{0};
    std::atomic<std::int32_t> capturing{0};
    std::atomic<std::int32_t> ready{0};
};

// Hands a full recording over to the worker: `ready` first, `capturing`
// cleared after it. The worker starts a new capture only when it sees both at
// 0, so no request, whenever it lands, can start one (and free or refill the
// buffers) before this clip is published. `between` runs between the two
// stores; tests play the worker there.
template <class Between> void voz_end_recording(VozShared& sh, Between&& between) {
    sh.ready.store(1, std::memory_order_release);
    between();
    sh.capturing.store(0, std::memory_order_release);
}
inline void voz_end_recording(VozShared& sh) {
    voz_end_recording(sh, [] {});
}

struct VozLimQueueEntry {
    std::int64_t t;
    float v;
};

struct VozDsp {
    // Normalised parameters; the host may set them from any thread.
    std::atomic<float> params[kVozParamCount];
    std::atomic<std::int32_t> dirty{0};

    // Derived values (voz_update_parameters).
    bool gate_on = false, eq_on = false, comp_on = false, lim_on = false, hp_on = false;
    float gate_open_lvl = 0, gate_close_lvl = 0, gate_att = 0, gate_rel = 0, det_coef = 0;
    // The same thresholds on the detector's mean square: sqrt(ms) < close
    // exactly when ms < gate_close_ms, sqrt(ms) > open exactly when ms > gate_open_ms.
    float gate_open_ms = 0, gate_close_ms = 0;
    std::int32_t gate_hold = 0;
    float gain = 1;
    double bq[4][5] = {}; // high-pass, low shelf, peaking, high shelf: b0 b1 b2 a1 a2
    float comp_slope = 0, comp_thr = 0, comp_att = 0, comp_rel = 0, comp_makeup = 0;
    // Below this envelope the compressor's reduction is 0 and only the make-up
    // gain applies; both precomputed so quiet passages cost no logarithm.
    float comp_knee_env = 0, comp_makeup_lin = 1;
    float lim_ceiling = 1, lim_rel = 0;
    std::int32_t lim_window = 1;
    std::int32_t gate_delay = 1;

    // Scalar signal state, copied into a local for each block (the output
    // pointers are float* and could alias any float here, which would force
    // every value back to memory on every frame).
    struct Run {
        float det_ms = 0, gate_gain = 0;
        std::int32_t gate_is_open = 0, hold_count = 0;
        std::int64_t gate_counter = 0;
        float comp_env = 0;
        std::int32_t q_head = 0, q_tail = 0;
        std::int64_t lim_n = 0;
        double lim_sum = 0;
        float lim_gain = 1;
        std::int32_t lim_resum = 0;
        // How many of the latest window minima were 1 (capped): when at least
        // the window, the running sum cannot move while nothing needs limiting.
        std::int32_t lim_ones = 0;
        // Running block maxima for the meters.
        float max_det = 0, max_in = 0, max_out = 0, max_comp = 0, max_lim = 0;
    } run;

    float gate_ring[kGateRing] = {};
    double bq_state[4][2] = {};
    // Limiter rings and the minimum queue.
    float lim_avg[kLimRing] = {};
    float lim_delay[kLimRing] = {};
    VozLimQueueEntry lim_q[kLimRing] = {};

    // Channel pick smoothing.
    float smooth_l = 0, smooth_r = 0;
    // Meter read counter value the maxima were last restarted for.
    std::int32_t meter_ack = 0;

    VozShared shared;
};

// Parameter value in its own unit from a normalised value, in float32.
float voz_param_value(std::size_t index, float x);
// Normalised value of a value in its own unit (no rounding, no clamping).
float voz_param_normalize(std::size_t index, double value);
// Default of each parameter in its own unit.
double voz_param_default(std::size_t index);

// Fresh chain: default parameters at 48 kHz, recomputed and reset.
void voz_init(VozDsp& d);
// Stores a normalised value (clamped to 0..1) and marks the chain dirty;
// indexes outside the table are ignored.
void voz_set_param(VozDsp& d, std::int32_t index, float value);
float voz_get_param(const VozDsp& d, std::int32_t index);
// Sample rates of 1000 Hz or below (and non-finite ones) are ignored.
void voz_set_rate(VozDsp& d, double rate);

void voz_update_parameters(VozDsp& d);
void voz_reset(VozDsp& d);

// Where an EQ section at `freq` Hz is placed at rate fs: below 0.45·fs (a
// filter at or above half the rate is unstable), or 0 when it cannot be
// placed and is bypassed.
double voz_eq_section_hz(double freq, double fs);

// Puts back the initial value of any non-finite signal state (after a NaN or
// infinite sample); finite state stays as it is. Run at the end of each block.
void voz_recover_nonfinite(VozDsp& d);

// Audio EQ Cookbook design, normalised by a0. type 0 high-pass, 1 low shelf,
// 2 peaking, anything else high shelf.
void voz_design_biquad(double out[5], int type, double freq, double gain_db, double q, double fs);

// One block. right may equal left (mono hosts); out1 may be null.
void voz_process(VozDsp& d, const float* left, const float* right, float* out0, float* out1, std::int32_t frames);

} // namespace qvvoz
