// The signal processing of qvdyn: its record and the functions that work on
// it. Free of any VST type (the plug-in glue is dyn_plugin.cpp), so tests and
// benchmarks drive it directly and look inside.
#pragma once

#include "qvdyn_params.h"
#include "dyn_simd.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace qvdyn {

inline constexpr int kLookaheadMax = 128;
inline constexpr int kLimiterMax = 320;
inline constexpr int kBands = 4;
// Biquads of the detection crossover tree, per channel, and the steps that
// run them two sections at a time.
inline constexpr int kXoverBiquads = 15;
inline constexpr int kXoverSteps = 8;

// Float coefficient set, already divided by a0.
struct Biquad {
    float b0, b1, b2, a1, a2;
};

// Crossover coefficient sets, in this order.
enum XoverSet : int { kLpX1 = 0, kHpX1, kLpX2, kHpX2, kLpX3, kHpX3, kApX1, kApX3, kLp6500, kXoverSets };

// State of the four bands, one array entry per band (so the bands can be
// worked on side by side).
struct DynBands {
    float env[kBands];   // peak envelope, linear
    float floor[kBands]; // noise floor, linear
    float boost[kBands]; // dB
    float cut[kBands];   // dB
    float mid[kBands];   // mid envelope, linear
    float side[kBands];  // side envelope, linear
    std::int32_t floor_hold_count[kBands];
    std::int32_t activity_hold[kBands];
};

struct DynEqSection {
    double cos_w0;
    double sin_w0;
    double q;
    std::int32_t type; // 0 low shelf, 1 peaking, else high shelf
    Biquad c;
    alignas(16) float lanes[5][4]; // c repeated per lane: both channels run side by side
    alignas(16) float z[2][4];     // [state][lane: left, right, unused, unused]
    float last_gain_db;
};

struct DynDsp {
    // Normalised parameters and the flag that asks for a recompute: the host
    // may set them from its UI thread while the audio thread processes.
    std::atomic<float> params[kParamCount];
    std::atomic<std::int32_t> dirty;
    double sample_rate; // as the host set it; see dyn_effective_rate

    Biquad xover[kXoverSets];
    // Both channels run through the tree side by side, and two sections fed
    // at the same time share a step: lanes 0 and 1 are left and right of one
    // section, lanes 2 and 3 of the other (see dyn_band_split).
    alignas(16) float xover_z[kXoverSteps][2][4];     // [step][state][lane]
    alignas(16) float xover_lanes[kXoverSteps][5][4]; // [step][b0 b1 b2 a1 a2][lane]

    DynBands band;

    float steps_amount[kBands];
    float steps_max_db[kBands];
    float cut_threshold_db[kBands];
    float cut_slope[kBands];
    float up_amount[kBands];
    float up_max_db[kBands];

    float peak_attack[kBands];
    float peak_release[kBands];
    float fast_release;
    float floor_up;
    float floor_down;
    float ms_up;
    float ms_down;
    float boost_attack[kBands];
    float boost_release[kBands];
    float cut_attack[kBands];
    float cut_release[kBands];

    std::int32_t floor_hold;        // samples
    std::int32_t activity_hold_len; // samples, from the stored rate
    float out_gain;                 // linear
    float ceiling_db;
    // The largest peak whose over-the-ceiling figure is not above 0: up to
    // it the needed gain is 1 without a logarithm.
    float lim_quiet_peak;
    float lim_fast;
    float lim_fast_release;
    float lim_slow;
    float lim_slow_rise;
    float lim_slow_fall;
    float pre_db;

    float la_left[kLookaheadMax];
    float la_right[kLookaheadMax];
    std::int32_t la_len;
    std::int32_t la_index;

    float lim_delay_left[kLimiterMax];
    float lim_delay_right[kLimiterMax];
    float lim_needed[kLimiterMax];
    float lim_smoothed[kLimiterMax];
    double lim_sum;
    std::int32_t lim_window;
    std::int32_t lim_index;
    std::int32_t lim_resum;
    // How many of the latest needed gains were exactly 1 (at most the
    // window): once it reaches the window the minimum is 1 without a scan.
    std::int32_t lim_ones;

