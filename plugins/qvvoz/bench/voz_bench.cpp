// Cost per frame of the whole microphone chain (every stage on, 480-frame
// blocks at 48 kHz) beside the floor: the same four biquads in a bare loop.
// Prints the ratio of the two; the goal is at most 1.5.
#include "voz_dsp.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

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

std::unique_ptr<VozDsp> full_chain() {
    auto d = std::make_unique<VozDsp>();
    voz_init(*d);
    const std::pair<std::size_t, double> values[] = {
        {vp::GateOn, 1}, {vp::GateOpen, -45}, {vp::GateClos, -50}, {vp::EqOn, 1},   {vp::EqCut, 100},
        {vp::EqLow, -2}, {vp::EqMid, 2},      {vp::EqHigh, 3},     {vp::CompOn, 1}, {vp::CompRat, 6},
        {vp::CompThr, -32}, {vp::CompOut, 10}, {vp::LimOn, 1},     {vp::LimThr, -3}};
    for (auto [i, v] : values) voz_set_param(*d, static_cast<std::int32_t>(i), voz_param_normalize(i, v));
    voz_update_parameters(*d);
    voz_reset(*d);
    return d;
}

void BM_Chain(benchmark::State& state) {
    const auto x = input();
    auto d = full_chain();
    std::vector<float> out(kBlock), out1(kBlock);
    std::size_t pos = 0;
    for (auto _ : state) {
        voz_process(*d, x.data() + pos, x.data() + pos, out.data(), out1.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        pos = (pos + kBlock) % x.size();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_BiquadFloor(benchmark::State& state) {
    const auto x = input();
    auto d = full_chain();
    double s[4][2] = {};
    std::vector<float> out(kBlock);
    std::size_t pos = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            double v = x[pos + static_cast<std::size_t>(i)];
            for (int k = 0; k < 4; ++k) {
                const double* c = d->bq[k];
                const double y = c[0] * v + s[k][0];
                s[k][0] = c[1] * v - c[3] * y + s[k][1];
                s[k][1] = c[2] * v - c[4] * y;
                v = y;
            }
            out[static_cast<std::size_t>(i)] = static_cast<float>(v);
        }
        benchmark::DoNotOptimize(out.data());
        pos = (pos + kBlock) % x.size();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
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
            if (r.benchmark_name().find("BM_Chain") == 0) chain_ns = ns;
            if (r.benchmark_name().find("BM_BiquadFloor") == 0) floor_ns = ns;
        }
    }
    double chain_ns = 0, floor_ns = 0;
};

} // namespace

BENCHMARK(BM_Chain);
BENCHMARK(BM_BiquadFloor);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.floor_ns > 0) {
        std::printf("chain %.2f ns/frame, biquad floor %.2f ns/frame, ratio %.2f (goal <= 1.5)\n", reporter.chain_ns,
                    reporter.floor_ns, reporter.chain_ns / reporter.floor_ns);
    }
    benchmark::Shutdown();
    return 0;
}
