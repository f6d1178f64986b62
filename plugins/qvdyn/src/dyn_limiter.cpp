#include "dyn_limiter.h"

#include <algorithm>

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
    d->lim_sum = static_cast<double>(w);
    std::fill(std::begin(d->lim_delay_left), std::end(d->lim_delay_left), 0.0f);
    std::fill(std::begin(d->lim_delay_right), std::end(d->lim_delay_right), 0.0f);
    std::fill(std::begin(d->lim_needed), std::end(d->lim_needed), 1.0f);
    std::fill(std::begin(d->lim_smoothed), std::end(d->lim_smoothed), 1.0f);
}

} // namespace qvdyn
