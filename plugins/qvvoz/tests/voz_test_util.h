// Helpers shared by the qvvoz tests.
#pragma once

#include "voz_dsp.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace qvvoz::test {

// A chain at `rate` with every stage off (the plug-in's defaults already have
// them off) and the given values, in their own units, recomputed and reset.
inline std::unique_ptr<VozDsp> make_chain(std::vector<std::pair<std::size_t, double>> values, double rate = 48000.0) {
    auto d = std::make_unique<VozDsp>();
    voz_init(*d);
    voz_set_rate(*d, rate);
    for (auto [i, v] : values) voz_set_param(*d, static_cast<std::int32_t>(i), voz_param_normalize(i, v));
    voz_update_parameters(*d);
    voz_reset(*d);
    return d;
}

// Deterministic white noise in [-amp, amp] (xorshift; no library RNG so the
// numbers are the same on every platform).
inline std::vector<float> noise(std::size_t n, float amp, std::uint32_t seed = 12345) {
    std::vector<float> x(n);
    std::uint32_t s = seed;
    for (auto& v : x) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        v = amp * (static_cast<float>(s) / 4294967295.0f * 2.0f - 1.0f);
    }
    return x;
}

// Runs mono `x` through both inputs in blocks; returns output 0.
inline std::vector<float> run(VozDsp& d, const std::vector<float>& left, const std::vector<float>& right,
                              int block = 480) {
    std::vector<float> out(left.size()), out1(left.size());
    for (std::size_t pos = 0; pos < left.size(); pos += static_cast<std::size_t>(block)) {
        const auto n =
            static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(block), left.size() - pos));
        voz_process(d, left.data() + pos, right.data() + pos, out.data() + pos, out1.data() + pos, n);
    }
    return out;
}
inline std::vector<float> run(VozDsp& d, const std::vector<float>& x, int block = 480) { return run(d, x, x, block); }

// The block's 16-bit form of a sample, written out independently.
inline std::int16_t i16_ref(float x) {
    const double c = x > 1.0f ? 1.0 : x < -1.0f ? -1.0 : static_cast<double>(x);
    return static_cast<std::int16_t>(std::lrint(c * 32767.0));
}

// Lag in 0..max_lag at which y best matches x (largest cross-correlation).
inline int best_lag(const std::vector<float>& x, const std::vector<float>& y, int max_lag) {
    int best = -1;
    double best_v = -1e300;
    for (int lag = 0; lag <= max_lag; ++lag) {
        double acc = 0.0;
        for (std::size_t i = static_cast<std::size_t>(lag); i < y.size(); ++i)
            acc += static_cast<double>(x[i - static_cast<std::size_t>(lag)]) * y[i];
        if (acc > best_v) {
            best_v = acc;
            best = lag;
        }
    }
    return best;
}

} // namespace qvvoz::test
