// qvdyn from the inside: the record's state after chosen inputs. Linked
// against the plug-in's code directly (no host in between).
#include "dyn_plugin.h"
#include "dyn_limiter.h"
#include "test_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif
#if !defined(_WIN32)
#include <unistd.h>
#endif

using namespace qvdyn;

namespace {

struct Instance {
    AEffect* e;
    explicit Instance(double rate = 48000.0) : e(dyn_create(nullptr)) { set_rate(rate); }
    ~Instance() { e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f); }
    DynDsp* d() const { return dyn_dsp_of(e); }
    void set_rate(double rate) { e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate)); }
    void set(Param p, float v) { e->setParameter(e, p, v); }
    // Processes l/r (same length) in blocks of 480 and returns the output.
    qvdyn_test::Stereo run(const std::vector<float>& l, const std::vector<float>& r) {
        qvdyn_test::Stereo out{std::vector<float>(l.size()), std::vector<float>(l.size())};
        for (std::size_t pos = 0; pos < l.size(); pos += 480) {
            const int n = static_cast<int>(std::min<std::size_t>(480, l.size() - pos));
            float* in[2] = {const_cast<float*>(l.data()) + pos, const_cast<float*>(r.data()) + pos};
            float* o[2] = {out.l.data() + pos, out.r.data() + pos};
            e->processReplacing(e, in, o, n);
        }
        return out;
    }
    qvdyn_test::Stereo run(const std::vector<float>& mono) { return run(mono, mono); }
};

std::vector<float> sine(double hz, double amp, std::size_t frames, double fs = 48000.0) {
    std::vector<float> v(frames);
    for (std::size_t i = 0; i < frames; ++i)
        v[i] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * hz * i / fs));
    return v;
}

// A float with an exponent from 2^-40 to 2^20 and any mantissa.
float random_level(std::uint32_t& x) {
    x = x * 1664525u + 1013904223u;
    const std::uint32_t bits = ((87u + (x >> 26)) << 23) | ((x * 2654435761u) & 0x7fffffu);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

double section_hz(const DynEqSection& s, double fs) {
    return std::atan2(s.sin_w0, s.cos_w0) / (2.0 * std::numbers::pi) * fs;
}

} // namespace

TEST(QvdynDspInside, SaturatingConversion) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, std::int32_t> cases[] = {{std::nan(""), 0}, {inf, INT32_MAX},         {-inf, INT32_MIN},
                                                     {1e20, INT32_MAX}, {-1e20, INT32_MIN},       {3.7, 3},
                                                     {-3.7, -3},        {2147483647.0, INT32_MAX}};
    for (auto [in, out] : cases) EXPECT_EQ(saturate_i32(in), out) << in;
}

// The sample loop's own log10 agrees with the double log10 rounded to float
// over the range it meets (levels from 1e-9 up, plus hot samples): at most
// one unit in the last place, and that only at near-ties (a handful in two
// million), where the double log10 itself is not correctly rounded.
TEST(QvdynDspInside, Log10MatchesTheRoundedDoubleLog10) {
    std::uint32_t x = 99;
    int mismatches = 0;
    for (int i = 0; i < 2000000; ++i) {
        const float v = random_level(x);
        const float ours = dyn_log10(v), ref = static_cast<float>(std::log10(static_cast<double>(v)));
        if (ours != ref) {
            ++mismatches;
            ASSERT_EQ(std::nextafter(ref, ours), ours) << v;
        }
    }
    EXPECT_LE(mismatches, 20);
    // The four-lane form gives the same bits as the scalar one, also when a
    // lane is outside the normal range (zero, subnormal, NaN, infinity).
    const float specials[] = {0.0f, 1e-40f, std::nanf(""), std::numeric_limits<float>::infinity()};
    for (int i = 0; i < 200000; ++i) {
        float v[4];
        for (float& f : v) f = random_level(x);
        if (i % 1000 == 0) v[i / 1000 % 4] = specials[i / 4000 % 4];
        float out[4];
        simd::store(out, dyn_log10_4(simd::load(v)));
        for (int k = 0; k < 4; ++k) {
            const float ref = dyn_log10(v[k]);
            ASSERT_TRUE(std::memcmp(&out[k], &ref, 4) == 0 || (std::isnan(ref) && std::isnan(out[k]))) << v[k];
        }
    }
    const std::pair<float, float> exact[] = {
        {1.0f, 0.0f}, {10.0f, 1.0f}, {1e-9f, -9.0f}, {0.5f, static_cast<float>(std::log10(0.5))}};
    for (auto [in, out] : exact) EXPECT_EQ(dyn_log10(in), out) << in;
    EXPECT_TRUE(std::isnan(dyn_log10(std::nanf(""))));
    EXPECT_EQ(dyn_log10(0.0f), -std::numeric_limits<float>::infinity());
}

