#include "voz_dsp.h"

#include <algorithm>
#include <cmath>

namespace qvvoz {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kQButterworth = 0.7071067811865476;
// 20·log10(x) = kDbPerOctave·log2(x); 10^(y/20) = 2^(y·kOctavesPerDb).
constexpr float kDbPerOctave = 6.0205999132796239f;
constexpr float kOctavesPerDb = 0.16609640474436813f;

// Defaults of the plug-in itself (qvaudio always sends all 21 values).
constexpr double kDefaults[kVozParamCount] = {
    0, -26, -32, 25, 200, 150, 0,     // gate, gain
    0, 0, 0, 0, 0,                    // EQ
    0, 10, -18, 6, 60, 0,             // compressor
    0, -6, 60,                        // limiter
};

// Smoothing coefficient exp(-1/(ms * 0.001 * fs)); 0 for a non-positive time.
float time_coef(float ms, double fs) {
    if (ms <= 0) return 0.0f;
    return static_cast<float>(std::exp(-1.0 / (static_cast<double>(ms) * 0.001 * fs)));
}

float step_per_sample(float ms, double fs) {
    return static_cast<float>(1.0 / (static_cast<double>(ms) * 0.001 * fs + 1.0));
}

// Sample count trunc(x) limited to [lo, hi]; the limit comes first so that no
// out-of-range double is converted.
std::int32_t samples_in(double x, std::int32_t lo, std::int32_t hi) {
    return static_cast<std::int32_t>(std::clamp(x, static_cast<double>(lo), static_cast<double>(hi)));
}

// Smallest mean square whose float square root is not below `level`.
float ms_not_below(float level) {
    float t = level * level;
    while (t > 0.0f && std::sqrt(std::nextafter(t, 0.0f)) >= level) t = std::nextafter(t, 0.0f);
    while (std::sqrt(t) < level) t = std::nextafter(t, INFINITY);
    return t;
}

// Largest mean square whose float square root is not above `level`.
float ms_not_above(float level) {
    float t = level * level;
    while (std::sqrt(std::nextafter(t, INFINITY)) <= level) t = std::nextafter(t, INFINITY);
    while (t > 0.0f && std::sqrt(t) > level) t = std::nextafter(t, 0.0f);
    return t;
}

float db_to_lin(float db) { return static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0)); }

} // namespace

float voz_param_value(std::size_t index, float x) {
    const auto& s = kVozParamSpecs[index];
    const float lo = static_cast<float>(s.min), hi = static_cast<float>(s.max);
    return lo + (hi - lo) * x;
}

float voz_param_normalize(std::size_t index, double value) {
    const auto& s = kVozParamSpecs[index];
    return static_cast<float>((value - s.min) / (s.max - s.min));
}

double voz_param_default(std::size_t index) { return kDefaults[index]; }

void voz_set_param(VozDsp& d, std::int32_t index, float value) {
    if (index < 0 || static_cast<std::size_t>(index) >= kVozParamCount) return;
    // NaN fails both comparisons; store 0 rather than poison every stage.
    const float v = value >= 0.0f ? std::min(value, 1.0f) : 0.0f;
    d.params[index].store(v, std::memory_order_relaxed);
    d.dirty.store(1, std::memory_order_release);
}

float voz_get_param(const VozDsp& d, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= kVozParamCount) return 0.0f;
    return d.params[index].load(std::memory_order_relaxed);
}

void voz_set_rate(VozDsp& d, double rate) {
    // An infinite rate would turn every time constant and sample count into
    // nonsense (and the block's whole-Hz field into an invalid conversion).
    if (rate > 1000.0 && std::isfinite(rate)) d.shared.rate.store(rate, std::memory_order_relaxed);
}

void voz_init(VozDsp& d) {
    d.shared.rate.store(48000.0, std::memory_order_relaxed);
    for (std::size_t i = 0; i < kVozParamCount; ++i)
        d.params[i].store(voz_param_normalize(i, kDefaults[i]), std::memory_order_relaxed);
    d.shared.pick.store(0, std::memory_order_relaxed);
    voz_update_parameters(d);
    voz_reset(d);
}

void voz_design_biquad(double out[5], int type, double freq, double gain_db, double q, double fs) {
    const double A = std::pow(10.0, gain_db / 40.0);
    const double w0 = 2.0 * kPi * freq / fs;
    const double cw = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double sa = 2.0 * std::sqrt(A) * alpha;
    double b0, b1, b2, a0, a1, a2;
    switch (type) {
    case 0: // high-pass
        b0 = (1.0 + cw) / 2.0;
        b1 = -(1.0 + cw);
        b2 = (1.0 + cw) / 2.0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cw;
        a2 = 1.0 - alpha;
        break;
    case 1: // low shelf
        b0 = A * ((A + 1.0) - (A - 1.0) * cw + sa);
        b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cw);
        b2 = A * ((A + 1.0) - (A - 1.0) * cw - sa);
        a0 = (A + 1.0) + (A - 1.0) * cw + sa;
        a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cw);
        a2 = (A + 1.0) + (A - 1.0) * cw - sa;
        break;
    case 2: // peaking
        b0 = 1.0 + alpha * A;
        b1 = -2.0 * cw;
        b2 = 1.0 - alpha * A;
        a0 = 1.0 + alpha / A;
        a1 = -2.0 * cw;
        a2 = 1.0 - alpha / A;
        break;
    default: // high shelf
        b0 = A * ((A + 1.0) + (A - 1.0) * cw + sa);
        b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cw);
        b2 = A * ((A + 1.0) + (A - 1.0) * cw - sa);
        a0 = (A + 1.0) - (A - 1.0) * cw + sa;
        a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cw);
        a2 = (A + 1.0) - (A - 1.0) * cw - sa;
        break;
    }
    out[0] = b0 / a0;
    out[1] = b1 / a0;
    out[2] = b2 / a0;
    out[3] = a1 / a0;
    out[4] = a2 / a0;
}

