#include "voz_dsp.h"
#include "voz_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace qvvoz;
using namespace qvvoz::test;

namespace {

TEST(VozParams, TableRowsMatchThePluginNamesAndRanges) {
    // The plug-in and qvaudio read one table; this pins the rows that a typo
    // would silently break (a renamed parameter is ignored by the host).
    ASSERT_EQ(kVozParamSpecs.size(), 21u);
    EXPECT_EQ(kVozParamSpecs[vp::GateClos].name, "GateClos");
    EXPECT_EQ(kVozParamSpecs[vp::CompRat].name, "CompRat");
    EXPECT_EQ(kVozParamSpecs[vp::GateHold].max, 2000);
    EXPECT_EQ(kVozParamSpecs[vp::CompOut].min, -32);
    EXPECT_EQ(kVozParamSpecs[vp::LimThr].step, 0.5);
    for (std::size_t i = 0; i < kVozParamCount; ++i) {
        const double def = voz_param_default(i);
        EXPECT_GE(def, kVozParamSpecs[i].min) << i;
        EXPECT_LE(def, kVozParamSpecs[i].max) << i;
        // The default survives the trip through the normalised value.
        EXPECT_NEAR(voz_param_value(i, voz_param_normalize(i, def)), def, 1e-3) << i;
    }
}

TEST(VozParams, DerivedValues) {
    struct Case {
        double rate;
        int lim_window, gate_delay, hold;
    };
    // Window and delay round to nearest and stop at the ring sizes.
    for (Case c : {Case{48000, 72, 480, 9600}, Case{44100, 66, 441, 8820}, Case{192000, 288, 1920, 38400},
                   Case{384000, 320, 2047, 76800}}) {
        auto d = make_chain({{vp::GateHold, 200}}, c.rate);
        EXPECT_EQ(d->lim_window, c.lim_window) << c.rate;
        EXPECT_EQ(d->gate_delay, c.gate_delay) << c.rate;
        EXPECT_EQ(d->gate_hold, c.hold) << c.rate;
    }

    // A closing threshold above the opening one falls back to the opening one.
    auto d = make_chain({{vp::GateOpen, -40}, {vp::GateClos, -20}});
    EXPECT_FLOAT_EQ(d->gate_close_lvl, d->gate_open_lvl);
    EXPECT_NEAR(d->gate_open_lvl, 0.01f, 1e-6);
    d = make_chain({{vp::GateOpen, -20}, {vp::GateClos, -40}});
    EXPECT_NEAR(d->gate_close_lvl, 0.01f, 1e-6);

    // The high-pass starts at 20 Hz; below it the section is skipped.
    d = make_chain({{vp::EqCut, 19.9}});
    EXPECT_FALSE(d->hp_on);
    d = make_chain({{vp::EqCut, 20}});
    EXPECT_TRUE(d->hp_on);
    double hp[5];
    voz_design_biquad(hp, 0, voz_param_value(vp::EqCut, d->params[vp::EqCut].load()), 0, 0.7071067811865476, 48000);
    for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(d->bq[0][k], hp[k]);

    // The gate compares mean squares; the result must be the one of comparing
    // their square roots with the levels, right up to the neighbouring floats.
    for (double db : {-96.0, -50.0, -45.5, -26.0, -6.0, 0.0}) {
        d = make_chain({{vp::GateOpen, db}, {vp::GateClos, db - 3}});
        for (float edge : {d->gate_close_ms, d->gate_open_ms}) {
            for (float ms : {std::nextafter(edge, 0.0f), edge, std::nextafter(edge, 1.0f)}) {
                EXPECT_EQ(ms < d->gate_close_ms, std::sqrt(ms) < d->gate_close_lvl) << db << ' ' << ms;
                EXPECT_EQ(ms > d->gate_open_ms, std::sqrt(ms) > d->gate_open_lvl) << db << ' ' << ms;
            }
        }
    }

    d = make_chain({{vp::CompRat, 4}, {vp::CompAtt, 1}});
    EXPECT_NEAR(d->comp_slope, 0.75f, 1e-6);
    EXPECT_NEAR(d->comp_att, std::exp(-1.0 / 48.0), 1e-6);
}

TEST(VozParams, SetParameterClampsAndIgnoresBadIndexes) {
    auto d = make_chain({});
    voz_set_param(*d, 6, 1.5f);
    EXPECT_EQ(voz_get_param(*d, 6), 1.0f);
    voz_set_param(*d, 6, -0.5f);
    EXPECT_EQ(voz_get_param(*d, 6), 0.0f);
    voz_set_param(*d, 6, std::nanf(""));
    EXPECT_EQ(voz_get_param(*d, 6), 0.0f);
    voz_set_param(*d, 21, 0.3f);
    voz_set_param(*d, -1, 0.3f);
    EXPECT_EQ(voz_get_param(*d, 21), 0.0f);
    EXPECT_EQ(voz_get_param(*d, -1), 0.0f);
    // A change marks the chain dirty; the next block recomputes.
    voz_set_param(*d, vp::LimOn, 1.0f);
    EXPECT_FALSE(d->lim_on);
    std::vector<float> x(16, 0.0f);
    run(*d, x);
    EXPECT_TRUE(d->lim_on);
}

TEST(VozParams, ChangesFromTheHostThreadDuringProcessingAreNotLost) {
    auto d = make_chain({{vp::LimOn, 1}});
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int k = 0; k < 3000; ++k)
            voz_set_param(*d, vp::LimThr, voz_param_normalize(vp::LimThr, k % 2 ? -6.0 : -12.0));
        voz_set_param(*d, vp::LimThr, voz_param_normalize(vp::LimThr, -20.0));
        done = true;
    });
    std::vector<float> x(64, 0.0f), y(64);
    while (!done) voz_process(*d, x.data(), x.data(), y.data(), nullptr, 64);
    host.join();
    voz_process(*d, x.data(), x.data(), y.data(), nullptr, 64);
    EXPECT_NEAR(d->lim_ceiling, 0.1f, 1e-6);
}