// The float logarithm of the band analysis stays within 4 units in the last
// place of the rounded double log10 (1e-5 dB at -240 dB, less above), and
// lanes that are not positive normal floats get dyn_log10's answer.
TEST(QvdynDspInside, FloatLog10StaysWithinFourUnitsInTheLastPlace) {
    std::uint32_t x = 7;
    double worst = 0.0;
    for (int i = 0; i < 500000; ++i) {
        float v[4];
        for (float& f : v) f = random_level(x);
        float out[4];
        simd::store(out, dyn_log10f_4(simd::load(v)));
        for (int k = 0; k < 4; ++k) {
            const float ref = dyn_log10(v[k]);
            const double ulp = ref == 0.0f ? std::numeric_limits<float>::denorm_min()
                                           : std::nextafter(std::fabs(ref), INFINITY) - std::fabs(ref);
            worst = std::max(worst, std::fabs(static_cast<double>(out[k]) - ref) / ulp);
        }
    }
    EXPECT_LE(worst, 4.0);
    EXPECT_GT(worst, 0.0); // a float form, not the double one
    const float specials[] = {0.0f, 1e-40f, std::nanf(""), std::numeric_limits<float>::infinity(), -1.0f};
    for (float sp : specials) {
        const float v[4] = {0.25f, sp, 3.0f, 1e-9f};
        float out[4];
        simd::store(out, dyn_log10f_4(simd::load(v)));
        for (int k = 0; k < 4; ++k) {
            const float ref = dyn_log10(v[k]);
            EXPECT_TRUE(std::memcmp(&out[k], &ref, 4) == 0 || (std::isnan(ref) && std::isnan(out[k]))) << v[k];
        }
    }
    float one[4];
    simd::store(one, dyn_log10f_4(simd::splat(1.0f)));
    EXPECT_EQ(one[0], 0.0f);
}

