#include "voz_dsp.h"

#include "biquad_design.h"
#include "denormals.h"
#include "finite_state.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace qvvoz {

namespace {

constexpr double kQButterworth = 0.7071067811865476;
// 20·log10(x) = kDbPerOctave·log2(x); 10^(y/20) = 2^(y·kOctavesPerDb).
constexpr float kDbPerOctave = 6.0205999132796239f;
constexpr float kOctavesPerDb = 0.16609640474436813f;

// Defaults of the plug-in itself (qvaudio always sends all 21 values).
// clang-format off
constexpr double kDefaults[kVozParamCount] = {
    0, -26, -32, 25, 200, 150, 0,     // gate, gain
    0, 0, 0, 0, 0,                    // EQ
    0, 10, -18, 6, 60, 0,             // compressor
    0, -6, 60,                        // limiter
};
// clang-format on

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
    using qv::dsp::BiquadType;
    const BiquadType t = type == 0   ? BiquadType::high_pass
                         : type == 1 ? BiquadType::low_shelf
                         : type == 2 ? BiquadType::peaking
                                     : BiquadType::high_shelf;
    const qv::dsp::BiquadCoefs c = qv::dsp::biquad_design(t, freq, fs, q, gain_db);
    out[0] = c.b0;
    out[1] = c.b1;
    out[2] = c.b2;
    out[3] = c.a1;
    out[4] = c.a2;
}

double voz_eq_section_hz(double freq, double fs) {
    const double top = 0.45 * fs;
    if (!(freq > 0.0) || !(top > 0.0) || !std::isfinite(top)) return 0.0;
    return std::min(freq, top);
}

namespace {

// One EQ section at its placed frequency, or a plain pass-through when it
// cannot be placed (or its design is not finite).
void place_eq_section(double out[5], int type, double freq, double gain_db, double q, double fs) {
    const double hz = voz_eq_section_hz(freq, fs);
    if (hz > 0.0) {
        voz_design_biquad(out, type, hz, gain_db, q, fs);
        if (qv::dsp::all_finite(out, 5)) return;
    }
    const double bypass[5] = {1.0, 0.0, 0.0, 0.0, 0.0};
    std::copy(bypass, bypass + 5, out);
}

} // namespace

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
    if (d.hp_on) place_eq_section(d.bq[0], 0, v[EqCut], 0.0, kQButterworth, fs);
    place_eq_section(d.bq[1], 1, 250.0, v[EqLow], kQButterworth, fs);
    place_eq_section(d.bq[2], 2, 1200.0, v[EqMid], 0.8, fs);
    place_eq_section(d.bq[3], 3, 5000.0, v[EqHigh], kQButterworth, fs);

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
    r.lim_ones = kLimRing;
    r.lim_sum = d.lim_window;
}