TEST(VozDsp, LatencyByCrossCorrelation) {
    // The gate and the limiter each look ahead; initialDelay stays 0, so the
    // delay is only visible in the signal.
    const auto x = noise(24000, 0.2f);
    struct Case {
        bool gate, lim;
        int lag;
    } cases[] = {{false, false, 0}, {true, false, 480}, {false, true, 72}, {true, true, 552}};
    for (auto c : cases) {
        auto d = make_chain({{vp::GateOn, c.gate ? 1 : 0}, {vp::GateAtt, 1}, {vp::LimOn, c.lim ? 1 : 0}});
        EXPECT_EQ(best_lag(x, run(*d, x), 700), c.lag) << c.gate << c.lim;
    }
}

TEST(VozDsp, LimiterHoldsTheCeilingAndMetersTheReduction) {
    // A full-scale burst after silence, with the ceiling at -6 dB.
    std::vector<float> x(48000, 0.0f);
    for (std::size_t i = 12000; i < 36000; ++i) x[i] = (i / 24) % 2 ? 1.0f : -1.0f;
    auto d = make_chain({{vp::LimOn, 1}, {vp::LimThr, -6}});
    float peak = 0, lim_meter = 0;
    std::vector<float> out(480);
    for (std::size_t pos = 0; pos < x.size(); pos += 480) {
        voz_process(*d, x.data() + pos, x.data() + pos, out.data(), nullptr, 480);
        for (float v : out) peak = std::max(peak, std::fabs(v));
        lim_meter = std::max(lim_meter, d->shared.lim.load());
    }
    EXPECT_LE(peak, 0.5012f);
    EXPECT_GT(peak, 0.49f);
    EXPECT_NEAR(lim_meter, 6.0f, 0.1f);
}

TEST(VozDsp, OutputIsClippedAndMetered) {
    auto d = make_chain({});
    std::vector<float> x = {1.5f, -1.5f, 0.25f, -3.0f};
    const auto y = run(*d, x);
    EXPECT_EQ(y, (std::vector<float>{1.0f, -1.0f, 0.25f, -1.0f}));
    EXPECT_EQ(d->shared.out.load(), 1.0f);
    EXPECT_EQ(d->shared.in.load(), 3.0f);
    EXPECT_EQ(d->shared.gate.load(), 1.0f); // gate off reads as open
}

