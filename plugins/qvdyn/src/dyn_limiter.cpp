#include "dyn_limiter.h"

#include "finite_state.h"

#include <algorithm>
#include <cmath>

namespace qvdyn {

void dyn_limiter_setup(DynDsp* d, double fs) {
    d->lim_fast_release = dyn_smoothing(fs, 0.030);
    d->lim_slow_rise = dyn_smoothing(fs, 0.120);
    d->lim_slow_fall = d->lim_slow_rise;
    const std::int32_t w = std::clamp(saturate_i32(0.001 * fs + 0.5), 8, kLimiterMax);
    if (w == d->lim_window) return;
    // A new window starts from silence at unity gain.
    d->lim_window = w;
    d->lim_index = 0;
    d->lim_resum = 0;
    d->lim_ones = w;
    d->lim_sum = static_cast<double>(w);
    std::fill(std::begin(d->lim_delay_left), std::end(d->lim_delay_left), 0.0f);
    std::fill(std::begin(d->lim_delay_right), std::end(d->lim_delay_right), 0.0f);
    std::fill(std::begin(d->lim_needed), std::end(d->lim_needed), 1.0f);
    std::fill(std::begin(d->lim_smoothed), std::end(d->lim_smoothed), 1.0f);
}

float dyn_limiter_quiet_peak(float ceiling_db) {
    // The same float arithmetic as the tick's; the figure grows with the
    // peak, so the bound is where it turns positive.
    auto over = [ceiling_db](float peak) { return 20.0f * dyn_log10(peak + 1e-9f) - ceiling_db; };
    float p = static_cast<float>(std::pow(10.0, static_cast<double>(ceiling_db) / 20.0));
    while (p > 0.0f && over(p) > 0.0f) p = std::nextafter(p, 0.0f);
    while (!(over(std::nextafter(p, INFINITY)) > 0.0f)) p = std::nextafter(p, INFINITY);
    return p;
}

void dyn_limiter_recover_nonfinite(DynDsp* d) {
    using qv::dsp::all_finite;
    const auto w = static_cast<std::size_t>(std::clamp(d->lim_window, 0, kLimiterMax));
    if (all_finite(d->lim_fast) && all_finite(d->lim_slow) && all_finite(d->lim_sum) &&
        all_finite(d->lim_delay_left, w) && all_finite(d->lim_delay_right, w) && all_finite(d->lim_needed, w) &&
        all_finite(d->lim_smoothed, w))
        return;
    using qv::dsp::scrub_nonfinite;
    scrub_nonfinite(d->lim_fast, 1.0f);
    scrub_nonfinite(d->lim_slow, 1.0f);
    scrub_nonfinite(d->lim_delay_left, w, 0.0f);
    scrub_nonfinite(d->lim_delay_right, w, 0.0f);
    scrub_nonfinite(d->lim_needed, w, 1.0f);
    scrub_nonfinite(d->lim_smoothed, w, 1.0f);
    // The running sum is made exact again from what is left.
    double sum = 0.0;
    for (std::size_t j = 0; j < w; ++j) sum += d->lim_smoothed[j];
    d->lim_sum = sum;
    d->lim_resum = 0;
    d->lim_ones = 0;
}

} // namespace qvdyn