namespace {

// The block runs in stages over chunks of this many frames: the stages with
// state from frame to frame run side by side in one loop (so their latencies
// overlap), the stateless arithmetic runs four frames at a time.
constexpr std::int32_t kChunk = 256;

using f4 = float __attribute__((vector_size(16)));
using i4 = std::int32_t __attribute__((vector_size(16)));
using d2 = double __attribute__((vector_size(16)));

inline f4 load4(const float* p) {
    f4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, f4 v) { std::memcpy(p, &v, sizeof v); }
inline f4 splat(float x) { return f4{x, x, x, x}; }
inline f4 abs4(f4 x) { return std::bit_cast<f4>(std::bit_cast<i4>(x) & 0x7fffffff); }
// Lane-wise std::max(m, x): a NaN in x never replaces m.
inline f4 max4(f4 m, f4 x) { return m < x ? x : m; }
// Lane-wise b < a ? b : a and b > a ? b : a, as minps/maxps compute them
// (a NaN in a passes through); the compiler does not always see that.
#ifdef __SSE__
inline f4 min_ps(f4 b, f4 a) { return _mm_min_ps(b, a); }
inline f4 max_ps(f4 b, f4 a) { return _mm_max_ps(b, a); }
#else
inline f4 min_ps(f4 b, f4 a) { return b < a ? b : a; }
inline f4 max_ps(f4 b, f4 a) { return b > a ? b : a; }
#endif
inline float hmax(f4 m) { return std::max(std::max(m[0], m[1]), std::max(m[2], m[3])); }

// log2 of positive normal floats, within 3 ulp of the correctly rounded
// result: x = 2^e·m with m in [√½, √2), log2 m = 2/ln2·atanh((m−1)/(m+1)).
inline f4 log2_4(f4 x) {
    const i4 bits = std::bit_cast<i4>(x);
    const i4 e = (bits - 0x3f3504f3) >> 23;
    const f4 m = std::bit_cast<f4>(bits - (e << 23));
    const f4 t = (m - 1.0f) / (m + 1.0f);
    const f4 t2 = t * t, t4 = t2 * t2;
    // Terms paired (Estrin's scheme): shorter chains, so more frames overlap.
    const f4 p =
        (0.9617966939259756f + t2 * 0.5770780163555854f) + t4 * (0.41219858311113246f + t2 * 0.3205988979753252f);
    return __builtin_convertvector(e, f4) + t * (2.8853900817779268f + t2 * p);
}

// 2^y within 2 ulp; y is limited to [−126, 126] first (NaN counts as
// −126), which the compressor's gains never reach.
inline f4 exp2_4(f4 y) {
    y = max_ps(y, splat(-126.0f)); // NaN > −126 fails: −126
    y = min_ps(y, splat(126.0f));
    constexpr float kRound = 12582912.0f; // 1.5·2^23: adding it rounds to an integer
    const f4 shifted = y + kRound;
    const f4 f = y - (shifted - kRound); // in [−½, ½], exact
    const i4 n = std::bit_cast<i4>(shifted) - std::bit_cast<std::int32_t>(kRound);
    const f4 f2 = f * f, f4_ = f2 * f2;
    const f4 lo = (1.0f + f * 0.6931471805599453f) + f2 * (0.2402265069591007f + f * 0.05550410866482158f);
    const f4 hi = (0.009618129107628477f + f * 0.0013333558146428443f) +
                  f2 * (1.5403530393381606e-4f + f * 1.525273380405984e-5f);
    return (lo + f4_ * hi) * std::bit_cast<f4>((n + 127) << 23);
}

// Applies `fn` (frames of a to change in place, the same frames of b if b is
// set, lanes holding frames) to the frames [0, n) four at a time; the last
// partial group goes through a zero-padded copy, so every frame takes the
// same arithmetic.
template <class Fn> inline void for_each4(float* a, const float* b, std::int32_t n, Fn fn) {
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        f4 x = load4(a + i);
        fn(x, b ? load4(b + i) : f4{}, i4{-1, -1, -1, -1});
        store4(a + i, x);
    }
    if (i < n) {
        float ta[4] = {}, tb[4] = {};
        const std::int32_t r = n - i;
        std::memcpy(ta, a + i, sizeof(float) * r);
        if (b) std::memcpy(tb, b + i, sizeof(float) * r);
        f4 x = load4(ta);
        fn(x, load4(tb), i4{0, 1, 2, 3} < r);
        store4(ta, x);
        std::memcpy(a + i, ta, sizeof(float) * r);
    }
}

// Ring copies (power-of-two rings, at most one wrap).
inline void ring_read(float* dst, const float* ring, std::int32_t mask, std::int64_t pos, std::int32_t n) {
    const auto p = static_cast<std::int32_t>(pos & mask);
    const std::int32_t first = std::min(n, mask + 1 - p);
    std::memcpy(dst, ring + p, sizeof(float) * first);
    std::memcpy(dst + first, ring, sizeof(float) * (n - first));
}
inline void ring_write(float* ring, std::int32_t mask, std::int64_t pos, const float* src, std::int32_t n) {
    const auto p = static_cast<std::int32_t>(pos & mask);
    const std::int32_t first = std::min(n, mask + 1 - p);
    std::memcpy(ring + p, src, sizeof(float) * first);
    std::memcpy(ring, src + first, sizeof(float) * (n - first));
}
inline void ring_fill(float* ring, std::int32_t mask, std::int64_t pos, float v, std::int32_t n) {
    const auto p = static_cast<std::int32_t>(pos & mask);
    const std::int32_t first = std::min(n, mask + 1 - p);
    std::fill(ring + p, ring + p + first, v);
    std::fill(ring, ring + (n - first), v);
}
// x delayed by `delay` frames through `ring`: dst[j] = x[j − delay], the
// earlier frames from the ring; then x goes into the ring at `pos`.
inline void delay_through(float* dst, float* ring, std::int32_t mask, std::int64_t pos, std::int32_t delay,
                          const float* x, std::int32_t n) {
    const std::int32_t from_ring = std::min(n, delay);
    ring_read(dst, ring, mask, pos - delay, from_ring);
    if (n > delay) std::memcpy(dst + delay, x, sizeof(float) * (n - delay));
    ring_write(ring, mask, pos, x, n);
}

