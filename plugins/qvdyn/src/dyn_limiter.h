// Look-ahead limiter of qvdyn: one frame at a time, inlined into the block
// loop of both processing modes.
#pragma once

#include "dyn_dsp.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace qvdyn {

inline constexpr std::int32_t kLimiterResumPeriod = 4096;

// Minimum of 1 and of the first w needed gains (w >= 8); a plain scan,
// four at a time. minps keeps the smaller operand exactly as the scalar
// comparison does, so both paths give the same value.
inline float limiter_window_min(const float* needed, std::int32_t w) {
    std::int32_t i = 0;
#if defined(__SSE__) || defined(__x86_64__)
    __m128 m = _mm_set1_ps(1.0f);
    for (; i + 4 <= w; i += 4) m = _mm_min_ps(_mm_loadu_ps(needed + i), m);
    m = _mm_min_ps(m, _mm_movehl_ps(m, m));
    m = _mm_min_ss(m, _mm_shuffle_ps(m, m, 1));
    float m0 = _mm_cvtss_f32(m);
#else
    float m0 = 1.0f, m1 = 1.0f, m2 = 1.0f, m3 = 1.0f;
    for (; i + 4 <= w; i += 4) {
        m0 = needed[i] < m0 ? needed[i] : m0;
        m1 = needed[i + 1] < m1 ? needed[i + 1] : m1;
        m2 = needed[i + 2] < m2 ? needed[i + 2] : m2;
        m3 = needed[i + 3] < m3 ? needed[i + 3] : m3;
    }
    m0 = m1 < m0 ? m1 : m0;
    m2 = m3 < m2 ? m3 : m2;
    m0 = m2 < m0 ? m2 : m0;
#endif
    for (; i < w; ++i) m0 = needed[i] < m0 ? needed[i] : m0;
    return m0;
}

// The limiter's running values and settings, held in registers for the
// length of a block (limiter_begin, limiter_end); the rings stay in the record.
struct LimiterRun {
    float out_gain, quiet_peak, ceiling_db;
    float fast, fast_release, slow, slow_rise, slow_fall;
    float avg; // the running sum over the window, as a float; follows the sum
    double sum;
    std::int32_t window, index, resum, ones;
};

inline LimiterRun limiter_begin(const DynDsp* d) {
    LimiterRun r;
    r.out_gain = d->out_gain;
    r.quiet_peak = d->lim_quiet_peak;
    r.ceiling_db = d->ceiling_db;
    r.fast = d->lim_fast;
    r.fast_release = d->lim_fast_release;
    r.slow = d->lim_slow;
    r.slow_rise = d->lim_slow_rise;
    r.slow_fall = d->lim_slow_fall;
    r.sum = d->lim_sum;
    r.window = d->lim_window;
    r.avg = static_cast<float>(r.sum / r.window);
    r.index = d->lim_index;
    r.resum = d->lim_resum;
    r.ones = d->lim_ones;
    return r;
}

inline void limiter_end(DynDsp* d, const LimiterRun& r) {
    d->lim_fast = r.fast;
    d->lim_slow = r.slow;
    d->lim_sum = r.sum;
    d->lim_index = r.index;
    d->lim_resum = r.resum;
    d->lim_ones = r.ones;
}

inline void dyn_limiter_tick(DynDsp* d, LimiterRun& r, float xl, float xr, float* out_l, float* out_r) {
    const float yl = xl * r.out_gain;
    const float yr = xr * r.out_gain;
    const float peak = std::max(std::fabs(yl), std::fabs(yr));
    float n = 1.0f;
    // Up to the quiet peak the figure below is not above 0 (a NaN peak takes the long way, as ever).
    if (!(peak <= r.quiet_peak)) {
        const float over = 20.0f * dyn_log10(peak + 1e-9f) - r.ceiling_db;
        if (over > 0.0f) {
            const float k = over < 1.0f ? 0.5f * over * over : over - 0.5f;
            n = dyn_pow(10.0f, -k / 20.0f);
        }
    }
    std::int32_t i = r.index;
    const std::int32_t w = r.window;
    d->lim_needed[i] = n;
    // While the whole window holds needed gains of exactly 1 its minimum is 1.
    if (n == 1.0f) {
        if (r.ones < w) ++r.ones;
    } else {
        r.ones = 0;
    }
    const float v = r.ones >= w ? 1.0f : limiter_window_min(d->lim_needed, w);

    // At rest (no reduction wanted, both envelopes at 1) the envelopes stay
    // exactly where they are: v + (1 - v) c is 1 when v is.
    float h = 1.0f;
    if (!(v == 1.0f && r.fast == 1.0f && r.slow == 1.0f)) {
        r.fast = r.fast > v ? v : v + (r.fast - v) * r.fast_release;
        r.slow = v + (r.slow - v) * (v > r.slow ? r.slow_rise : r.slow_fall);
        h = std::min(r.fast, r.slow);
    }

    // Adding a difference of zero leaves the sum as it is, and its float
    // with it: the division waits for a sum that moved.
    const float old = d->lim_smoothed[i];
    if (h != old) {
        r.sum += static_cast<double>(h - old);
        r.avg = static_cast<float>(r.sum / w);
    }
    d->lim_smoothed[i] = h;
    if (++r.resum >= kLimiterResumPeriod) {
        double sum = 0.0;
        for (std::int32_t j = 0; j < w; ++j) sum += d->lim_smoothed[j];
        r.sum = sum;
        r.avg = static_cast<float>(r.sum / w);
        r.resum = 0;
    }
    d->lim_delay_left[i] = yl;
    d->lim_delay_right[i] = yr;
    if (++i == w) i = 0;
    r.index = i;
    *out_l = r.avg * d->lim_delay_left[i];
    *out_r = r.avg * d->lim_delay_right[i];
}

} // namespace qvdyn
