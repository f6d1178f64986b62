// ns per frame of qvdyn beside its floor, a bare loop of the same number of
// float biquads per frame; prints the ratio (goal: within 1.5x).
#include "dyn_workload.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

using namespace qvdyn_bench;

namespace {

void BM_Qvdyn(benchmark::State& state) {
    DynWorkload w(static_cast<double>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        w.block();
        benchmark::DoNotOptimize(w.sink());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_BiquadFloor(benchmark::State& state) {
    BiquadFloor f(static_cast<int>(state.range(1)));
    for (auto _ : state) {
        f.block();
        benchmark::DoNotOptimize(f.sink());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

// The floor does not depend on the rate; it is listed per rate so each
// line has its partner.
BENCHMARK(BM_Qvdyn)->ArgsProduct({{48000, 192000}, {2, 8}});
BENCHMARK(BM_BiquadFloor)->ArgsProduct({{48000, 192000}, {2, 8}});

// Collects ns per frame per case and prints the ratio table at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            const double ns = r.GetAdjustedRealTime() / kBlock; // time unit is ns
            const std::string name = r.benchmark_name();
            const auto slash = name.find('/');
            (name.rfind("BM_Qvdyn", 0) == 0 ? dyn_ : floor_)[name.substr(slash)] = ns;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-16s %12s %12s %8s\n", "rate/channels", "qvdyn ns/fr", "floor ns/fr", "ratio");
        for (const auto& [key, ns] : dyn_) {
            const auto f = floor_.find(key);
            if (f == floor_.end()) continue;
            std::printf("%-16s %12.1f %12.1f %7.2fx%s\n", key.c_str() + 1, ns, f->second, ns / f->second,
                        ns / f->second <= 1.5 ? "" : "  (goal 1.5x)");
        }
        // The heaviest real load: an 8-channel device at 192 kHz, four
        // stereo instances. The time per frame covers all of them.
        const auto heavy = dyn_.find("/192000/8");
        if (heavy != dyn_.end()) {
            std::printf("qvdyn, 8 channels at 192 kHz: %.1f ns per frame, %.1f%% of one core\n", heavy->second,
                        heavy->second * 192000.0 / 1e9 * 100.0);
        }
    }

private:
    std::map<std::string, double> dyn_, floor_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
