// Cost per frame of the whole microphone chain (every stage on, 480-frame
// blocks at 48 kHz) beside the floor: the same four biquads in a bare loop.
// Prints the ratio of the two; the goal is at most 1.5.
//
// `qvvoz_bench --fixed-blocks=N` skips the timing and runs exactly N blocks of
// each, so that an instruction count (valgrind --tool=callgrind, toggling on
// chain_block and floor_block) gives a repeatable ratio on a loaded machine.
//
// `qvvoz_bench --verify` runs the chain beside its reference form (one pass
// per frame, libm's log2f/exp2f) over every combination of stages, several
// rates and block sizes and a signal that opens and closes the gate and drives
// the compressor and the limiter; it prints the largest differences and fails
// when a chain without the compressor differs by a single bit or one with it
// by more than the logarithm's and exponential's few ulp.
#include "voz_dsp.h"
#include "voz_reference.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

using namespace qvvoz;

namespace {

constexpr int kBlock = 480;

std::vector<float> input() {
    std::vector<float> x(kBlock * 100);
    std::uint32_t s = 1;
    for (auto& v : x) {
        s = s * 1664525u + 1013904223u;
        v = 0.3f * (static_cast<float>(s >> 8) / 16777216.0f - 0.5f);
    }
    return x;
}

std::unique_ptr<VozDsp> full_chain(double rate = 48000.0) {
    auto d = std::make_unique<VozDsp>();
    voz_init(*d);
    voz_set_rate(*d, rate);
    const std::pair<std::size_t, double> values[] = {
        {vp::GateOn, 1},    {vp::GateOpen, -45}, {vp::GateClos, -50}, {vp::EqOn, 1},   {vp::EqCut, 100},
        {vp::EqLow, -2},    {vp::EqMid, 2},      {vp::EqHigh, 3},     {vp::CompOn, 1}, {vp::CompRat, 6},
        {vp::CompThr, -32}, {vp::CompOut, 10},   {vp::LimOn, 1},      {vp::LimThr, -3}};
    for (auto [i, v] : values) voz_set_param(*d, static_cast<std::int32_t>(i), voz_param_normalize(i, v));
    voz_update_parameters(*d);
    voz_reset(*d);
    return d;
}

__attribute__((noinline)) void chain_block(VozDsp& d, const float* x, float* out, float* out1) {
    voz_process(d, x, x, out, out1, kBlock);
}

// The four sections of the chain's EQ, nothing else.
// State in locals, as a plain filter loop would keep it.
__attribute__((noinline)) void floor_block(const double (&c)[4][5], double (&state)[4][2], const float* x, float* out) {
    double s[4][2];
    std::memcpy(s, state, sizeof s);
    for (int i = 0; i < kBlock; ++i) {
        double v = x[i];
        for (int k = 0; k < 4; ++k) {
            const double y = c[k][0] * v + s[k][0];
            s[k][0] = c[k][1] * v - c[k][3] * y + s[k][1];
            s[k][1] = c[k][2] * v - c[k][4] * y;
            v = y;
        }
        out[i] = static_cast<float>(v);
    }
    std::memcpy(state, s, sizeof s);
}

void BM_Chain(benchmark::State& state) {
    const auto x = input();
    auto d = full_chain();
    std::vector<float> out(kBlock), out1(kBlock);
    std::size_t pos = 0;
    for (auto _ : state) {
        chain_block(*d, x.data() + pos, out.data(), out1.data());
        benchmark::DoNotOptimize(out.data());
        pos = (pos + kBlock) % x.size();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

// The heaviest real load: an 8-channel capture device at 192 kHz, four
// stereo instances with every stage on, 10 ms blocks. Items are frames of
// the device (all four instances).
constexpr int kBlock192 = 1920;

void BM_Chain8ch192k(benchmark::State& state) {
    std::vector<float> x(kBlock192 * 50);
    std::uint32_t r = 5;
    for (auto& v : x) {
        r = r * 1664525u + 1013904223u;
        v = 0.3f * (static_cast<float>(r >> 8) / 16777216.0f - 0.5f);
    }
    std::unique_ptr<VozDsp> chains[4];
    for (auto& c : chains) c = full_chain(192000.0);
    std::vector<float> out(kBlock192), out1(kBlock192);
    std::size_t block = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < 4; ++k) {
            // Left and right of each instance: two different stretches of noise.
            const float* l = x.data() + ((block + k) % 49) * kBlock192;
            voz_process(*chains[k], l, l + kBlock192, out.data(), out1.data(), kBlock192);
        }
        benchmark::DoNotOptimize(out.data());
        ++block;
    }
    state.SetItemsProcessed(state.iterations() * kBlock192);
}

void BM_BiquadFloor(benchmark::State& state) {
    const auto x = input();
    auto d = full_chain();
    double s[4][2] = {};
    std::vector<float> out(kBlock);
    std::size_t pos = 0;
    for (auto _ : state) {
        floor_block(d->bq, s, x.data() + pos, out.data());
        benchmark::DoNotOptimize(out.data());
        pos = (pos + kBlock) % x.size();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

// Exactly `blocks` blocks of each, untimed (for instruction counts).
int run_fixed(long blocks) {
    const auto x = input();
    auto d = full_chain();
    double s[4][2] = {};
    std::vector<float> out(kBlock), out1(kBlock);
    double check = 0;
    std::size_t pos = 0;
    for (long b = 0; b < blocks; ++b) {
        chain_block(*d, x.data() + pos, out.data(), out1.data());
        check += out[0];
        floor_block(d->bq, s, x.data() + pos, out1.data());
        check += out1[0];
        pos = (pos + kBlock) % x.size();
    }
    std::printf("%ld blocks of %d frames each (checksum %g)\n", blocks, kBlock, check);
    return 0;
}

// Left and right test signal: quiet and loud noise, silence, a tone burst
// above full scale, one channel falling silent and channels that differ.
std::pair<std::vector<float>, std::vector<float>> verify_signal(double rate) {
    const auto n = static_cast<std::size_t>(rate * 3.0);
    std::vector<float> l(n), r(n);
    std::uint32_t s = 7;
    auto rnd = [&] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return static_cast<float>(s) / 4294967295.0f * 2.0f - 1.0f;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const double sec = static_cast<double>(i) / rate;
        float amp = sec < 0.4 ? 0.001f : sec < 0.8 ? 0.05f : sec < 1.0 ? 0.0f : sec < 1.6 ? 0.4f : 0.02f;
        float x = amp * rnd();
        if (sec >= 1.2 && sec < 1.4) x = static_cast<float>(1.6 * std::sin(0.07 * static_cast<double>(i)));
        l[i] = x;
        r[i] = sec < 2.0 ? x : sec < 2.5 ? 0.3f * rnd() : 0.0f;
    }
    return {l, r};
}

struct VerifyStats {
    double worst_rel = 0; // samples and linear meters, relative
    double worst_db = 0;  // the reduction meters, in dB
    long bit_diffs = 0;
};

// Difference of two values relative to the larger of |b| and `floor` (0 when
// bit-identical). Meters in dB near 0 count absolutely.
double rel_diff(float a, float b, double floor) {
    if (std::memcmp(&a, &b, sizeof a) == 0) return 0.0;
    if (std::isnan(a) || std::isnan(b)) return 1e30;
    return std::fabs(static_cast<double>(a) - b) / std::max(floor, static_cast<double>(std::fabs(b)));
}

int run_verify() {
    // Both forms under the same floating-point mode.
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
    int failures = 0;
    // Two settings: attack faster than release, and the other way round
    // (with a gate that does not hold, a gentler ratio and a higher ceiling).
    struct Setting {
        double comp_att, comp_rel, comp_rat, gate_hold, lim_thr;
    };
    for (double rate : {48000.0, 44100.0}) {
        const auto [l, r] = verify_signal(rate);
        for (Setting set : {Setting{5, 80, 4, 20, -6}, Setting{200, 10, 1.5, 0, -1}}) {
            for (int block : {480, 1, 37, 1024}) {
                for (int mask = 0; mask < 32; ++mask) {
                    const bool gate = mask & 1, eq = mask & 2, hp = mask & 4, comp = mask & 8, lim = mask & 16;
                    if (hp && !eq) continue;
                    const std::pair<std::size_t, double> values[] = {{vp::GateOn, gate},
                                                                     {vp::GateOpen, -40},
                                                                     {vp::GateClos, -46},
                                                                     {vp::GateAtt, 3},
                                                                     {vp::GateHold, set.gate_hold},
                                                                     {vp::GateRel, 50},
                                                                     {vp::Gain, 2},
                                                                     {vp::EqOn, eq},
                                                                     {vp::EqCut, hp ? 80 : 0},
                                                                     {vp::EqLow, -3},
                                                                     {vp::EqMid, 4},
                                                                     {vp::EqHigh, 2},
                                                                     {vp::CompOn, comp},
                                                                     {vp::CompRat, set.comp_rat},
                                                                     {vp::CompThr, -30},
                                                                     {vp::CompAtt, set.comp_att},
                                                                     {vp::CompRel, set.comp_rel},
                                                                     {vp::CompOut, 6},
                                                                     {vp::LimOn, lim},
                                                                     {vp::LimThr, set.lim_thr},
                                                                     {vp::LimRel, 50}};
                    std::unique_ptr<VozDsp> pair[2] = {std::make_unique<VozDsp>(), std::make_unique<VozDsp>()};
                    for (auto& d : pair) {
                        voz_init(*d);
                        voz_set_rate(*d, rate);
                        for (auto [i, v] : values)
                            voz_set_param(*d, static_cast<std::int32_t>(i), voz_param_normalize(i, v));
                        voz_update_parameters(*d);
                        voz_reset(*d);
                    }
                    VerifyStats st;
                    std::vector<float> o[2][2];
                    for (auto& oo : o)
                        for (auto& v : oo) v.resize(static_cast<std::size_t>(block));
                    auto note = [&](float a, float b) {
                        const double rd = rel_diff(a, b, 1e-6);
                        if (rd > 0) ++st.bit_diffs;
                        st.worst_rel = std::max(st.worst_rel, rd);
                    };
                    auto note_db = [&](float a, float b) {
                        const double dd = rel_diff(a, b, 1.0); // absolute below 1 dB
                        if (dd > 0) ++st.bit_diffs;
                        st.worst_db = std::max(st.worst_db, dd);
                    };
                    const auto step = static_cast<std::size_t>(block);
                    for (std::size_t pos = 0; pos < l.size(); pos += step) {
                        const auto n = static_cast<std::int32_t>(std::min(step, l.size() - pos));
                        voz_process(*pair[0], l.data() + pos, r.data() + pos, o[0][0].data(), o[0][1].data(), n);
                        voz_process_reference(*pair[1], l.data() + pos, r.data() + pos, o[1][0].data(), o[1][1].data(),
                                              n);
                        for (std::int32_t i = 0; i < n; ++i) {
                            note(o[0][0][static_cast<std::size_t>(i)], o[1][0][static_cast<std::size_t>(i)]);
                            note(o[0][1][static_cast<std::size_t>(i)], o[1][1][static_cast<std::size_t>(i)]);
                        }
                        const VozShared &a = pair[0]->shared, &b = pair[1]->shared;
                        note(a.det.load(), b.det.load());
                        note(a.in.load(), b.in.load());
                        note(a.out.load(), b.out.load());
                        note_db(a.comp.load(), b.comp.load());
                        note_db(a.lim.load(), b.lim.load());
                        note(a.gate.load(), b.gate.load());
                        if (a.pick.load() != b.pick.load()) st.worst_rel = 1e30;
                    }
                    // A chain without the compressor must match bit for bit.
                    const bool ok = comp ? st.worst_rel < 2e-6 && st.worst_db < 1e-5 : st.bit_diffs == 0;
                    if (!ok || block == 480)
                        std::printf("%s rate %.0f att %3.0f block %4d gate %d eq %d hp %d comp %d lim %d: %ld values "
                                    "differ, worst %.3g relative, %.3g dB\n",
                                    ok ? "ok  " : "FAIL", rate, set.comp_att, block, gate, eq, hp, comp, lim,
                                    st.bit_diffs, st.worst_rel, st.worst_db);
                    failures += !ok;
                }
            }
        }
    }
    std::printf("%s\n", failures ? "verify: FAILED" : "verify: all combinations within bounds");
    return failures ? 1 : 0;
}

// Keeps the ns per frame of each run for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            // With repetitions, only the median stands for the benchmark.
            if (!r.aggregate_name.empty() && r.aggregate_name != "median") continue;
            const double ns = r.GetAdjustedRealTime() / kBlock;
            const std::string name = r.run_name.function_name;
            if (name == "BM_Chain") chain_ns = ns;
            if (name == "BM_BiquadFloor") floor_ns = ns;
            if (name == "BM_Chain8ch192k") heavy_ns = r.GetAdjustedRealTime() / kBlock192;
        }
    }
    double chain_ns = 0, floor_ns = 0, heavy_ns = 0;
};

} // namespace

BENCHMARK(BM_Chain);
BENCHMARK(BM_BiquadFloor);
BENCHMARK(BM_Chain8ch192k);

int main(int argc, char** argv) {
    constexpr const char* kFixed = "--fixed-blocks=";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verify") == 0) return run_verify();
        if (std::strncmp(argv[i], kFixed, std::strlen(kFixed)) == 0) {
            const long n = std::strtol(argv[i] + std::strlen(kFixed), nullptr, 10);
            if (n < 1) {
                std::fprintf(stderr, "%s needs a positive block count\n", kFixed);
                return 2;
            }
            return run_fixed(n);
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.floor_ns > 0) {
        std::printf("chain %.2f ns/frame, biquad floor %.2f ns/frame, ratio %.2f (goal <= 1.5)\n", reporter.chain_ns,
                    reporter.floor_ns, reporter.chain_ns / reporter.floor_ns);
    }
    if (reporter.heavy_ns > 0) {
        std::printf("qvvoz, 8 channels at 192 kHz: %.1f ns per frame, %.1f%% of one core\n", reporter.heavy_ns,
                    reporter.heavy_ns * 192000.0 / 1e9 * 100.0);
    }
    benchmark::Shutdown();
    return 0;
}