inline double biquad(const double k[5], double s[2], double x) {
    const double y = k[0] * x + s[0];
    s[0] = k[1] * x - k[3] * y + s[1];
    s[1] = k[2] * x - k[4] * y;
    return y;
}

// Sum of squares of one channel of a block, in double. Four partial sums, so
// the additions do not wait on each other; the regrouping can move the last
// bits of the double sum, practically never the float mean square made of it.
double sum_squares(const float* x, std::int32_t n) {
    d2 a = {}, b = {};
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const f4 v = load4(x + i);
        const d2 p = {static_cast<double>(v[0]), static_cast<double>(v[1])};
        const d2 q = {static_cast<double>(v[2]), static_cast<double>(v[3])};
        a += p * p;
        b += q * q;
    }
    double s = (a[0] + a[1]) + (b[0] + b[1]);
    for (; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return s;
}

// The four EQ sections skewed by one frame each, so that all of them advance
// in one step, two per vector: lane k holds section k at frame t − k. With the
// high-pass off, three lanes run the three other sections and the fourth idles.
// Each section sees exactly the arithmetic of a plain cascade, in frame order.
template <int kSections> struct EqPipe {
    static constexpr int kLag = kSections - 1; // frames from input to output
    static constexpr int kFirst = 4 - kSections;
    double (&k)[4][5];
    double (&st)[4][2];
    double pipe[3] = {}; // the lanes' latest outputs, input to the next lanes

    // Step t of a run of n frames, lane by lane, for the steps where not all
    // lanes hold a frame of this run (the first and the last kLag).
    // `in` is frame t's input when t < n; returns whether frame t − kLag came out in *out.
    bool partial(std::int32_t t, std::int32_t n, double in, double* out) {
        double x[4] = {in, pipe[0], pipe[1], pipe[2]};
        double y = 0;
        for (int lane = 0; lane < kSections; ++lane) {
            const std::int32_t frame = t - lane;
            if (frame < 0 || frame >= n) continue;
            y = biquad(k[kFirst + lane], st[kFirst + lane], x[lane]);
            if (lane < 3) pipe[lane] = y;
        }
        const std::int32_t done = t - kLag;
        if (done < 0 || done >= n) return false;
        *out = y;
        return true;
    }

    struct Vec {
        d2 k0l, k0h, k1l, k1h, k2l, k2h, k3l, k3h, k4l, k4h, s0l, s0h, s1l, s1h, yl, yh;
    };
    Vec load() const {
        auto lanes = [&](int c, int lo) {
            const int a = kFirst + lo, b = kFirst + lo + 1;
            return d2{k[a][c], b < 4 ? k[b][c] : 0.0};
        };
        auto state = [&](int c, int lo) {
            const int a = kFirst + lo, b = kFirst + lo + 1;
            return d2{st[a][c], b < 4 ? st[b][c] : 0.0};
        };
        Vec v;
        v.k0l = lanes(0, 0), v.k0h = lanes(0, 2), v.k1l = lanes(1, 0), v.k1h = lanes(1, 2);
        v.k2l = lanes(2, 0), v.k2h = lanes(2, 2), v.k3l = lanes(3, 0), v.k3h = lanes(3, 2);
        v.k4l = lanes(4, 0), v.k4h = lanes(4, 2);
        v.s0l = state(0, 0), v.s0h = state(0, 2), v.s1l = state(1, 0), v.s1h = state(1, 2);
        v.yl = d2{pipe[0], pipe[1]};
        v.yh = d2{pipe[2], 0.0};
        return v;
    }
    void save(const Vec& v) {
        const d2 s0[2] = {v.s0l, v.s0h}, s1[2] = {v.s1l, v.s1h};
        for (int lane = 0; lane < kSections; ++lane) {
            st[kFirst + lane][0] = s0[lane / 2][lane % 2];
            st[kFirst + lane][1] = s1[lane / 2][lane % 2];
        }
        pipe[0] = v.yl[0];
        pipe[1] = v.yl[1];
        pipe[2] = v.yh[0];
    }
    // One step with every lane busy; returns frame t − kLag's output.
    static double full(Vec& v, double in) {
        const d2 xl = {in, v.yl[0]}, xh = {v.yl[1], v.yh[0]};
        v.yl = v.k0l * xl + v.s0l;
        v.yh = v.k0h * xh + v.s0h;
        v.s0l = v.k1l * xl - v.k3l * v.yl + v.s1l;
        v.s0h = v.k1h * xh - v.k3h * v.yh + v.s1h;
        v.s1l = v.k2l * xl - v.k4l * v.yl;
        v.s1h = v.k2h * xh - v.k4h * v.yh;
        return v.yh[kLag - 2];
    }
};