    DynEqSection eq[kBands];

    std::uint32_t sample_counter; // wraps; 2^32 is a multiple of 8
    std::int32_t on;
};

// Saturating float-to-int conversion: NaN gives 0, out-of-range values the
// nearest limit. Every rate-derived count goes through it.
std::int32_t saturate_i32(double v);

// Smoothing coefficient exp(-1/(fs*T)), T in seconds; double inside, float kept.
float dyn_smoothing(double fs, double seconds);

void dyn_design_crossover(Biquad* set, int kind, double freq, double fs);
void dyn_design_eq_section(DynEqSection* s, float gain_db);

// A fresh record: rate 48000, default parameters, recomputed and reset.
void dyn_init(DynDsp* d);
// Stores a normalised value clamped to [0, 1] (NaN reads as 0) and marks the
// record dirty; indexes outside the table are ignored.
void dyn_set_param(DynDsp* d, std::int32_t index, float value);
float dyn_get_param(const DynDsp* d, std::int32_t index);
// Stores the rate as given (the recompute replaces an unusable one).
void dyn_set_rate(DynDsp* d, double rate);
// Frames the output reports as its delay: look-ahead plus limiter window.
std::int32_t dyn_latency(const DynDsp* d);

void dyn_update_coefficients(DynDsp* d);
void dyn_reset(DynDsp* d);
void dyn_process_block(DynDsp* d, const float* const* in, float* const* out, std::int32_t frames);
// The same processing with the band analysis's logarithms in double
// precision, rounded once, as the plug-in computed them before it took the
// float form; kept so that checks can bound what the float form changes.
void dyn_process_block_reference(DynDsp* d, const float* const* in, float* const* out, std::int32_t frames);
void dyn_limiter_setup(DynDsp* d, double fs);
// The limiter's quiet-peak bound for a ceiling in dB (see lim_quiet_peak).
float dyn_limiter_quiet_peak(float ceiling_db);
// Puts back the initial value of any non-finite state (after a NaN or
// infinite sample); finite state stays as it is. Run at the end of each block.
void dyn_recover_nonfinite(DynDsp* d);
void dyn_limiter_recover_nonfinite(DynDsp* d);

// pow in single precision, evaluated in double and rounded once: the
// rounded double results agree between the C libraries, powf does not.
inline float dyn_pow(float base, float e) {
    return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(e)));
}

#if defined(__GNUC__)
#define QVDYN_INLINE inline __attribute__((always_inline))
#else
#define QVDYN_INLINE inline
#endif

// One transposed direct form II step in float.
QVDYN_INLINE float biquad_tick(const Biquad& c, float* z, float x) {
    const float y = c.b0 * x + z[0];
    z[0] = c.b1 * x - c.a1 * y + z[1];
    z[1] = c.b2 * x - c.a2 * y;
    return y;
}