// What the float logarithm changes, against the reference form that keeps
// the double one, on the reference signals frame by frame: the analysis
// gains agree within 1e-4 dB; a section's designed gain differs by at most
// one redesign step (0.02 dB), where a check falls on the other side of the
// threshold; and the output stays 60 dB below the signal in every 10 ms.
TEST(QvdynDspInside, FloatLogarithmStaysCloseToTheDoubleForm) {
    struct Case {
        double rate;
        std::vector<std::pair<Param, float>> params;
    };
    const std::vector<std::pair<Param, float>> busy = {{kBoomUp, 0.5f}, {kShotUp, 0.5f}, {kShots, 0.5f}, {kBoom, 0.5f}};
    std::vector<std::pair<Param, float>> all_on;
    for (int p = 0; p < kParamCount; ++p) all_on.emplace_back(static_cast<Param>(p), 1.0f);
    const Case cases[] = {{48000.0, busy}, {192000.0, busy}, {48000.0, {}}, {44100.0, all_on}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.params.size() << " parameters set");
        Instance ours(c.rate), ref(c.rate);
        for (auto [p, v] : c.params) {
            ours.set(p, v);
            ref.set(p, v);
        }
        const std::size_t frames = static_cast<std::size_t>(c.rate * 3.0);
        const auto in = qvdyn_test::game_like(frames);
        std::vector<float> out_ours(2 * frames), out_ref(2 * frames);
        double gain_diff = 0.0, designed_diff = 0.0;
        for (std::size_t i = 0; i < frames; ++i) {
            float* i_ptr[2] = {const_cast<float*>(&in.l[i]), const_cast<float*>(&in.r[i])};
            float* o_ours[2] = {&out_ours[2 * i], &out_ours[2 * i + 1]};
            float* o_ref[2] = {&out_ref[2 * i], &out_ref[2 * i + 1]};
            dyn_process_block(ours.d(), i_ptr, o_ours, 1);
            dyn_process_block_reference(ref.d(), i_ptr, o_ref, 1);
            const DynBands& a = ours.d()->band;
            const DynBands& b = ref.d()->band;
            for (int k = 0; k < kBands; ++k) {
                gain_diff = std::max(gain_diff, std::fabs(static_cast<double>(a.boost[k] + a.cut[k]) -
                                                          static_cast<double>(b.boost[k] + b.cut[k])));
                designed_diff = std::max(designed_diff, std::fabs(static_cast<double>(ours.d()->eq[k].last_gain_db) -
                                                                  ref.d()->eq[k].last_gain_db));
            }
        }
        EXPECT_LT(gain_diff, 1e-4);
        EXPECT_LT(designed_diff, 0.021);
        const std::size_t window = 2 * static_cast<std::size_t>(c.rate / 100.0);
        double worst = 0.0;
        for (std::size_t s = 0; s + window <= out_ref.size(); s += window) {
            double diff = 0.0, signal = 0.0;
            for (std::size_t i = s; i < s + window; ++i) {
                const double dv = static_cast<double>(out_ours[i]) - out_ref[i];
                diff += dv * dv;
                signal += static_cast<double>(out_ref[i]) * out_ref[i];
            }
            worst = std::max(worst, std::sqrt(diff / std::max(signal, 1e-20)));
        }
        EXPECT_LT(worst, 1e-3);
        EXPECT_GT(gain_diff, 0.0); // the two forms do differ
    }
}

#if !defined(_WIN32)
// The float crossover tree against scipy.signal on the same coefficients:
// same impulse responses, Linkwitz-Riley pairs at -6 dB, and bands that sum
// to an all-pass.
TEST(QvdynDspInside, CrossoversMatchScipy) {
    struct Case {
        double fs;
        float x1, x2, x3;
    };
    for (Case c : {Case{48000.0, kParamDefaults[kX1], kParamDefaults[kX2], kParamDefaults[kX3]},
                   Case{44100.0, 0.0f, 0.0f, 0.0f}, Case{96000.0, 1.0f, 1.0f, 1.0f}}) {
        SCOPED_TRACE(c.fs);
        Instance inst(c.fs);
        inst.set(kX1, c.x1);
        inst.set(kX2, c.x2);
        inst.set(kX3, c.x3);
        DynDsp* d = inst.d();
        dyn_update_coefficients(d);
        dyn_reset(d);
        float hz[3];
        dyn_crossover_hz(d, c.fs, hz);
        const int n = 8192;
        std::vector<float> data = {static_cast<float>(c.fs), hz[0], hz[1], hz[2], static_cast<float>(n)};
        for (const Biquad& b : d->xover) data.insert(data.end(), {b.b0, b.b1, b.b2, b.a1, b.a2});
        std::vector<float> bands[kBands];
        for (int i = 0; i < n; ++i) {
            float out[kBands], right[kBands];
            dyn_band_split(d, i == 0 ? 1.0f : 0.0f, 0.0f, out, right);
            for (int b = 0; b < kBands; ++b) bands[b].push_back(out[b]);
        }
        for (auto& b : bands) data.insert(data.end(), b.begin(), b.end());
        const auto file =
            std::filesystem::temp_directory_path() / ("qvdyn_xover_" + std::to_string(::getpid()) + ".f32");
        {
            std::ofstream f(file, std::ios::binary);
            f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * 4));
        }
        const std::string cmd = "/usr/bin/python3 " QV_TEST_DATA_DIR "/../crossover_check.py " + file.string();
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::filesystem::remove(file);
    }
}
#endif