#if defined(__GNUC__)
#define QVVOZ_INLINE inline __attribute__((always_inline))
#else
#define QVVOZ_INLINE inline
#endif

// The derived values one block works with, copied out of the record: the
// output pointers are float* and could alias any float there, which would
// force every value back to memory on every frame.
struct BlockSettings {
    bool gate_on, eq_on, hp_on, comp_on, lim_on;
    float det_coef, gate_open_ms, gate_close_ms, gate_att, gate_rel, gain;
    std::int32_t gate_hold, gate_delay, window;
    float comp_att, comp_rel, ceiling, lim_rel;

    explicit BlockSettings(const VozDsp& d)
        : gate_on(d.gate_on), eq_on(d.eq_on), hp_on(d.hp_on), comp_on(d.comp_on), lim_on(d.lim_on),
          det_coef(d.det_coef), gate_open_ms(d.gate_open_ms), gate_close_ms(d.gate_close_ms), gate_att(d.gate_att),
          gate_rel(d.gate_rel), gain(d.gain), gate_hold(d.gate_hold), gate_delay(d.gate_delay), window(d.lim_window),
          comp_att(d.comp_att), comp_rel(d.comp_rel), ceiling(d.lim_ceiling), lim_rel(d.lim_rel) {}
};

constexpr std::int32_t kGateMask = kGateRing - 1;
constexpr std::int32_t kLimMask = kLimRing - 1;

// Channel pick from the block's smoothed levels. An empty block carries no
// level: it leaves the smoothing alone instead of feeding it 0/0.
std::int32_t pick_channel(VozDsp& d, const float* left, const float* right, std::int32_t frames) {
    VozShared& sh = d.shared;
    if (frames > 0) {
        const double sl = sum_squares(left, frames);
        const double sr = right == left ? sl : sum_squares(right, frames);
        d.smooth_l += (static_cast<float>(sl / frames) - d.smooth_l) * 0.02f;
        d.smooth_r += (static_cast<float>(sr / frames) - d.smooth_r) * 0.02f;
    }
    std::int32_t pick = sh.pick.load(std::memory_order_relaxed);
    if (d.smooth_l + d.smooth_r > 1e-10f) {
        if (d.smooth_r < 0.05f * d.smooth_l)
            pick = 0;
        else if (d.smooth_l < 0.05f * d.smooth_r)
            pick = 1;
        else
            pick = 2;
        sh.pick.store(pick, std::memory_order_relaxed);
    }
    return pick;
}

// The picked input of one chunk (the mean of both channels goes to vbuf),
// its peak joined into max_in.
QVVOZ_INLINE const float* picked_input(std::int32_t pick, const float* l, const float* r, std::int32_t n, float* vbuf,
                                       float& max_in) {
    const float* v = pick == 1 ? r : l;
    f4 m = {};
    std::int32_t i = 0;
    if (pick == 2) {
        for (; i + 4 <= n; i += 4) {
            const f4 x = (load4(l + i) + load4(r + i)) * 0.5f;
            store4(vbuf + i, x);
            m = max4(m, abs4(x));
        }
        for (std::int32_t k = i; k < n; ++k) vbuf[k] = (l[k] + r[k]) * 0.5f;
        v = vbuf;
    } else {
        for (; i + 4 <= n; i += 4) m = max4(m, abs4(load4(v + i)));
    }
    float mi = std::max(max_in, hmax(m));
    for (; i < n; ++i) mi = std::max(mi, std::fabs(v[i]));
    max_in = mi;
    return v;
}

// Detector, gate and gain, then the EQ, then the compressor's envelope, for
// one chunk side by side (so the latencies of the stages overlap). The state
// of the chunk lives here, in locals.
struct FrontEnd {
    const BlockSettings& s;
    const float* v;       // picked input
    const float* delayed; // the input delayed by the gate's look-ahead
    float* cbuf;          // out: the chain up to the compressor's gain
    float* envbuf;        // out: the compressor's envelope per frame
    float ms, gg, mdet;   // detector mean square, gate gain, largest mean square
    std::int32_t is_open, hold_count;
    float env, max_env = 0.0f;
    // Envelope without a branch on the signal (noise would mispredict it
    // half the time): both candidates a + (env − a)·k are computed. With
    // env − a < 0 (attack) the smaller k gives the larger candidate, with
    // env − a ≥ 0 (release) the larger k does, and rounding keeps that
    // order; so when attack ≤ release the attack/release choice is the
    // larger candidate, otherwise the smaller one.
    bool att_le_rel;

