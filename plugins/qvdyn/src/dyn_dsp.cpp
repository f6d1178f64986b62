// Detection crossovers, noise-floor tracking and the dynamic EQ of qvdyn.
#include "dyn_dsp.h"
#include "dyn_limiter.h"
#include "dyn_simd.h"

#include "biquad_design.h"
#include "denormals.h"
#include "finite_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace qvdyn {

namespace {

// Copies one coefficient set into lanes 0 and 1 of a side-by-side form and
// another into lanes 2 and 3.
void spread_lanes(const Biquad& lo, const Biquad& hi, float (*lanes)[4]) {
    const float a[5] = {lo.b0, lo.b1, lo.b2, lo.a1, lo.a2};
    const float b[5] = {hi.b0, hi.b1, hi.b2, hi.a1, hi.a2};
    for (int j = 0; j < 5; ++j) {
        lanes[j][0] = lanes[j][1] = a[j];
        lanes[j][2] = lanes[j][3] = b[j];
    }
}

// Puts one set in all four lanes, as the EQ sections need: they filter the left and right samples
// with identical coefficients.
void spread_lanes(const Biquad& b, float (*lanes)[4]) { spread_lanes(b, b, lanes); }

// The steps of the crossover tree, two sections each (see dyn_band_split).
// Band 1 needs no third section where band 3 has its 6500 Hz low-pass, so
// that step passes band 1 through unchanged: y = 1 x + 0 exactly.
void spread_xover_lanes(DynDsp* d) {
    constexpr Biquad kPass = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const Biquad* x = d->xover;
    // The first of each pair runs on the branch below X2, the second on the branch above it.
    // Low-pass and high-pass sets appear twice because two equal Butterworth sections in a row
    // make a fourth-order Linkwitz-Riley slope. The 15 real sections and the pass-through fill 8
    // steps of two.
    const std::pair<Biquad, Biquad> steps[kXoverSteps] = {
        {x[kLpX2], x[kHpX2]}, {x[kLpX2], x[kHpX2]}, {x[kApX3], x[kApX1]}, {x[kLpX1], x[kLpX3]},
        {x[kLpX1], x[kLpX3]}, {x[kHpX1], x[kHpX3]}, {x[kHpX1], x[kHpX3]}, {kPass, x[kLp6500]}};
    for (int k = 0; k < kXoverSteps; ++k) spread_lanes(steps[k].first, steps[k].second, d->xover_lanes[k]);
}

// The filters here run in float: the design is narrowed once.
Biquad narrow(const qv::dsp::BiquadCoefs& c) {
    return {static_cast<float>(c.b0), static_cast<float>(c.b1), static_cast<float>(c.b2), static_cast<float>(c.a1),
            static_cast<float>(c.a2)};
}

} // namespace

// Returns the share of the remaining distance that a one-pole follower keeps per frame, used as
// state = target + (state - target) * c. After the given time 1/e of the distance, about 37 %, is
// left. For 6 ms at 48 kHz that is exp(-1/288), about 0.9965.
float dyn_smoothing(double fs, double seconds) { return static_cast<float>(std::exp(-1.0 / (fs * seconds))); }

