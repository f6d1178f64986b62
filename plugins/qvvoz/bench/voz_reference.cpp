// The signal chain as it stood before the block was split into stages: one
// pass per frame, libm's log2f/exp2f. The bench's --verify mode checks the
// production chain against it.
#include "voz_reference.h"

#include <algorithm>
#include <cmath>

namespace qvvoz {

namespace {

constexpr float kDbPerOctave = 6.0205999132796239f;
constexpr float kOctavesPerDb = 0.16609640474436813f;

inline double biquad(const double k[5], double s[2], double x) {
    const double y = k[0] * x + s[0];
    s[0] = k[1] * x - k[3] * y + s[1];
    s[1] = k[2] * x - k[4] * y;
    return y;
}

// Mean squares of both channels of one block, each summed in double in frame
// order (one loop, so the two sums overlap).
void mean_squares(const float* l, const float* r, std::int32_t n, float& ms_l, float& ms_r) {
    double acc_l = 0.0, acc_r = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        acc_l += static_cast<double>(l[i]) * l[i];
        acc_r += static_cast<double>(r[i]) * r[i];
    }
    ms_l = static_cast<float>(acc_l / n);
    ms_r = static_cast<float>(acc_r / n);
}

} // namespace

void voz_process_reference(VozDsp& d, const float* left, const float* right, float* out0, float* out1,
                 std::int32_t frames) {
    VozShared& sh = d.shared;
    if (d.dirty.load(std::memory_order_acquire)) voz_update_parameters(d);

    // Channel pick. An empty block carries no level: it leaves the smoothing
    // alone instead of feeding it 0/0.
    if (frames > 0) {
        float ms_l, ms_r;
        mean_squares(left, right, frames, ms_l, ms_r);
        d.smooth_l += (ms_l - d.smooth_l) * 0.02f;
        d.smooth_r += (ms_r - d.smooth_r) * 0.02f;
    }
    std::int32_t pick = sh.pick.load(std::memory_order_relaxed);
    if (d.smooth_l + d.smooth_r > 1e-10f) {
        if (d.smooth_r < 0.05f * d.smooth_l) pick = 0;
        else if (d.smooth_l < 0.05f * d.smooth_r) pick = 1;
        else pick = 2;
        sh.pick.store(pick, std::memory_order_relaxed);
    }

    VozDsp::Run f = d.run;
    const std::int32_t read = sh.meter_read.load(std::memory_order_relaxed);
    if (read != d.meter_ack) {
        f.max_det = f.max_in = f.max_out = f.max_comp = f.max_lim = 0.0f;
        d.meter_ack = read;
    }
    // The square root and the logarithm are monotonic: the detector maximum is
    // the root of the largest mean square and the limiter's is the reduction
    // of the smallest gain, one root and one logarithm per block.
    float max_det_ms = 0.0f, min_lim_gain = 2.0f;

    const bool recording = sh.capturing.load(std::memory_order_acquire) != 0 && sh.before && sh.after;
    float* const rec_before = recording ? sh.before : nullptr;
    float* const rec_after = recording ? sh.after : nullptr;
    std::int32_t filled = sh.filled.load(std::memory_order_relaxed);
    const std::int32_t capacity = recording ? sh.capacity : 0;

    // Settings, fixed for the block.
    const bool gate_on = d.gate_on, eq_on = d.eq_on, hp_on = d.hp_on, comp_on = d.comp_on, lim_on = d.lim_on;
    const float det_coef = d.det_coef, gate_open_ms = d.gate_open_ms, gate_close_ms = d.gate_close_ms;
    const float gate_att = d.gate_att, gate_rel = d.gate_rel, gain = d.gain;
    const std::int32_t gate_hold = d.gate_hold, gate_delay = d.gate_delay, W = d.lim_window;
    const float comp_att = d.comp_att, comp_rel = d.comp_rel, comp_thr = d.comp_thr, comp_slope = d.comp_slope;
    const float comp_makeup = d.comp_makeup, comp_knee_env = d.comp_knee_env, comp_makeup_lin = d.comp_makeup_lin;
    const float ceiling = d.lim_ceiling, lim_rel = d.lim_rel;

    constexpr std::int32_t gmask = kGateRing - 1, lmask = kLimRing - 1;

    auto hold_or_release = [&](float c) {
        if (f.hold_count < gate_hold) {
            ++f.hold_count;
        } else {
            f.gate_gain -= gate_rel;
            if (f.gate_gain < 0.0f) f.gate_gain = 0.0f;
        }
        return c * f.gate_gain;
    };
    auto attack = [&](float c) {
        f.gate_gain += gate_att;
        if (f.gate_gain > 1.0f) {
            f.gate_gain = 1.0f;
            return c;
        }
        return c * f.gate_gain;
    };

    const float* pick_src = pick == 1 ? right : left;
    for (std::int32_t i = 0; i < frames; ++i) {
        const float v = pick == 2 ? (left[i] + right[i]) * 0.5f : pick_src[i];
        f.max_in = std::max(f.max_in, std::fabs(v));

        f.det_ms += (v * v - f.det_ms) * det_coef;
        const float ms = f.det_ms;
        max_det_ms = std::max(max_det_ms, ms);

        float c = v;
        if (gate_on) {
            // The gate decides on the undelayed detector and acts on the
            // signal delayed by the look-ahead, so onsets pass whole.
            d.gate_ring[f.gate_counter & gmask] = v;
            c = d.gate_ring[(f.gate_counter - gate_delay) & gmask];
            ++f.gate_counter;
            if (f.gate_is_open) {
                if (ms < gate_close_ms) { // level below the closing threshold
                    f.gate_is_open = 0;
                    f.hold_count = 0;
                    c = hold_or_release(c);
                } else {
                    c = attack(c);
                }
            } else if (ms > gate_open_ms) { // level above the opening threshold
                f.gate_is_open = 1;
                c = attack(c);
            } else {
                c = hold_or_release(c);
            }
        }

        c *= gain;

        if (eq_on) {
            double x = c;
            if (hp_on) x = biquad(d.bq[0], d.bq_state[0], x);
            x = biquad(d.bq[1], d.bq_state[1], x);
            x = biquad(d.bq[2], d.bq_state[2], x);
            x = biquad(d.bq[3], d.bq_state[3], x);
            c = static_cast<float>(x);
        }

        if (comp_on) {
            const float a = std::fabs(c);
            const float k = a > f.comp_env ? comp_att : comp_rel;
            f.comp_env = a + (f.comp_env - a) * k;
            if (f.comp_env <= comp_knee_env) {
                c *= comp_makeup_lin; // o <= -3 dB: no reduction
            } else {
                const float o = kDbPerOctave * std::log2(f.comp_env + 1e-12f) - comp_thr;
                float r = 0.0f;
                if (o > 3.0f) r = o * comp_slope;
                else if (o > -3.0f) r = (o + 3.0f) * (o + 3.0f) / 12.0f * comp_slope;
                f.max_comp = std::max(f.max_comp, r);
                c *= std::exp2((comp_makeup - r) * kOctavesPerDb);
            }
        }

        if (lim_on) {
            const std::int64_t n = f.lim_n;
            const float a = std::fabs(c);
            const float need = a > ceiling ? ceiling / a : 1.0f;
            // Monotonic queue: the head holds the smallest need of the last W + 1 frames.
            while (f.q_tail != f.q_head && d.lim_q[(f.q_tail - 1) & lmask].v >= need) f.q_tail = (f.q_tail - 1) & lmask;
            d.lim_q[f.q_tail] = {n, need};
            f.q_tail = (f.q_tail + 1) & lmask;
            while (d.lim_q[f.q_head].t < n - W) f.q_head = (f.q_head + 1) & lmask;
            const float m = d.lim_q[f.q_head].v;

            f.lim_sum += static_cast<double>(m) - d.lim_avg[(n - W) & lmask];
            d.lim_avg[n & lmask] = m;
            if (++f.lim_resum > 8191) {
                // The running sum drifts by rounding; make it exact again.
                double s = 0.0;
                for (std::int32_t k = 0; k < W; ++k) s += d.lim_avg[(n - k) & lmask];
                f.lim_sum = s;
                f.lim_resum = 0;
            }
            const float target = static_cast<float>(std::min(1.0, f.lim_sum / W));
            if (f.lim_gain > target) f.lim_gain = target;
            else f.lim_gain = target + (f.lim_gain - target) * lim_rel;

            d.lim_delay[n & lmask] = c;
            const float delayed = d.lim_delay[(n - W) & lmask];
            c = std::clamp(delayed * f.lim_gain, -ceiling, ceiling);
            min_lim_gain = std::min(min_lim_gain, f.lim_gain);
            f.lim_n = n + 1;
        }

        if (c > 1.0f) c = 1.0f;
        else if (c < -1.0f) c = -1.0f;
        f.max_out = std::max(f.max_out, std::fabs(c));

        out0[i] = c;
        if (out1) out1[i] = c;

        if (filled < capacity) {
            rec_before[filled] = v;
            rec_after[filled] = c;
            ++filled;
        }
    }

    f.max_det = std::max(f.max_det, std::sqrt(max_det_ms));
    if (min_lim_gain <= 1.0f) f.max_lim = std::max(f.max_lim, -20.0f * std::log10(min_lim_gain + 1e-12f));
    d.run = f;

    sh.det.store(f.max_det, std::memory_order_relaxed);
    sh.in.store(f.max_in, std::memory_order_relaxed);
    sh.out.store(f.max_out, std::memory_order_relaxed);
    sh.comp.store(f.max_comp, std::memory_order_relaxed);
    sh.lim.store(f.max_lim, std::memory_order_relaxed);
    sh.gate.store(gate_on ? f.gate_gain : 1.0f, std::memory_order_relaxed);

    if (recording) {
        sh.filled.store(filled, std::memory_order_relaxed);
        if (filled >= sh.capacity) {
            sh.capturing.store(0, std::memory_order_relaxed);
            sh.ready.store(1, std::memory_order_release);
        }
    }
}

} // namespace qvvoz