    // Detector, gate and gain of frame i. The gate decides on the undelayed
    // detector and acts on the delayed signal, so onsets pass whole.
    QVVOZ_INLINE float detect_gate_gain(std::int32_t i) {
        const float x = v[i];
        ms += (x * x - ms) * s.det_coef;
        mdet = std::max(mdet, ms);
        float c = x;
        if (s.gate_on) {
            c = delayed[i];
            bool attack;
            if (is_open) {
                attack = !(ms < s.gate_close_ms); // level below the closing threshold closes
                if (!attack) {
                    is_open = 0;
                    hold_count = 0;
                }
            } else {
                attack = ms > s.gate_open_ms; // level above the opening threshold opens
                if (attack) is_open = 1;
            }
            if (attack) {
                gg = std::min(gg + s.gate_att, 1.0f); // at 1 the product below is c itself
            } else if (hold_count < s.gate_hold) {
                ++hold_count;
            } else {
                gg -= s.gate_rel;
                if (gg < 0.0f) gg = 0.0f;
            }
            c *= gg;
        }
        return c * s.gain;
    }

    // The compressor's envelope of frame i, once the EQ has given c.
    QVVOZ_INLINE void compressor_envelope(std::int32_t i, float c) {
        cbuf[i] = c;
        if (s.comp_on) {
            const float a = std::fabs(c), diff = env - a;
            const float e_att = a + diff * s.comp_att, e_rel = a + diff * s.comp_rel;
            env = att_le_rel ? std::max(e_att, e_rel) : std::min(e_att, e_rel);
            envbuf[i] = env;
            max_env = std::max(max_env, env);
        }
    }

    // The EQ between the two, its sections skewed across frames.
    template <class Pipe> QVVOZ_INLINE void through_eq(Pipe pipe, std::int32_t n) {
        constexpr int lag = Pipe::kLag;
        double y;
        std::int32_t t = 0;
        for (; t < std::min(lag, n); ++t)
            if (pipe.partial(t, n, detect_gate_gain(t), &y)) compressor_envelope(t - lag, static_cast<float>(y));
        if (t < n) {
            auto vec = pipe.load();
            for (; t < n; ++t) compressor_envelope(t - lag, static_cast<float>(Pipe::full(vec, detect_gate_gain(t))));
            pipe.save(vec);
        }
        for (; t < n + lag; ++t)
            if (pipe.partial(t, n, 0.0, &y)) compressor_envelope(t - lag, static_cast<float>(y));
    }

    void run(VozDsp& d, std::int32_t n) {
        if (!s.eq_on) {
            for (std::int32_t i = 0; i < n; ++i) compressor_envelope(i, detect_gate_gain(i));
        } else if (s.hp_on) {
            through_eq(EqPipe<4>{d.bq, d.bq_state}, n);
        } else {
            through_eq(EqPipe<3>{d.bq, d.bq_state}, n);
        }
    }
};

// Compressor gain over one chunk: only where the envelope is above the
// knee's lower end does the reduction need a logarithm; below it the make-up
// alone applies.
QVVOZ_INLINE void compressor_gain(const VozDsp& d, VozDsp::Run& f, float* cbuf, const float* envbuf, std::int32_t n,
                                  float max_env) {
    const f4 knee = splat(d.comp_knee_env), makeup_lin = splat(d.comp_makeup_lin);
    if (!(max_env > d.comp_knee_env)) {
        for_each4(cbuf, nullptr, n, [&](f4& c, f4, i4) { c *= makeup_lin; });
        return;
    }
    const float thr = d.comp_thr, slope = d.comp_slope, makeup = d.comp_makeup;
    f4 mc = {};
    for_each4(cbuf, envbuf, n, [&](f4& c, f4 e, i4 valid) {
        const i4 hot = (e > knee) & valid;
        const f4 o = kDbPerOctave * log2_4(e + 1e-12f) - thr;
        const f4 soft = (o + 3.0f) * (o + 3.0f) / 12.0f * slope;
        const f4 r = o > 3.0f ? o * slope : (o > -3.0f ? soft : f4{});
        mc = max4(mc, hot ? r : f4{});
        c *= hot ? exp2_4((makeup - r) * kOctavesPerDb) : makeup_lin;
    });
    f.max_comp = std::max(f.max_comp, hmax(mc));
}