std::int32_t saturate_i32(double v) {
    // Only NaN differs from itself. It has to be caught first, since it would fail both range
    // checks below and reach the cast, which is undefined for it.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// Maps the stored rate to the one the filters are designed for, leaving the stored value alone.
// NaN fails the comparisons and so gives 48000 as well.
double dyn_effective_rate(double stored) {
    // Besides an unset rate (not above 0), rates no audio device runs at are
    // replaced: below about 43 Hz the 20 Hz floor of the crossovers lies above
    // 0.46 fs and their poles leave the unit circle (the output grows to
    // infinity), and towards infinity every filter collapses to w0 = 0.
    return (stored >= kMinUsableRate && stored <= kMaxUsableRate) ? stored : 48000.0;
}

void dyn_design_crossover(Biquad* set, int kind, double freq, double fs) {
    using qv::dsp::BiquadType;
    // The lower limit is applied last and wins if the two conflict. At 8 kHz the fixed 6500 Hz
    // low-pass is pulled down to 3680 Hz here.
    freq = std::min(freq, 0.46 * fs);
    freq = std::max(freq, 20.0);
    // Any kind other than 0 or 1 gives an all-pass. The Q of 1/sqrt(2) is what makes two cascaded
    // sections a Linkwitz-Riley slope and gives the all-pass the phase of such a split.
    const BiquadType type = kind == 0 ? BiquadType::low_pass : kind == 1 ? BiquadType::high_pass : BiquadType::all_pass;
    *set = narrow(qv::dsp::biquad_design(type, freq, fs, 1.0 / std::sqrt(2.0)));
}

void dyn_design_eq_section(DynEqSection* s, float gain_db) {
    using qv::dsp::BiquadType;
    const BiquadType type = s->type == 0   ? BiquadType::low_shelf
                            : s->type == 1 ? BiquadType::peaking
                                           : BiquadType::high_shelf;
    // Works from the stored cosine and sine, so a redesign in the middle of a block needs no
    // trigonometry for the frequency. The filter state is left alone and the signal carries on
    // through the new coefficients.
    s->c = narrow(qv::dsp::biquad_design(type, {s->cos_w0, s->sin_w0}, s->q, static_cast<double>(gain_db)));
    // The two copies must change together: the audio loop filters with the lanes, while
    // section_finite judges the section by c.
    spread_lanes(s->c, s->lanes);
    s->last_gain_db = gain_db;
}

void dyn_crossover_hz(const float p[kParamCount], double fs, float hz[3]) {
    // X1 spans 60 to 400 Hz, X2 300 to 1600 Hz and X3 1500 to 6000 Hz, each on a logarithmic
    // scale. Every crossover is also pushed to at least 1.6 times the one below: X1 at 1 gives 400
    // Hz, so x2 cannot be under 640 Hz.
    const float x1 = 60.0f * dyn_pow(6.6666665f, p[kX1]);
    const float x2 = std::max(300.0f * dyn_pow(5.3333335f, p[kX2]), 1.6f * x1);
    // The cap at 0.42 fs comes last, so at very low rates it overrides the 1.6 spacing.
    const float x3 = std::min(static_cast<float>(0.42 * fs), std::max(1500.0f * dyn_pow(4.0f, p[kX3]), 1.6f * x2));
    hz[0] = x1;
    hz[1] = x2;
    hz[2] = x3;
}

void dyn_crossover_hz(const DynDsp* d, double fs, float hz[3]) {
    float p[kParamCount];
    for (int i = 0; i < kParamCount; ++i) p[i] = d->params[i].load(std::memory_order_relaxed);
    dyn_crossover_hz(p, fs, hz);
}

// The rate and the parameters must be stored before the coefficients are derived from them.
// dyn_reset then sets the signal state and derives them once more with the delay line cleared.
void dyn_init(DynDsp* d) {
    d->sample_rate = 48000.0;
    for (int i = 0; i < kParamCount; ++i)
        d->params[i].store(kParamDefaults[static_cast<std::size_t>(i)], std::memory_order_relaxed);
    dyn_update_coefficients(d);
    dyn_reset(d);
}

void dyn_set_param(DynDsp* d, std::int32_t index, float value) {
    // As an unsigned number a negative index becomes huge, so one comparison rejects both ends of
    // the range.
    const auto uindex = static_cast<std::uint32_t>(index);
    if (uindex >= kParamCount) return;
    // NaN fails both comparisons and would be stored as is; it reads as 0.
    d->params[uindex].store(value > 1.0f ? 1.0f : (value >= 0.0f ? value : 0.0f), std::memory_order_relaxed);
    // Set after the value, with release order: a block that sees the flag through its acquire load
    // also sees the new value. No coefficient is touched here; that waits for the start of the
    // next block.
    d->dirty.store(1, std::memory_order_release);
}

float dyn_get_param(const DynDsp* d, std::int32_t index) {
    const auto uindex = static_cast<std::uint32_t>(index);
    return uindex < kParamCount ? d->params[uindex].load(std::memory_order_relaxed) : 0.0f;
}

void dyn_set_rate(DynDsp* d, double rate) {
    // Kept as given, even if unusable; dyn_update_coefficients picks the rate to design for.
    d->sample_rate = rate;
    d->dirty.store(1, std::memory_order_release);
}

// The look-ahead length follows the rate only in dyn_update_coefficients, so a rate just set does
// not show here until that has run.
std::int32_t dyn_latency(const DynDsp* d) { return d->la_len + d->lim_window; }

void dyn_update_coefficients(DynDsp* d) {
    // Cleared before the values are read: a change the host makes meanwhile
    // sets the flag again and is picked up by the next block, not lost.
    d->dirty.exchange(0, std::memory_order_acq_rel);
    const double fs = dyn_effective_rate(d->sample_rate);
    float p[kParamCount];
    // Everything below is derived from this one copy, so a parameter changed meanwhile cannot
    // leave, say, the crossovers and the EQ centres computed from different values.
    for (int i = 0; i < kParamCount; ++i) p[i] = d->params[i].load(std::memory_order_relaxed);

    float hz[3];
    dyn_crossover_hz(p, fs, hz);
    const double x1 = hz[0], x2 = hz[1], x3 = hz[2];
    dyn_design_crossover(&d->xover[kLpX1], 0, x1, fs);
    dyn_design_crossover(&d->xover[kHpX1], 1, x1, fs);
    // The all-passes at x1 and x3 give each half of the tree the phase shift of the split that
    // only the other half goes through. There is none at x2 because both halves pass that split.
    dyn_design_crossover(&d->xover[kApX1], 2, x1, fs);
    dyn_design_crossover(&d->xover[kLpX2], 0, x2, fs);
    dyn_design_crossover(&d->xover[kHpX2], 1, x2, fs);
    dyn_design_crossover(&d->xover[kLpX3], 0, x3, fs);
    dyn_design_crossover(&d->xover[kHpX3], 1, x3, fs);
    dyn_design_crossover(&d->xover[kApX3], 2, x3, fs);
    dyn_design_crossover(&d->xover[kLp6500], 0, 6500.0, fs);
    // Has to follow all nine designs, since it copies them into the side-by-side form.
    spread_xover_lanes(d);

    const double top = 0.44 * fs;
    // The shelf sits at x1 and the two middle peaks at the geometric centre of their bands. With
    // crossovers at 140, 520 and 2200 Hz the centres are about 270 and 1070 Hz, and the top one is
    // 1.42 * 2200 = 3124 Hz, inside its 2800 to 3600 Hz limits.
    const double eq_hz[kBands] = {std::min(top, x1), std::min(top, std::sqrt(x1 * x2)),
                                  std::min(top, std::sqrt(x2 * x3)),
                                  std::min(top, std::min(3600.0, std::max(2800.0, 1.42 * x3)))};
    const double eq_q[kBands] = {0.707, 1.2, 0.85, 0.8};
    // Only the targets of the sections change here. They go on filtering with their previous
    // coefficients until design_check next compares gains, at most 8 processed frames later.
    for (int b = 0; b < kBands; ++b) {
        DynEqSection& s = d->eq[b];
        s.type = b == 0 ? 0 : 1;
        s.q = eq_q[b];
        const qv::dsp::BiquadAngle w = qv::dsp::biquad_angle(eq_hz[b], fs);
        s.cos_w0 = w.cos_w0;
        s.sin_w0 = w.sin_w0;
        s.last_gain_db = 1e9f; // forces a redesign at the next check
    }

    const float st = p[kSteps], fl = p[kFloor], bo = p[kBoom], sh = p[kShots];
    const float bu = p[kBoomUp], su = p[kShotUp];
    // Raising Floor moves the weight from the upper bands to band 1: the factors for bands 1 to 3
    // are 0.42, 0.96, 1.05 at 0 and 1.0, 0.82, 0.63 at 1.
    const float tilt[kBands] = {0.0f, 0.42f + 0.58f * fl, 0.96f - 0.14f * fl, 1.05f - 0.42f * fl};
    for (int b = 0; b < kBands; ++b) {
        d->steps_amount[b] = b == 0 ? 0.0f : 3.6f * st * tilt[b];
        d->steps_max_db[b] = b == 0 ? 0.0f : 14.0f * st * tilt[b];
    }
    // Band 3 gets a tighter limit. With Steps 0.7 and Floor 0.5 its tilted maximum would be 14 *
    // 0.7 * 0.84 = 8.2 dB; this line makes it 5.25 dB.
    d->steps_max_db[3] = std::min(d->steps_max_db[3], 7.5f * st);
    d->cut_threshold_db[0] = -10.0f - 10.0f * bo;
    d->cut_threshold_db[1] = -10.0f - 8.0f * sh;
    d->cut_threshold_db[2] = -10.0f - 8.0f * sh;
    d->cut_threshold_db[3] = -12.0f - 8.0f * sh;
    // The slope is 1 - 1/ratio. Boom at 1 gives a ratio of 3.5 and a slope of 0.714, so a level 14
    // dB over the threshold is cut by 10 dB. At 0 the slope is 0 and the band is not cut at all.
    d->cut_slope[0] = 1.0f - 1.0f / (1.0f + 2.5f * bo);
    d->cut_slope[1] = 1.0f - 1.0f / (1.0f + 0.8f * sh);
    d->cut_slope[2] = 1.0f - 1.0f / (1.0f + 1.2f * sh);
    d->cut_slope[3] = 1.0f - 1.0f / (1.0f + 1.5f * sh);
    d->up_amount[0] = 1.5f * bu;
    d->up_amount[1] = 0.6f * bu;
    d->up_amount[2] = 1.5f * su;
    d->up_amount[3] = 1.2f * su;
    d->up_max_db[0] = 6.0f * bu;
    d->up_max_db[1] = 2.4f * bu;
    d->up_max_db[2] = 6.0f * su;
    d->up_max_db[3] = 4.8f * su;

    static constexpr double kPeakAttackMs[kBands] = {6.0, 1.4, 0.4, 0.25};
    static constexpr double kPeakReleaseMs[kBands] = {110.0, 52.0, 30.0, 24.0};
    static constexpr double kBoostAttackMs[kBands] = {9.0, 1.2, 0.55, 0.4};
    static constexpr double kBoostReleaseMs[kBands] = {145.0, 95.0, 78.0, 68.0};
    static constexpr double kCutReleaseMs[kBands] = {250.0, 200.0, 160.0, 140.0};
    // Higher Boom and Shots settings also make the cut react faster: band 0 goes from 15 to 8 ms,
    // band 3 from 3 to 0.8 ms.
    const double cut_attack_ms[kBands] = {15.0 - 7.0 * bo, 6.0 - 4.0 * sh, 4.0 - 3.0 * sh, 3.0 - 2.2 * sh};
    for (int b = 0; b < kBands; ++b) {
        d->peak_attack[b] = dyn_smoothing(fs, kPeakAttackMs[b] * 0.001);
        d->peak_release[b] = dyn_smoothing(fs, kPeakReleaseMs[b] * 0.001);
        d->boost_attack[b] = dyn_smoothing(fs, kBoostAttackMs[b] * 0.001);
        d->boost_release[b] = dyn_smoothing(fs, kBoostReleaseMs[b] * 0.001);
        d->cut_attack[b] = dyn_smoothing(fs, cut_attack_ms[b] * 0.001);
        d->cut_release[b] = dyn_smoothing(fs, kCutReleaseMs[b] * 0.001);
    }
    d->fast_release = dyn_smoothing(fs, 0.006);
    d->floor_up = dyn_smoothing(fs, 0.085);
    d->floor_down = dyn_smoothing(fs, 0.185);
    d->ms_up = dyn_smoothing(fs, 0.0015);
    d->ms_down = dyn_smoothing(fs, 0.030);
    d->floor_hold = saturate_i32(1.8 * fs);
    // The activity hold follows the rate the host set, even an unusable one;
    // the conversion saturates so such a rate cannot reach an undefined cast.
    d->activity_hold_len = saturate_i32(0.3 * d->sample_rate);
    // Added to the measured level in the band analysis only, so it shifts the level thresholds
    // there without amplifying the audio in that path.
    d->pre_db = std::min(24.0f * p[kPre], 15.0f);
    d->out_gain = static_cast<float>(std::pow(10.0, static_cast<double>(24.0f * p[kGain]) / 20.0));
    d->ceiling_db = 6.0f * p[kCeil] - 6.0f;
    d->lim_quiet_peak = dyn_limiter_quiet_peak(d->ceiling_db);

    // Half a millisecond, rounded: 24 frames at 48 kHz, 22 at 44.1 kHz. The upper limit keeps the
    // length within kLookaheadMax.
    const std::int32_t la = std::clamp(saturate_i32(0.0005 * fs + 0.5), 4, kLookaheadMax);
    // The delay line is cleared only when its length changes, so an ordinary parameter change does
    // not punch a gap into the audio. The index must restart too, as it could lie beyond a shorter
    // length.
    if (la != d->la_len) {
        d->la_len = la;
        d->la_index = 0;
        std::memset(d->la_left, 0, sizeof d->la_left);
        std::memset(d->la_right, 0, sizeof d->la_right);
    }
    dyn_limiter_setup(d, fs);

    d->on = p[kOn] >= 0.5f ? 1 : 0;
}

void dyn_reset(DynDsp* d) {
    std::memset(d->xover_z, 0, sizeof d->xover_z);
    for (int b = 0; b < kBands; ++b) {
        // Levels start at 1e-6, about -120 dB, and the gains at 0 dB.
        d->band.env[b] = 1e-6f;
        d->band.floor[b] = 1e-6f;
        d->band.boost[b] = 0.0f;
        d->band.cut[b] = 0.0f;
        d->band.mid[b] = 1e-6f;
        d->band.side[b] = 0.0f;
        d->band.floor_hold_count[b] = 0;
        d->band.activity_hold[b] = 0;
    }
    d->lim_fast = 1.0f;
    d->lim_slow = 1.0f;
    // A length of 0 cannot equal the new one, which is at least 4, so the update below is bound to
    // clear the delay line.
    d->la_len = 0;
    d->lim_window = 0;
    dyn_update_coefficients(d);
    for (DynEqSection& s : d->eq) {
        std::memset(s.z, 0, sizeof s.z);
        // Needs the angle, Q and type that the update has just stored. At 0 dB the section is
        // flat, and its remembered gain becomes 0 in place of the forced-redesign mark.
        dyn_design_eq_section(&s, 0.0f);
    }
    // Makes the first frame after a reset one that checks the gains.
    d->sample_counter = 0;
}

namespace {

// Look-ahead delay: L - 1 frames.
inline void lookahead(DynDsp* d, float& l, float& r) {
    std::int32_t i = d->la_index;
    d->la_left[i] = l;
    d->la_right[i] = r;
    // After the step the index points at the oldest sample, written L - 1 frames ago. With L = 24
    // the frame read now went in 23 frames earlier.
    if (++i == d->la_len) i = 0;
    d->la_index = i;
    l = d->la_left[i];
    r = d->la_right[i];
}

using namespace simd;

// The values of the analysis and gain law that stay the same for a block,
// one lane per band.
struct BandLaw {
    F4 ms_up, ms_down, peak_attack, peak_release, fast_release, pre, floor_up, floor_down;
    I4 hold_len, floor_hold;
    F4 steps_amount, steps_max, up_amount, up_max, cut_threshold, neg_cut_slope;
    F4 boost_attack, boost_release, cut_attack, cut_release;
    bool any_up; // without it the upward lift adds nothing
};

// Must be called after any coefficient update of the block, because the copies are not refreshed
// while the block runs.
BandLaw band_law(const DynDsp* d) {
    BandLaw k;
    k.ms_up = splat(d->ms_up);
    k.ms_down = splat(d->ms_down);
    k.peak_attack = load(d->peak_attack);
    k.peak_release = load(d->peak_release);
    k.fast_release = splat(d->fast_release);
    k.pre = splat(d->pre_db);
    k.floor_up = splat(d->floor_up);
    k.floor_down = splat(d->floor_down);
    k.hold_len = splat_i(d->activity_hold_len);
    k.floor_hold = splat_i(d->floor_hold);
    k.steps_amount = load(d->steps_amount);
    k.steps_max = load(d->steps_max_db);
    k.up_amount = load(d->up_amount);
    k.up_max = load(d->up_max_db);
    k.cut_threshold = load(d->cut_threshold_db);
    // Negated once here, so that multiplying by the overshoot gives the cut directly as negative
    // dB.
    k.neg_cut_slope = neg(load(d->cut_slope));
    k.boost_attack = load(d->boost_attack);
    k.boost_release = load(d->boost_release);
    k.cut_attack = load(d->cut_attack);
    k.cut_release = load(d->cut_release);
    k.any_up = false;
    for (float w : d->up_amount) k.any_up = k.any_up || w > 0.0f;
    return k;
}

// The constants of the analysis and the gain law, read in place.
struct LawConstants {
    Row half = row(0.5f), fast_floor = row(1.4f), fast_peak = row(0.65f), twenty = row(20.0f), tiny = row(1e-9f);
    Row loud = row(-24.0f), active_floor = row(1.6f), floor_min = row(2e-5f), follow = row(2.5f);
    Row rise_below = row(5e-5f), share_tiny = row(1e-7f), steps_margin = row(1.7f), one = row(1.0f);
    Row q_weight = row(0.45f), q_top = row(-34.0f), q_span = row(14.0f), three = row(3.0f), steps_base = row(1.25f);
    Row lift_top = row(-19.0f), lift_top_span = row(13.0f), lift_floor = row(76.0f), lift_floor_span = row(10.0f);
    Row up_margin = row(1.2f), up_floor = row(42.0f), twelve = row(12.0f), knee = row(-3.0f);
};
inline constexpr LawConstants kLaw{};

// The band state, held in registers (or the stack) for the length of a block.
struct BandVecs {
    F4 env, floor, boost, cut, mid, side;
    I4 floor_hold_count, activity_hold;
};

BandVecs load_bands(const DynBands& b) {
    // The values follow the declaration order of BandVecs. Six fields share one type, so a swapped
    // pair would still compile.
    return {load(b.env),
            load(b.floor),
            load(b.boost),
            load(b.cut),
            load(b.mid),
            load(b.side),
            load(b.floor_hold_count),
            load(b.activity_hold)};
}

void store_bands(DynBands& b, const BandVecs& v) {
    store(b.env, v.env);
    store(b.floor, v.floor);
    store(b.boost, v.boost);
    store(b.cut, v.cut);
    store(b.mid, v.mid);
    store(b.side, v.side);
    store(b.floor_hold_count, v.floor_hold_count);
    store(b.activity_hold, v.activity_hold);
}

// The logarithms of the band analysis: float arithmetic in the plug-in, the
// double form (the one the analysis used before) in the reference form.
struct FloatLog {
    static F4 log10(F4 x) { return dyn_log10f_4(x); }
};
struct DoubleLog {
    static F4 log10(F4 x) { return dyn_log10_4(x); }
};

// Analysis and gain law of the four bands for one frame, side by side;
// returns each section's gain B + C in dB.
template <class Log> QVDYN_INLINE F4 analyse_bands(BandVecs& st, const BandLaw& k, F4 l, F4 r) {
    const LawConstants& n = *in_place(&kLaw);
    const F4 zero = splat(0.0f);
    const I4 zero_i = splat_i(0);

    const F4 peak = max_of(abs(l), abs(r));
    const F4 mid = abs(l + r) * load(n.half);
    const F4 side = abs(l - r) * load(n.half);
    const F4 M = mid + (st.mid - mid) * select(gt(mid, st.mid), k.ms_up, k.ms_down);
    const F4 V = side + (st.side - side) * select(gt(side, st.side), k.ms_up, k.ms_down);
    st.mid = M;
    st.side = V;

    // Peak envelope: attack, or the fast release right after activity.
    F4 E = st.env;
    F4 N = st.floor;
    I4 hold = st.activity_hold;
    // Uses the hold count and envelope from before this frame. The 6 ms release applies only while
    // activity lingers, the envelope is still over 1.4 times the floor and the input has dropped
    // below 65 % of it.
    const Mask fast = gt(hold, zero_i) & gt(E, load(n.fast_floor) * N) & lt(peak, load(n.fast_peak) * E);
    const F4 c_env = select(gt(peak, E), k.peak_attack, select(fast, k.fast_release, k.peak_release));
    E = peak + (E - peak) * c_env;
    st.env = E;

    // The tiny offset keeps the logarithm finite for silence, at about -180 dB.
    const F4 S = load(n.twenty) * Log::log10(E + load(n.tiny));
    // Pre enters A but not S. The absolute level tests use A, while the distance to the noise
    // floor uses S and so does not depend on Pre.
    const F4 A = S + k.pre;
    const Mask loud = gt(A, load(n.loud));
    // A level above -24 dB restarts the hold, 14400 frames at 48 kHz; otherwise it counts down and
    // stops at 0.
    hold = select(loud, k.hold_len, minus_one_where(gt(hold, zero_i), hold));
    st.activity_hold = hold;

    // Noise floor: held while active, then following min(E, 2.5 N); when
    // quiet it rises towards E or falls with it.
    const Mask active = loud | (gt(hold, zero_i) & gt(E, load(n.active_floor) * N));
    // A floor at or below 2e-5 is not held even during activity, so the 1e-6 of a reset can climb
    // to a real level at once.
    const Mask held_path = active & gt(N, load(n.floor_min));
    const I4 fhc = st.floor_hold_count;
    const F4 t_follow = min_of(E, load(n.follow) * N);
    const Mask holding = lt(fhc, k.floor_hold);
    // The floor stands still for the first 1.8 s of activity and then creeps up, so a sustained
    // sound is eventually taken as background.
    const F4 n_held = select(holding, N, t_follow + (N - t_follow) * k.floor_up);
    const I4 fhc_held = plus_one_where(holding, fhc);
    // Outside the held path the count runs back four times as fast: a full 86400 frames is
    // forgotten in 21600, or 0.45 s.
    const I4 fhc_free = at_least_zero(fhc - splat_i(4));
    // Very low floors aim straight at the envelope, because a target of 2.5 N would let them grow
    // only in proportion to their own tiny value.
    const F4 t_rise = select(lt(N, load(n.rise_below)), E, t_follow);
    const F4 n_free = select(gt(E, N), t_rise + (N - t_rise) * k.floor_up, E + (N - E) * k.floor_down);
    N = select(held_path, n_held, n_free);
    st.floor = N;
    st.floor_hold_count = select(held_path, fhc_held, fhc_free);

    // The loudest of bands 1 to 3 and its side share (the first one wins a tie).
    float a_arr[kBands], share[kBands];
    store(a_arr, A);
    store(share, V / (V + M + load(n.share_tiny)));
    float dmax = -120.0f, m = 1.0f;
    // Band 0 is left out, so bass alone does not trigger the centre reduction below. The starting
    // share of 1 means no reduction.
    for (int b = 1; b < kBands; ++b) {
        const bool louder = a_arr[b] > dmax;
        dmax = louder ? a_arr[b] : dmax;
        m = louder ? share[b] : m;
    }

    // Gain law.
    const F4 Nd = load(n.twenty) * Log::log10(N + load(n.tiny));
    const F4 a = k.steps_amount;
    const F4 t = S - Nd - load(n.steps_margin);
    const F4 one = load(n.one);
    // Quiet sounds get more lift: the factor is 1 from -34 dB up and reaches 1.45 at -48 dB.
    const F4 q = one + load(n.q_weight) * clamp01((load(n.q_top) - A) / load(n.q_span), one);
    // The lift per dB shrinks as the distance grows. At t = 1 the bracket is 3 / 1.5 + 1.25 =
    // 3.25, at t = 10 it is 1.75. The divisor is zero at t = -2, which the t > 0 mask below
    // discards.
    F4 u = a * (load(n.three) / (load(n.half) * t + one) + load(n.steps_base)) * t * q;
    if (dmax > -39.0f) {
        // Lowers the lift for centred sound. A side share of 0.18 or more changes nothing; a share
        // of 0 with the loudest band at -31 dB or above leaves 32 % of it. The effect fades in
        // from -39 dB.
        u = u * splat(1.0f - (1.0f - std::min(1.0f, m / 0.18f)) * 0.68f * std::min(1.0f, (dmax + 39.0f) / 8.0f));
    }
    // The lift is full between -66 and -32 dB and fades to nothing at -76 dB below and -19 dB
    // above.
    F4 c = keep(gt(a, zero) & gt(t, zero), min_of(k.steps_max, u) *
                                               clamp01((load(n.lift_top) - A) / load(n.lift_top_span), one) *
                                               clamp01((A + load(n.lift_floor)) / load(n.lift_floor_span), one));
    if (k.any_up) {
        const F4 w = k.up_amount;
        const F4 tu = S - Nd - load(n.up_margin);
        // Unlike the lift above, this one has no upper fade: it starts at -42 dB, is full from -30
        // dB and stays so for loud sounds.
        c = select(gt(w, zero) & gt(tu, zero),
                   c + min_of(k.up_max, w * tu) * clamp01((A + load(n.up_floor)) / load(n.twelve), one), c);
    }
    const F4 o = A - k.cut_threshold;
    const F4 three = load(n.three);
    // A soft knee of 3 dB either side of the threshold. At o = 0 the curve gives 0.75 dB, and at o
    // = 3 it gives 3 with a slope of 1, so it joins the straight line without a step or a kink.
    const F4 shaped = select(lt(o, three), (o + three) * (o + three) / load(n.twelve), o);
    const F4 cut = keep(gt(o, load(n.knee)), k.neg_cut_slope * shaped);

    const F4 B = c + (st.boost - c) * select(gt(c, st.boost), k.boost_attack, k.boost_release);
    // Cuts are negative, so a smaller value means more cut and takes the attack time; the
    // comparison is the reverse of the one for the boost.
    const F4 C = cut + (st.cut - cut) * select(lt(cut, st.cut), k.cut_attack, k.cut_release);
    st.boost = B;
    st.cut = C;
    return B + C;
}

// Redesigns, every 8th frame, each section whose gain moved by more than 0.02 dB.
inline void design_check(DynDsp* d, F4 gain) {
    if ((d->sample_counter++ & 7u) != 0) return;
    float g[kBands];
    store(g, gain);
    for (int b = 0; b < kBands; ++b) {
        // Small movements are skipped to save designs. The comparison is with the gain last
        // designed, not last seen, so a slow drift still triggers once it adds up to 0.02 dB.
        if (std::fabs(g[b] - d->eq[b].last_gain_db) > 0.02f) dyn_design_eq_section(&d->eq[b], g[b]);
    }
}

template <class Log> void process_block(DynDsp* d, const float* const* in, float* const* out, std::int32_t frames) {
    if (frames < 1) return;
    qv::dsp::FlushDenormals ftz;
    // Coefficients are renewed only here, between blocks, before the limiter run and the band law
    // take their values.
    if (d->dirty.load(std::memory_order_acquire)) dyn_update_coefficients(d);
    const float* in_l = in[0];
    const float* in_r = in[1];
    float* out_l = out[0];
    float* out_r = out[1];

    LimiterRun lim = limiter_begin(d);
    // When switched off, the audio still goes through the look-ahead and the limiter, so the delay
    // stays the same. Crossover, band and EQ states are left as they were.
    if (!d->on) {
        for (std::int32_t i = 0; i < frames; ++i) {
            float l = in_l[i], r = in_r[i];
            lookahead(d, l, r);
            dyn_limiter_tick(d, lim, l, r, &out_l[i], &out_r[i]);
        }
        limiter_end(d, lim);
        dyn_recover_nonfinite(d);
        return;
    }

    const BandLaw law = band_law(d);
    BandVecs bands = load_bands(d->band);
    for (std::int32_t i = 0; i < frames; ++i) {
        // Both inputs are read before either output is written, so a host may pass the same
        // buffers for both.
        const float xl = in_l[i], xr = in_r[i];
        F4 bl, br;
        // The bands serve detection only. What is heard is the delayed input run through the EQ,
        // not a sum of bands.
        dyn_band_split(d, xl, xr, &bl, &br);
        design_check(d, analyse_bands<Log>(bands, law, bl, br));

        float l = xl, r = xr;
        // The analysis has already seen the undelayed frame, so at 48 kHz the gains start moving
        // 23 frames before the sound that caused them reaches the EQ.
        lookahead(d, l, r);
        Lanes v = lanes_make(l, r);
        for (DynEqSection& s : d->eq) v = lanes_tick(s.lanes, s.z, v);
        lanes_get(v, &l, &r);
        dyn_limiter_tick(d, lim, l, r, &out_l[i], &out_r[i]);
    }
    limiter_end(d, lim);
    // Must come before the recovery, which checks the band values in d and not the local copies.
    store_bands(d->band, bands);
    dyn_recover_nonfinite(d);
}

} // namespace

void dyn_process_block(DynDsp* d, const float* const* in, float* const* out, std::int32_t frames) {
    process_block<FloatLog>(d, in, out, frames);
}

void dyn_process_block_reference(DynDsp* d, const float* const* in, float* const* out, std::int32_t frames) {
    // Runs the same code with the double logarithm, so differences from dyn_process_block come
    // from the logarithms alone.
    process_block<DoubleLog>(d, in, out, frames);
}

namespace {

bool section_finite(const DynEqSection& s) {
    const float c[5] = {s.c.b0, s.c.b1, s.c.b2, s.c.a1, s.c.a2};
    // The coefficients are checked as well as the state, since a bad coefficient would spoil a
    // cleared state again on the next frame.
    return qv::dsp::all_finite(s.z[0], 4) && qv::dsp::all_finite(s.z[1], 4) && qv::dsp::all_finite(c, 5);
}

} // namespace

void dyn_recover_nonfinite(DynDsp* d) {
    using qv::dsp::all_finite;
    using qv::dsp::scrub_nonfinite;
    // Each band envelope with the value a reset gives it.
    DynBands& b = d->band;
    const std::pair<float*, float> envelopes[] = {{b.env, 1e-6f}, {b.floor, 1e-6f}, {b.boost, 0.0f},
                                                  {b.cut, 0.0f},  {b.mid, 1e-6f},   {b.side, 0.0f}};
    // Only the part of the delay line in use is checked and scrubbed.
    const auto la = static_cast<std::size_t>(std::clamp(d->la_len, 0, kLookaheadMax));
    // A pass that only reads comes first, so an ordinary block costs no writes here.
    bool finite = all_finite(d->la_left, la) && all_finite(d->la_right, la);
    for (const auto& biquad : d->xover_z) finite = finite && all_finite(biquad[0], 4) && all_finite(biquad[1], 4);
    for (const auto& [values, initial] : envelopes) finite = finite && all_finite(values, kBands);
    for (const DynEqSection& s : d->eq) finite = finite && section_finite(s);
    if (!finite) {
        for (auto& biquad : d->xover_z) {
            for (auto& state : biquad) scrub_nonfinite(state, 4, 0.0f);
        }
        for (const auto& [values, initial] : envelopes) scrub_nonfinite(values, kBands, initial);
        scrub_nonfinite(d->la_left, la, 0.0f);
        scrub_nonfinite(d->la_right, la, 0.0f);
        // A section with a non-finite state or design starts again as a reset leaves it.
        for (DynEqSection& s : d->eq) {
            if (section_finite(s)) continue;
            std::memset(s.z, 0, sizeof s.z);
            // Sets the remembered gain to 0 dB, so the next gain check moves the section back to
            // its wanted gain if that differs by more than 0.02 dB.
            dyn_design_eq_section(&s, 0.0f);
        }
    }
    // Runs whatever the check above found, because that check does not cover the limiter's state.
    dyn_limiter_recover_nonfinite(d);
}

} // namespace qvdyn