// One transposed direct form II step on four lanes of a lane-wise state;
// the same arithmetic as biquad_tick, one channel of one section per lane.
// Coefficients and states are 16-byte aligned, so the loads fold into the
// arithmetic.
#if defined(QVDYN_SSE2)
using Lanes = __m128;
QVDYN_INLINE Lanes lanes_tick(const float (*c)[4], float (*z)[4], Lanes x) {
    const Lanes y = _mm_add_ps(_mm_mul_ps(_mm_load_ps(c[0]), x), _mm_load_ps(z[0]));
    _mm_store_ps(z[0], _mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_load_ps(c[1]), x), _mm_mul_ps(_mm_load_ps(c[3]), y)),
                                  _mm_load_ps(z[1])));
    _mm_store_ps(z[1], _mm_sub_ps(_mm_mul_ps(_mm_load_ps(c[2]), x), _mm_mul_ps(_mm_load_ps(c[4]), y)));
    return y;
}
QVDYN_INLINE Lanes lanes_make(float l, float r) { return _mm_setr_ps(l, r, 0.0f, 0.0f); }
// The pair twice: left, right, left, right.
QVDYN_INLINE Lanes lanes_twice(Lanes v) { return _mm_movelh_ps(v, v); }
QVDYN_INLINE void lanes_get(Lanes v, float* l, float* r) {
    *l = _mm_cvtss_f32(v);
    *r = _mm_cvtss_f32(_mm_shuffle_ps(v, v, 1));
}
// From bands 0 and 2 (left, right, left, right) and bands 1 and 3 to the
// four bands of each channel.
QVDYN_INLINE void lanes_bands(Lanes b02, Lanes b13, simd::F4* l, simd::F4* r) {
    const __m128 lo = _mm_unpacklo_ps(b02, b13); // b0 l, b1 l, b0 r, b1 r
    const __m128 hi = _mm_unpackhi_ps(b02, b13); // b2 l, b3 l, b2 r, b3 r
    l->v = _mm_movelh_ps(lo, hi);
    r->v = _mm_movehl_ps(hi, lo);
}
#else
struct Lanes {
    float v[4];
};
QVDYN_INLINE Lanes lanes_tick(const float (*c)[4], float (*z)[4], Lanes x) {
    Lanes out;
    for (int k = 0; k < 4; ++k) {
        const float y = c[0][k] * x.v[k] + z[0][k];
        z[0][k] = c[1][k] * x.v[k] - c[3][k] * y + z[1][k];
        z[1][k] = c[2][k] * x.v[k] - c[4][k] * y;
        out.v[k] = y;
    }
    return out;
}
QVDYN_INLINE Lanes lanes_make(float l, float r) { return Lanes{{l, r, 0.0f, 0.0f}}; }
QVDYN_INLINE Lanes lanes_twice(Lanes v) { return Lanes{{v.v[0], v.v[1], v.v[0], v.v[1]}}; }
QVDYN_INLINE void lanes_get(Lanes v, float* l, float* r) {
    *l = v.v[0];
    *r = v.v[1];
}
QVDYN_INLINE void lanes_bands(Lanes b02, Lanes b13, simd::F4* l, simd::F4* r) {
    *l = simd::F4{{b02.v[0], b13.v[0], b02.v[2], b13.v[2]}};
    *r = simd::F4{{b02.v[1], b13.v[1], b02.v[3], b13.v[3]}};
}
#endif

// Splits one stereo frame into the four detection bands of each channel.
// Two sections of the tree that are fed side by side share one register
// (one pair of lanes each), so its 15 sections per channel take 8 steps.
QVDYN_INLINE void dyn_band_split(DynDsp* d, float xl, float xr, simd::F4* l, simd::F4* r) {
    const auto& k = d->xover_lanes;
    auto& z = d->xover_z;
    const Lanes x = lanes_twice(lanes_make(xl, xr));
    const Lanes low_high = lanes_tick(k[1], z[1], lanes_tick(k[0], z[0], x));
    const Lanes ap = lanes_tick(k[2], z[2], low_high);
    const Lanes b02 = lanes_tick(k[4], z[4], lanes_tick(k[3], z[3], ap));
    const Lanes b13 = lanes_tick(k[7], z[7], lanes_tick(k[6], z[6], lanes_tick(k[5], z[5], ap)));
    lanes_bands(b02, b13, l, r);
}

QVDYN_INLINE void dyn_band_split(DynDsp* d, float xl, float xr, float bl[kBands], float br[kBands]) {
    simd::F4 l, r;
    dyn_band_split(d, xl, xr, &l, &r);
    simd::store(bl, l);
    simd::store(br, r);
}

// Crossover frequencies X1, X2, X3 in Hz for normalised parameters p.
void dyn_crossover_hz(const float p[kParamCount], double fs, float hz[3]);
// The same for the record's current parameters.
void dyn_crossover_hz(const DynDsp* d, double fs, float hz[3]);

// The effective rate of every recompute: the stored one when it is usable,
// else 48000.
inline constexpr double kMinUsableRate = 1000.0;
inline constexpr double kMaxUsableRate = 1000000.0;
double dyn_effective_rate(double stored);

} // namespace qvdyn