// What the limiter leaves for the hard clip: `src` is the chain so far, or
// the delayed chain to be multiplied by `gain` and limited to the ceiling
// (fixed_gain) when the limiter was at rest for the whole chunk.
struct LimiterResult {
    const float* src;
    bool fixed_gain;
    float gain;
};

// Look-ahead limiter over one chunk; dbuf receives the delayed chain.
QVVOZ_INLINE LimiterResult limiter(VozDsp& d, VozDsp::Run& f, const BlockSettings& s, float* cbuf, float* dbuf,
                                   std::int32_t n, float& min_lim_gain) {
    const std::int32_t W = s.window;
    const float ceiling = s.ceiling;
    f4 peak = {};
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) peak = max4(peak, abs4(load4(cbuf + i)));
    float pk = hmax(peak);
    for (; i < n; ++i) pk = std::max(pk, std::fabs(cbuf[i]));
    const float target = static_cast<float>(std::min(1.0, f.lim_sum / W));
    const float next_gain = f.lim_gain > target ? target : target + (f.lim_gain - target) * s.lim_rel;
    // Nothing above the ceiling, the window's minima all 1 (so the
    // running sum stays), no re-sum due and the gain at rest: the
    // limiter is a fixed gain on the delayed signal for this chunk.
    // (A NaN sample needs nothing here, as in the per-frame path.)
    const bool fixed_gain = pk <= ceiling && f.lim_ones >= W && f.q_tail == ((f.q_head + 1) & kLimMask) &&
                            d.lim_q[f.q_head].v == 1.0f && f.lim_resum + n <= 8191 && next_gain == f.lim_gain;
    delay_through(dbuf, d.lim_delay, kLimMask, f.lim_n, W, cbuf, n);
    if (fixed_gain) {
        d.lim_q[f.q_head] = {f.lim_n + n - 1, 1.0f};
        ring_fill(d.lim_avg, kLimMask, f.lim_n, 1.0f, n);
        f.lim_resum += n;
        f.lim_ones = std::min(f.lim_ones + n, kLimRing);
        f.lim_n += n;
        min_lim_gain = std::min(min_lim_gain, f.lim_gain);
        return {dbuf, true, f.lim_gain};
    }
    for (i = 0; i < n; ++i) {
        const std::int64_t t = f.lim_n;
        const float a = std::fabs(cbuf[i]);
        const float need = a > ceiling ? ceiling / a : 1.0f;
        // Monotonic queue: the head holds the smallest need of the last W + 1 frames.
        while (f.q_tail != f.q_head && d.lim_q[(f.q_tail - 1) & kLimMask].v >= need)
            f.q_tail = (f.q_tail - 1) & kLimMask;
        d.lim_q[f.q_tail] = {t, need};
        f.q_tail = (f.q_tail + 1) & kLimMask;
        while (d.lim_q[f.q_head].t < t - W) f.q_head = (f.q_head + 1) & kLimMask;
        const float m = d.lim_q[f.q_head].v;

        f.lim_sum += static_cast<double>(m) - d.lim_avg[(t - W) & kLimMask];
        d.lim_avg[t & kLimMask] = m;
        f.lim_ones = m == 1.0f ? std::min(f.lim_ones + 1, kLimRing) : 0;
        if (++f.lim_resum > 8191) {
            // The running sum drifts by rounding; make it exact again.
            double sum = 0.0;
            for (std::int32_t k = 0; k < W; ++k) sum += d.lim_avg[(t - k) & kLimMask];
            f.lim_sum = sum;
            f.lim_resum = 0;
        }
        const float tg = static_cast<float>(std::min(1.0, f.lim_sum / W));
        if (f.lim_gain > tg)
            f.lim_gain = tg;
        else
            f.lim_gain = tg + (f.lim_gain - tg) * s.lim_rel;
        cbuf[i] = std::clamp(dbuf[i] * f.lim_gain, -ceiling, ceiling);
        min_lim_gain = std::min(min_lim_gain, f.lim_gain);
        f.lim_n = t + 1;
    }
    return {cbuf, false, 1.0f};
}