TEST(VozDsp, ChannelPickSettlesByTheSmoothedLevels) {
    const auto loud = noise(480 * 400, 0.3f, 7);
    const std::vector<float> silent(loud.size(), 0.0f);
    const auto other = noise(loud.size(), 0.3f, 99);

    // Mono duplicated on both channels: the mean of both.
    auto d = make_chain({});
    run(*d, loud, loud);
    EXPECT_EQ(d->shared.pick.load(), 2);

    // Right only: picks right at once (left never had any level).
    d = make_chain({});
    const auto y = run(*d, silent, loud);
    EXPECT_EQ(d->shared.pick.load(), 1);
    EXPECT_EQ(y[1000], loud[1000]);

    // Both channels alive, then the right one falls silent: the smoothed right
    // level decays by 2 % per block and must drop below 5 % of the left one,
    // about 148 blocks later.
    d = make_chain({});
    std::vector<float> out(480);
    int block = 0, switched = -1;
    for (; block < 400 && switched < 0; ++block) {
        const float* l = loud.data() + block * 480;
        const float* r = block < 200 ? other.data() + block * 480 : silent.data();
        voz_process(*d, l, r, out.data(), nullptr, 480);
        if (block >= 200 && d->shared.pick.load() == 0) switched = block - 200;
        if (block < 200) {
            ASSERT_EQ(d->shared.pick.load(), 2) << block;
        }
    }
    EXPECT_GE(switched, 140);
    EXPECT_LE(switched, 160);
    // Once settled on left, the output is the left input unchanged.
    voz_process(*d, loud.data(), silent.data(), out.data(), nullptr, 480);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), loud.begin()));

    // Silence on both keeps the last pick; an empty block changes nothing.
    voz_process(*d, silent.data(), silent.data(), out.data(), nullptr, 0);
    EXPECT_EQ(d->shared.pick.load(), 0);
    EXPECT_FALSE(std::isnan(d->smooth_l));
}

TEST(VozDsp, GateOpensOnTheUndelayedDetectorSoOnsetsPass) {
    // Silence, then a tone: the detector sees the onset 480 frames before the
    // delayed signal reaches the gate, so with a 1 ms attack the gate is fully
    // open when the first sample of the word comes out.
    std::vector<float> x(24000, 0.0f);
    for (std::size_t i = 6000; i < x.size(); ++i)
        x[i] = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    auto d = make_chain({{vp::GateOn, 1}, {vp::GateAtt, 1}, {vp::GateOpen, -40}, {vp::GateClos, -46}});
    const auto y = run(*d, x);
    for (std::size_t i = 0; i < 6480; ++i) ASSERT_EQ(y[i], 0.0f) << i;
    for (std::size_t i = 6480; i < 8000; ++i) ASSERT_EQ(y[i], x[i - 480]) << i;
}

TEST(VozDsp, GateHoldDelaysTheRelease) {
    // Loud, then silence; count frames from the closing decision to the first
    // drop of the gate gain.
    for (double hold_ms : {0.0, 10.0}) {
        auto d = make_chain({{vp::GateOn, 1}, {vp::GateAtt, 1}, {vp::GateHold, hold_ms}, {vp::GateRel, 100}});
        auto x = noise(9600, 0.5f);
        x.resize(48000, 0.0f);
        float out;
        int closed_at = -1, dropped_at = -1;
        for (int i = 0; i < 48000 && dropped_at < 0; ++i) {
            const bool was_open = d->run.gate_is_open;
            voz_process(*d, &x[static_cast<std::size_t>(i)], &x[static_cast<std::size_t>(i)], &out, nullptr, 1);
            if (was_open && !d->run.gate_is_open) closed_at = i;
            if (closed_at >= 0 && d->run.gate_gain < 1.0f) dropped_at = i;
        }
        ASSERT_GE(closed_at, 9600);
        EXPECT_EQ(dropped_at - closed_at, static_cast<int>(hold_ms * 48)) << hold_ms;
    }
}

TEST(VozDsp, MetersRestartAfterTheWorkerSnapshot) {
    auto d = make_chain({});
    std::vector<float> x(480, 0.8f), quiet(480, 0.1f);
    run(*d, x);
    run(*d, quiet);
    EXPECT_EQ(d->shared.in.load(), 0.8f); // the maximum lasts until read
    d->shared.meter_read.fetch_add(1);
    run(*d, quiet);
    EXPECT_EQ(d->shared.in.load(), 0.1f);
}