// Section and crossover frequencies stay below their caps at low rates,
// and X3 is held at 0.42 fs.
TEST(QvdynDspInside, FrequencyCapsAtLowRates) {
    for (double fs : {8000.0, 11025.0, 44100.0}) {
        SCOPED_TRACE(fs);
        Instance inst(fs);
        for (Param p : {kX1, kX2, kX3}) inst.set(p, 1.0f);
        DynDsp* d = inst.d();
        dyn_update_coefficients(d);
        float hz[3];
        dyn_crossover_hz(d, fs, hz);
        EXPECT_LE(hz[2], static_cast<float>(0.42 * fs) * (1 + 1e-6f));
        if (fs < 14000.0) {
            EXPECT_FLOAT_EQ(hz[2], static_cast<float>(0.42 * fs));
        }
        for (const DynEqSection& s : d->eq) EXPECT_LE(section_hz(s, fs), 0.44 * fs + 1e-6);
    }
}

// Every filter keeps its poles inside the unit circle, whatever rate the
// host sends (unusable rates fall back to 48 kHz).
TEST(QvdynDspInside, FiltersStayStableForAnyRate) {
    auto stable = [](const Biquad& b) {
        return std::fabs(b.a2) < 1.0f && std::fabs(b.a1) < 1.0f + b.a2 && std::isfinite(b.b0 + b.b1 + b.b2);
    };
    for (double fs : {1e-30, 1.0, 7.0, 43.0, 999.0, 1000.0, 8000.0, 44100.0, 384000.0, 1e6, 1.1e6, 1e30}) {
        SCOPED_TRACE(fs);
        Instance inst(fs);
        for (Param p : {kX1, kX2, kX3}) inst.set(p, 1.0f);
        dyn_update_coefficients(inst.d());
        for (const Biquad& b : inst.d()->xover) EXPECT_TRUE(stable(b));
        for (const DynEqSection& s : inst.d()->eq) EXPECT_TRUE(stable(s.c));
    }
}

// A constant tone is gradually taken as background: the floor rises until
// it passes 2e-5, holds for 1.8 s, then follows the band level.
TEST(QvdynDspInside, SteadyToneFloorRisesHoldsThenFollows) {
    Instance inst(48000.0);
    DynDsp* d = inst.d();
    const auto tone = sine(300.0, 0.25, 48000 * 4); // band 1, about -12 dBFS
    std::vector<float> floor_at;                    // band 1 floor after every 480-frame block
    for (std::size_t pos = 0; pos < tone.size(); pos += 480) {
        std::vector<float> part(tone.begin() + pos, tone.begin() + pos + 480);
        inst.run(part);
        floor_at.push_back(d->band.floor[1]);
    }
    std::size_t crossed = 0;
    while (crossed < floor_at.size() && floor_at[crossed] <= 2e-5f) ++crossed;
    ASSERT_LT(crossed, 20u);             // within 0.2 s
    const std::size_t hold_blocks = 180; // 1.8 s of 480-frame blocks
    for (std::size_t b = crossed + 1; b + 1 < crossed + hold_blocks; ++b)
        ASSERT_EQ(floor_at[b], floor_at[crossed + 1]) << b;
    EXPECT_GT(floor_at[crossed + hold_blocks + 10], floor_at[crossed + 1] * 1.5f);
    EXPECT_GT(floor_at.back(), 0.1f); // after 4 s it approaches the tone itself
    EXPECT_LE(floor_at.back(), d->band.env[1] * 1.0001f);
}