void voz_update_parameters(VozDsp& d) {
    using namespace vp;
    // Cleared before the values are read: a change the host makes meanwhile
    // sets the flag again and is picked up by the next block, not lost.
    d.dirty.exchange(0, std::memory_order_acq_rel);
    const double fs = d.shared.rate.load(std::memory_order_relaxed);
    float v[kVozParamCount];
    for (std::size_t i = 0; i < kVozParamCount; ++i)
        v[i] = voz_param_value(i, d.params[i].load(std::memory_order_relaxed));

    d.gate_on = v[GateOn] >= 0.5f;
    d.gate_open_lvl = db_to_lin(v[GateOpen]);
    // The closing threshold never lies above the opening one (hysteresis).
    d.gate_close_lvl = v[GateClos] > v[GateOpen] ? d.gate_open_lvl : db_to_lin(v[GateClos]);
    d.gate_close_ms = ms_not_below(d.gate_close_lvl);
    d.gate_open_ms = ms_not_above(d.gate_open_lvl);
    d.gate_att = step_per_sample(v[GateAtt], fs);
    d.gate_rel = step_per_sample(v[GateRel], fs);
    d.gate_hold = samples_in(static_cast<double>(v[GateHold]) * 0.001 * fs, 0, INT32_MAX);
    d.det_coef = static_cast<float>(1.0 - std::exp(-1.0 / (0.01 * fs)));

    d.gain = db_to_lin(v[Gain]);

    d.eq_on = v[EqOn] >= 0.5f;
    d.hp_on = v[EqCut] >= 20.0f;
    if (d.hp_on) voz_design_biquad(d.bq[0], 0, v[EqCut], 0.0, kQButterworth, fs);
    voz_design_biquad(d.bq[1], 1, 250.0, v[EqLow], kQButterworth, fs);
    voz_design_biquad(d.bq[2], 2, 1200.0, v[EqMid], 0.8, fs);
    voz_design_biquad(d.bq[3], 3, 5000.0, v[EqHigh], kQButterworth, fs);

    d.comp_on = v[CompOn] >= 0.5f;
    d.comp_slope = v[CompRat] < 1.0f ? 0.0f : 1.0f - 1.0f / v[CompRat];
    d.comp_thr = v[CompThr];
    d.comp_att = time_coef(v[CompAtt], fs);
    d.comp_rel = time_coef(v[CompRel], fs);
    d.comp_makeup = v[CompOut];
    d.comp_knee_env = static_cast<float>(std::pow(10.0, (static_cast<double>(d.comp_thr) - 3.0) / 20.0)) - 1e-12f;
    d.comp_makeup_lin = db_to_lin(d.comp_makeup);

    d.lim_on = v[LimOn] >= 0.5f;
    d.lim_ceiling = db_to_lin(v[LimThr]);
    d.lim_rel = time_coef(v[LimRel], fs);

    d.lim_window = samples_in(0.0015 * fs + 0.5, 1, 320);
    d.gate_delay = samples_in(0.01 * fs + 0.5, 1, kGateRing - 1);
}

void voz_reset(VozDsp& d) {
    VozDsp::Run& r = d.run;
    r.det_ms = 0;
    r.gate_gain = d.gate_on ? 0.0f : 1.0f;
    r.gate_is_open = 0;
    r.hold_count = 0;
    std::fill(std::begin(d.gate_ring), std::end(d.gate_ring), 0.0f);
    for (auto& st : d.bq_state) st[0] = st[1] = 0.0;
    r.gate_counter = 0;
    r.comp_env = 0;
    std::fill(std::begin(d.lim_delay), std::end(d.lim_delay), 0.0f);
    std::fill(std::begin(d.lim_avg), std::end(d.lim_avg), 1.0f);
    r.q_head = r.q_tail = 0;
    r.lim_n = 0;
    r.lim_gain = 1;
    r.lim_resum = 0;
    r.lim_sum = d.lim_window;
}

namespace {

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

void voz_process(VozDsp& d, const float* left, const float* right, float* out0, float* out1,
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
    std::int32_t filled = sh.filled;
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
        sh.filled = filled;
        if (filled >= sh.capacity) {
            sh.capturing.store(0, std::memory_order_relaxed);
            sh.ready.store(1, std::memory_order_release);
        }
    }
}

} // namespace qvvoz