TEST(VozDsp, CompressorReducesAboveTheThreshold) {
    // A steady tone 20 dB over the threshold with ratio 4 is reduced by
    // 15 dB once the envelope has settled; make-up adds back on top.
    std::vector<float> x(48000);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = (i % 2) ? 0.5f : -0.5f; // ~ -6 dB
    auto d = make_chain({{vp::CompOn, 1}, {vp::CompRat, 4}, {vp::CompThr, -26}, {vp::CompOut, 3}});
    const auto y = run(*d, x);
    const float gain_db = 20.0f * std::log10(std::fabs(y.back()) / 0.5f);
    EXPECT_NEAR(gain_db, -15.0f + 3.0f, 0.1f);
    EXPECT_NEAR(d->shared.comp.load(), 15.0f, 0.1f);
}

#ifndef _WIN32
// Independent oracle: scipy's lfilter over biquads that Python designs from
// the same cookbook formulas.
TEST(VozDsp, EqualizerMatchesScipy) {
    const double cut = 100, low = -4, mid = 5.5, high = 3;
    auto d =
        make_chain({{vp::EqOn, 1}, {vp::EqCut, cut}, {vp::EqLow, low}, {vp::EqMid, mid}, {vp::EqHigh, high}}, 44100);
    const auto x = noise(8000, 0.25f, 4242);
    const auto y = run(*d, x, 333);

    const std::string dir = ::testing::TempDir();
    const std::string in_path = dir + "voz_eq_in.txt", out_path = dir + "voz_eq_out.txt";
    {
        std::ofstream f(in_path);
        char buf[64];
        // Parameter values as the plug-in holds them (float32 from the normalised value).
        for (std::size_t i : {vp::EqCut, vp::EqLow, vp::EqMid, vp::EqHigh}) {
            auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(voz_param_value(i, d->params[i].load())));
            f << std::string(buf, r.ptr) << ' ';
        }
        f << "44100\n";
        for (float v : x) {
            auto r = std::to_chars(buf, buf + sizeof buf, v);
            f << std::string(buf, r.ptr) << '\n';
        }
    }
    const std::string cmd =
        std::string("/usr/bin/python3 ") + QVVOZ_TEST_DIR + "/eq_oracle.py " + in_path + " " + out_path;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out_path);
    std::string line;
    std::vector<double> ref;
    while (std::getline(f, line)) {
        double v = 0;
        std::from_chars(line.data(), line.data() + line.size(), v);
        ref.push_back(v);
    }
    ASSERT_EQ(ref.size(), y.size());
    double worst = 0;
    for (std::size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::fabs(ref[i] - y[i]));
    EXPECT_LT(worst, 1e-6);
    std::remove(in_path.c_str());
    std::remove(out_path.c_str());
}
#endif

} // namespace

#if defined(__x86_64__)
#include <xmmintrin.h>
namespace {
// Denormals are flushed inside a block (decaying states would otherwise slow
// the audio thread), and the host's floating-point mode is back after it.
// EQ sections sit below 0.45 of the rate, so every rate gives a stable
// filter; at 44.1 kHz and above nothing moves.
TEST(VozDsp, EqSectionsStayBelowPointFourFiveOfTheRate) {
    const struct {
        double freq, fs, placed;
    } cases[] = {{5000, 48000, 5000}, {5000, 44100, 5000}, {5000, 8000, 3600},
                 {1200, 2000, 900},   {300, 1001, 300},    {1200, 0, 0}};
    for (auto c : cases) EXPECT_EQ(voz_eq_section_hz(c.freq, c.fs), c.placed) << c.freq << " Hz at " << c.fs;
    for (double rate : {1001.0, 2000.0, 8000.0, 11025.0, 16000.0, 44100.0, 384000.0}) {
        auto d =
            make_chain({{vp::EqOn, 1}, {vp::EqCut, 300}, {vp::EqLow, 12}, {vp::EqMid, -12}, {vp::EqHigh, 12}}, rate);
        for (const auto& k : d->bq) {
            EXPECT_LT(std::fabs(k[4]), 1.0) << rate;
            EXPECT_LT(std::fabs(k[3]), 1.0 + k[4]) << rate;
        }
    }
}

TEST(VozDsp, FlushToZeroOnlyInsideTheBlock) {
    auto d = make_chain({});
    const unsigned before = _mm_getcsr();
    ASSERT_EQ(before & 0x8040u, 0u);
    const std::vector<float> tiny(960, 1e-40f); // subnormal
    const auto out = run(*d, tiny);
    EXPECT_EQ(_mm_getcsr(), before);
    for (float v : out) EXPECT_EQ(v, 0.0f);
}
} // namespace
#endif