// Hard clip to ±1 and both outputs; returns the chunk's output peak.
QVVOZ_INLINE float clip_to_outputs(const LimiterResult& lim, float ceiling, float* o0, float* o1, std::int32_t n) {
    const f4 g = splat(lim.gain), hi = splat(ceiling), lo = -hi, one = splat(1.0f), minus_one = -one;
    f4 m = {};
    auto finish = [&](f4 c) {
        if (lim.fixed_gain) c = max_ps(lo, min_ps(hi, c * g)); // std::clamp(c·g, lo, hi)
        return max_ps(minus_one, min_ps(one, c));              // NaN stays NaN
    };
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const f4 c = finish(load4(lim.src + i));
        m = max4(m, abs4(c));
        store4(o0 + i, c);
        if (o1) store4(o1 + i, c);
    }
    if (i < n) {
        float t[4] = {};
        std::memcpy(t, lim.src + i, sizeof(float) * (n - i));
        const f4 c = finish(load4(t));
        m = max4(m, abs4(c)); // the padding stays 0
        store4(t, c);
        std::memcpy(o0 + i, t, sizeof(float) * (n - i));
        if (o1) std::memcpy(o1 + i, t, sizeof(float) * (n - i));
    }
    return hmax(m);
}

// The block's maxima for the worker's meters. The square root and the
// logarithm are monotonic: the detector maximum is the root of the largest
// mean square and the limiter's is the reduction of the smallest gain.
void publish_meters(VozDsp& d, VozDsp::Run& f, bool gate_on, float max_det_ms, float min_lim_gain) {
    VozShared& sh = d.shared;
    f.max_det = std::max(f.max_det, std::sqrt(max_det_ms));
    if (min_lim_gain <= 1.0f) f.max_lim = std::max(f.max_lim, -20.0f * std::log10(min_lim_gain + 1e-12f));
    sh.det.store(f.max_det, std::memory_order_relaxed);
    sh.in.store(f.max_in, std::memory_order_relaxed);
    sh.out.store(f.max_out, std::memory_order_relaxed);
    sh.comp.store(f.max_comp, std::memory_order_relaxed);
    sh.lim.store(f.max_lim, std::memory_order_relaxed);
    sh.gate.store(gate_on ? f.gate_gain : 1.0f, std::memory_order_relaxed);
}

} // namespace

void voz_process(VozDsp& d, const float* left, const float* right, float* out0, float* out1, std::int32_t frames) {
    VozShared& sh = d.shared;
    // The recompute runs in the host's floating-point mode, as it does from the dispatcher.
    if (d.dirty.load(std::memory_order_acquire)) voz_update_parameters(d);
    qv::dsp::FlushDenormals ftz;

    const std::int32_t pick = pick_channel(d, left, right, frames);

    VozDsp::Run f = d.run;
    const std::int32_t read = sh.meter_read.load(std::memory_order_relaxed);
    if (read != d.meter_ack) {
        // The worker took a snapshot since the last block: the maxima start again.
        f.max_det = f.max_in = f.max_out = f.max_comp = f.max_lim = 0.0f;
        d.meter_ack = read;
    }
    float max_det_ms = 0.0f, min_lim_gain = 2.0f;

    // The worker sets the buffers, capacity and count before it sets capturing
    // and touches none of them again until the hand-over below.
    const bool recording = sh.capturing.load(std::memory_order_acquire) != 0 && sh.before && sh.after;
    std::int32_t filled = recording ? sh.filled.load(std::memory_order_relaxed) : 0;
    const std::int32_t capacity = recording ? sh.capacity : 0;

    const BlockSettings s(d);
    float vbuf[kChunk], dbuf[kChunk], cbuf[kChunk], envbuf[kChunk];

    for (std::int32_t start = 0; start < frames; start += kChunk) {
        const std::int32_t n = std::min(kChunk, frames - start);

        const float* v = picked_input(pick, left + start, right + start, n, vbuf, f.max_in);
        // The recording takes the input now: the outputs may share its memory.
        const std::int32_t rec_n = recording && filled < capacity ? std::min(n, capacity - filled) : 0;
        if (rec_n > 0) std::memcpy(sh.before + filled, v, sizeof(float) * rec_n);

        if (s.gate_on) {
            delay_through(dbuf, d.gate_ring, kGateMask, f.gate_counter, s.gate_delay, v, n);
            f.gate_counter += n;
        }

        FrontEnd fe{.s = s,
                    .v = v,
                    .delayed = dbuf,
                    .cbuf = cbuf,
                    .envbuf = envbuf,
                    .ms = f.det_ms,
                    .gg = f.gate_gain,
                    .mdet = max_det_ms,
                    .is_open = f.gate_is_open,
                    .hold_count = f.hold_count,
                    .env = f.comp_env,
                    .att_le_rel = s.comp_att <= s.comp_rel};
        fe.run(d, n);
        f.det_ms = fe.ms, f.gate_gain = fe.gg, f.comp_env = fe.env, max_det_ms = fe.mdet;
        f.gate_is_open = fe.is_open, f.hold_count = fe.hold_count;

        if (s.comp_on) compressor_gain(d, f, cbuf, envbuf, n, fe.max_env);

        const LimiterResult lim =
            s.lim_on ? limiter(d, f, s, cbuf, dbuf, n, min_lim_gain) : LimiterResult{cbuf, false, 1.0f};

        float* const o0 = out0 + start;
        f.max_out = std::max(f.max_out, clip_to_outputs(lim, s.ceiling, o0, out1 ? out1 + start : nullptr, n));
        if (rec_n > 0) {
            std::memcpy(sh.after + filled, o0, sizeof(float) * rec_n);
            filled += rec_n;
        }
    }

    publish_meters(d, f, s.gate_on, max_det_ms, min_lim_gain);
    d.run = f;
    voz_recover_nonfinite(d);

    if (recording) {
        sh.filled.store(filled, std::memory_order_relaxed);
        if (filled >= capacity) voz_end_recording(sh);
    }
}

