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

inline void dyn_limiter_tick(DynDsp* d, float xl, float xr, float* out_l, float* out_r) {
    const float yl = xl * d->out_gain;
    const float yr = xr * d->out_gain;
    const float peak = std::max(std::fabs(yl), std::fabs(yr));
    float n = 1.0f;
    // Up to the quiet peak the figure below is not above 0 (a NaN peak takes the long way, as ever).
    if (!(peak <= d->lim_quiet_peak)) {
        const float over = 20.0f * dyn_log10(peak + 1e-9f) - d->ceiling_db;
        if (over > 0.0f) {
            const float k = over < 1.0f ? 0.5f * over * over : over - 0.5f;
            n = dyn_pow(10.0f, -k / 20.0f);
        }
    }
    std::int32_t i = d->lim_index;
    const std::int32_t w = d->lim_window;
    d->lim_needed[i] = n;
    // While the whole window holds needed gains of exactly 1 its minimum is 1.
    if (n == 1.0f) {
        if (d->lim_ones < w) ++d->lim_ones;
    } else {
        d->lim_ones = 0;
    }
    const float v = d->lim_ones >= w ? 1.0f : limiter_window_min(d->lim_needed, w);

    d->lim_fast = d->lim_fast > v ? v : v + (d->lim_fast - v) * d->lim_fast_release;
    d->lim_slow = v + (d->lim_slow - v) * (v > d->lim_slow ? d->lim_slow_rise : d->lim_slow_fall);
    const float h = std::min(d->lim_fast, d->lim_slow);

    d->lim_sum += static_cast<double>(h - d->lim_smoothed[i]);
    d->lim_smoothed[i] = h;
    if (++d->lim_resum >= kLimiterResumPeriod) {
        double sum = 0.0;
        for (std::int32_t j = 0; j < w; ++j) sum += d->lim_smoothed[j];
        d->lim_sum = sum;
        d->lim_resum = 0;
    }
    d->lim_delay_left[i] = yl;
    d->lim_delay_right[i] = yr;
    if (++i == w) i = 0;
    d->lim_index = i;
    const float a = static_cast<float>(d->lim_sum / w);
    *out_l = a * d->lim_delay_left[i];
    *out_r = a * d->lim_delay_right[i];
}

} // namespace qvdyn