// Quiet footstep-like bursts over a quiet bed get lifted; band 0 never
// receives the steps lift, only BoomUp's upward lift.
TEST(QvdynDspInside, StepsLiftQuietBurstsButNeverBand0) {
    struct Case {
        double hz, amp;
        int band;
        float steps, boom_up;
        bool lifted;
    };
    const Case cases[] = {{1000.0, 0.01, 2, 0.7f, 0.0f, true},
                          {1000.0, 0.01, 2, 0.0f, 0.0f, false},
                          {60.0, 0.01, 0, 1.0f, 0.0f, false},
                          {60.0, 0.05, 0, 1.0f, 0.0f, false},
                          {60.0, 0.05, 0, 0.0f, 1.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz steps " << c.steps << " boomup " << c.boom_up);
        Instance inst(48000.0);
        inst.set(kSteps, c.steps);
        inst.set(kBoomUp, c.boom_up);
        DynDsp* d = inst.d();
        auto s = qvdyn_test::game_like(48000, 7);
        std::vector<float> sig(s.l.size());
        for (std::size_t i = 0; i < sig.size(); ++i) sig[i] = 0.05f * s.l[i] * (i % 9600 < 2000 ? 1.0f : 0.0f); // bed
        const auto burst = sine(c.hz, c.amp, sig.size());
        float max_gain = 0.0f;
        for (std::size_t pos = 0; pos < sig.size(); pos += 480) {
            std::vector<float> part(480);
            for (std::size_t i = 0; i < 480; ++i) {
                const std::size_t t = (pos + i) % 12000;
                part[i] = sig[pos + i] + (t > 6000 && t < 8000 ? burst[pos + i] : 0.0f);
            }
            inst.run(part);
            max_gain = std::max(max_gain, d->eq[c.band].last_gain_db);
            EXPECT_EQ(d->band.boost[0] > 0.0f, d->band.boost[0] > 0.0f && c.boom_up > 0.0f);
        }
        if (c.lifted) {
            EXPECT_GT(max_gain, 2.0f);
        } else {
            EXPECT_LE(max_gain, 0.0f);
        }
    }
}

// A parameter change only marks the record dirty; the next block redesigns
// every section within 8 frames. Turning On off freezes bands and sections.
TEST(QvdynDspInside, ParameterChangeRedesignsAndOffFreezes) {
    Instance inst(48000.0);
    DynDsp* d = inst.d();
    const auto sig = qvdyn_test::game_like(4800);
    inst.run(sig.l, sig.r);
    const double old_hz = section_hz(d->eq[1], 48000.0);
    EXPECT_EQ(d->dirty.load(), 0);
    inst.set(static_cast<Param>(13), 0.5f); // out of range: not even marked dirty
    EXPECT_EQ(d->dirty.load(), 0);
    inst.set(kX2, 1.0f);
    EXPECT_EQ(d->dirty.load(), 1);
    EXPECT_NEAR(section_hz(d->eq[1], 48000.0), old_hz, 1e-9); // nothing until the next block
    std::vector<float> eight_l(sig.l.begin(), sig.l.begin() + 8), eight_r(sig.r.begin(), sig.r.begin() + 8);
    inst.run(eight_l, eight_r);
    EXPECT_EQ(d->dirty.load(), 0);
    for (const DynEqSection& s : d->eq) EXPECT_LT(s.last_gain_db, 1e6f);
    EXPECT_GT(section_hz(d->eq[1], 48000.0), old_hz * 1.5);

    inst.set(kOn, 0.0f);
    inst.run(eight_l, eight_r); // applies the change
    DynBands bands;
    DynEqSection eq[kBands];
    std::memcpy(&bands, &d->band, sizeof bands);
    std::memcpy(eq, d->eq, sizeof eq);
    const auto counter = d->sample_counter;
    inst.run(sig.l, sig.r);
    EXPECT_EQ(std::memcmp(&bands, &d->band, sizeof bands), 0);
    EXPECT_EQ(std::memcmp(eq, d->eq, sizeof eq), 0);
    EXPECT_EQ(d->sample_counter, counter);
}

TEST(QvdynDspInside, LimiterWindowAndRunningSum) {
    const std::pair<double, int> windows[] = {{8000.0, 8}, {44100.0, 44}, {48000.0, 48}, {384000.0, 320}, {1e6, 320}};
    for (auto [fs, w] : windows) {
        Instance inst(fs);
        EXPECT_EQ(inst.d()->lim_window, w) << fs;
    }
    Instance inst(48000.0);
    DynDsp* d = inst.d();
    const std::vector<float> silence(10000, 0.0f);
    const auto out = inst.run(silence);
    for (float v : out.l) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(d->lim_sum, 48.0);
    // Loud material: the running sum stays the exact sum of the ring within
    // float64 rounding, and is re-summed exactly every 4096 frames.
    const auto loud = sine(100.0, 3.0, 4096 * 3);
    inst.run(loud);
    double exact = 0.0;
    for (int j = 0; j < d->lim_window; ++j) exact += d->lim_smoothed[j];
    EXPECT_NEAR(d->lim_sum, exact, 1e-9);
    EXPECT_LT(d->lim_sum / 48.0, 0.5);
}

#if defined(__x86_64__)
// Denormals are flushed inside a block, and the host's mode is back after it.
TEST(QvdynDspInside, FlushToZeroOnlyInsideTheBlock) {
    Instance inst(48000.0);
    inst.set(kSteps, 0.0f);
    const unsigned before = _mm_getcsr();
    ASSERT_EQ(before & 0x8040u, 0u);
    std::vector<float> tiny(200, 1e-40f); // subnormal
    const auto out = inst.run(tiny);
    EXPECT_EQ(_mm_getcsr(), before);
    for (float v : out.l) EXPECT_EQ(v, 0.0f); // read as zero inside the block
}
#endif

// The frame counter runs for days at a time; it wraps instead of overflowing.
TEST(QvdynDspInside, SampleCounterWraps) {
    Instance inst(48000.0);
    inst.d()->sample_counter = 0xFFFFFFF0u;
    const auto sig = qvdyn_test::game_like(100);
    inst.run(sig.l, sig.r);
    EXPECT_EQ(inst.d()->sample_counter, 100u - 16u);
}

// The limiter skips its logarithm up to the quiet peak, so that bound must be
// exact: every peak up to it needs no reduction (checked for every float over
// the two binades below it; further down the figure is more than 11 dB under
// the ceiling) and the next float up does.
TEST(QvdynDspInside, LimiterQuietPeakIsExact) {
    for (float ceiling_db : {-6.0f, 6.0f * 0.9167f - 6.0f, 0.0f}) {
        SCOPED_TRACE(ceiling_db);
        const float p = dyn_limiter_quiet_peak(ceiling_db);
        auto over = [&](float x) { return 20.0f * dyn_log10(x + 1e-9f) - ceiling_db; };
        EXPECT_GT(over(std::nextafter(p, INFINITY)), 0.0f);
        EXPECT_LT(over(p / 4.0f), -11.0f);
        for (float x = p / 4.0f; x <= p; x = std::nextafter(x, INFINITY)) ASSERT_LE(over(x), 0.0f) << x;
    }
    Instance inst(48000.0);
    inst.set(kCeil, 0.5f);
    inst.run(std::vector<float>(8, 0.0f)); // applies the change
    EXPECT_EQ(inst.d()->lim_quiet_peak, dyn_limiter_quiet_peak(-3.0f));
}

// The host may set parameters from its UI thread while the audio thread
// processes: the last value set is the one in effect after the next block.
TEST(QvdynDspInside, ChangesFromTheHostThreadDuringProcessingAreNotLost) {
    Instance inst(48000.0);
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int k = 0; k < 3000; ++k) inst.set(kCeil, k % 2 ? 0.25f : 0.75f);
        inst.set(kCeil, 0.5f);
        done = true;
    });
    const std::vector<float> x(64, 0.0f);
    while (!done) inst.run(x);
    host.join();
    inst.run(x);
    EXPECT_EQ(inst.d()->ceiling_db, -3.0f);
    EXPECT_EQ(inst.d()->dirty.load(), 0);
}