void voz_recover_nonfinite(VozDsp& d) {
    using qv::dsp::all_finite;
    using qv::dsp::scrub_nonfinite;
    VozDsp::Run& r = d.run;
    // Rings: only the part the next blocks still read, and only while its
    // stage is on (a stage that is off writes nothing there).
    const std::int32_t gate_n = d.gate_on ? d.gate_delay : 0;
    const std::int32_t lim_n = d.lim_on ? d.lim_window : 0;
    auto ring_spans = [](float* ring, std::int32_t mask, std::int64_t end, std::int32_t n, auto fn) {
        const auto p = static_cast<std::int32_t>((end - n) & mask);
        const std::int32_t first = std::min(n, mask + 1 - p);
        return fn(ring + p, static_cast<std::size_t>(first)) & fn(ring, static_cast<std::size_t>(n - first));
    };
    auto finite_span = [](float* p, std::size_t n) { return all_finite(p, n); };
    const float scalars[] = {r.det_ms,  r.gate_gain, r.comp_env, r.lim_gain, r.max_det, r.max_in,
                             r.max_out, r.max_comp,  r.max_lim,  d.smooth_l, d.smooth_r};
    bool eq_finite = true;
    for (const auto& st : d.bq_state) eq_finite = eq_finite && all_finite(st, 2);
    if (all_finite(scalars, std::size(scalars)) && all_finite(r.lim_sum) && eq_finite &&
        ring_spans(d.gate_ring, kGateMask, r.gate_counter, gate_n, finite_span) &&
        ring_spans(d.lim_delay, kLimMask, r.lim_n, lim_n, finite_span))
        return;

    // Each value back to what a reset gives it; the pick's smoothing and the
    // meters' maxima start from 0.
    scrub_nonfinite(r.det_ms, 0.0f);
    scrub_nonfinite(r.gate_gain, d.gate_on ? 0.0f : 1.0f);
    scrub_nonfinite(r.comp_env, 0.0f);
    scrub_nonfinite(r.lim_gain, 1.0f);
    for (float* m : {&r.max_det, &r.max_in, &r.max_out, &r.max_comp, &r.max_lim, &d.smooth_l, &d.smooth_r})
        scrub_nonfinite(*m, 0.0f);
    for (auto& st : d.bq_state) scrub_nonfinite(st, 2, 0.0);
    auto scrub_span = [](float* p, std::size_t n) { return scrub_nonfinite(p, n, 0.0f), true; };
    ring_spans(d.gate_ring, kGateMask, r.gate_counter, gate_n, scrub_span);
    ring_spans(d.lim_delay, kLimMask, r.lim_n, lim_n, scrub_span);
    if (!all_finite(r.lim_sum)) {
        double sum = 0.0;
        for (std::int32_t k = 1; k <= d.lim_window; ++k) sum += d.lim_avg[(r.lim_n - k) & kLimMask];
        r.lim_sum = sum;
        r.lim_resum = 0;
    }
}

} // namespace qvvoz
