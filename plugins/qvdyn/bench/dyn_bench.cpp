// ns per frame of qvdyn beside its two floors, bare loops of the same 19
// float biquads per channel over the same blocks (dyn_workload.h): the lane
// floor, left and right side by side as qvdyn runs them, is the reference
// (goal: qvdyn within 2.5x of it); the scalar floor, one channel at a time,
// is printed too. Repetitions are interleaved and each figure is the median
// of its repetitions, so a busy machine slows all three alike.
//
// `qvdyn_bench --verify` skips the timing and checks that this build's
// output on the reference signal is bit for bit the committed reference.
#include "dyn_workload.h"
#include "test_signal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace qvdyn_bench;

namespace {

template <class W> void run(benchmark::State& state, W& w) {
    for (auto _ : state) {
        w.block();
        benchmark::DoNotOptimize(w.sink());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_Qvdyn(benchmark::State& state) {
    DynWorkload w(static_cast<double>(state.range(0)), static_cast<int>(state.range(1)));
    run(state, w);
}

void BM_LaneFloor(benchmark::State& state) {
    LaneFloor f(static_cast<int>(state.range(1)));
    run(state, f);
}

void BM_ScalarFloor(benchmark::State& state) {
    ScalarFloor f(static_cast<int>(state.range(1)));
    run(state, f);
}

// The floors do not depend on the rate; they are listed per rate so each
// line has its partners.
BENCHMARK(BM_Qvdyn)->ArgsProduct({{48000, 192000}, {2, 8}});
BENCHMARK(BM_LaneFloor)->ArgsProduct({{48000, 192000}, {2, 8}});
BENCHMARK(BM_ScalarFloor)->ArgsProduct({{48000, 192000}, {2, 8}});

constexpr double kGoal = 2.5;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Keeps ns per frame of every repetition of every case and prints, at the
// end, the medians side by side with the ratios to both floors.
class MedianRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.iterations == 0 || r.error_occurred) continue;
            const double ns = r.GetAdjustedRealTime() / kBlock; // time unit is ns
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Iteration) {
                reps_[name].push_back(ns);
            } else if (r.aggregate_name == "median") {
                // Only aggregates reported: take the library's median.
                aggregate_medians_[name] = ns;
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::map<std::string, double> med = aggregate_medians_;
        std::size_t reps = 0;
        for (const auto& [name, v] : reps_) {
            med[name] = median(v);
            reps = std::max(reps, v.size());
        }
        auto find = [&](const std::string& kind, const std::string& key) {
            const auto it = med.find(kind + key);
            return it == med.end() ? 0.0 : it->second;
        };
        std::printf("\nns per frame, median of %zu interleaved repetitions\n", reps);
        std::printf("%-16s %9s %9s %7s %9s %7s\n", "rate/channels", "qvdyn", "lanes", "ratio", "scalar", "ratio");
        for (const char* key : {"/48000/2", "/48000/8", "/192000/2", "/192000/8"}) {
            const double d = find("BM_Qvdyn", key), l = find("BM_LaneFloor", key), s = find("BM_ScalarFloor", key);
            if (d == 0.0 || l == 0.0 || s == 0.0) continue;
            std::printf("%-16s %9.1f %9.1f %6.2fx %9.1f %6.2fx%s\n", key + 1, d, l, d / l, s, d / s,
                        d / l <= kGoal ? "" : "  (goal 2.5x the lane floor)");
        }
        // The heaviest real load: an 8-channel device at 192 kHz, four
        // stereo instances. The time per frame covers all of them.
        if (const double heavy = find("BM_Qvdyn", "/192000/8"); heavy > 0.0) {
            std::printf("qvdyn, 8 channels at 192 kHz: %.1f ns per frame, %.1f%% of one core\n", heavy,
                        heavy * 192000.0 / 1e9 * 100.0);
        }
    }

private:
    std::map<std::string, std::vector<double>> reps_;
    std::map<std::string, double> aggregate_medians_;
};

// The reference signal through a fresh instance with every stage busy, in
// blocks of 480, left and right interleaved.
std::vector<float> reference_run() {
    AEffect* e = qvdyn::dyn_create(nullptr);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
    for (qvdyn::Param p : {qvdyn::kBoomUp, qvdyn::kShotUp, qvdyn::kShots, qvdyn::kBoom}) e->setParameter(e, p, 0.5f);
    auto in = qvdyn_test::game_like(9600);
    qvdyn_test::Stereo out{std::vector<float>(in.l.size()), std::vector<float>(in.l.size())};
    for (std::size_t pos = 0; pos < in.l.size(); pos += kBlock) {
        float* i[2] = {in.l.data() + pos, in.r.data() + pos};
        float* o[2] = {out.l.data() + pos, out.r.data() + pos};
        e->processReplacing(e, i, o, kBlock);
    }
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    std::vector<float> inter;
    for (std::size_t k = 0; k < out.l.size(); ++k) inter.insert(inter.end(), {out.l[k], out.r[k]});
    return inter;
}

int run_verify() {
    const auto got = reference_run();
    std::ifstream f(QVDYN_REFERENCE_FILE, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.size() != got.size() * sizeof(float)) {
        std::fprintf(stderr, "%s: %zu bytes, expected %zu\n", QVDYN_REFERENCE_FILE, bytes.size(),
                     got.size() * sizeof(float));
        return 1;
    }
    std::vector<float> ref(got.size());
    std::memcpy(ref.data(), bytes.data(), bytes.size());
    long diffs = 0;
    double worst = 0.0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        if (std::memcmp(&ref[i], &got[i], sizeof(float)) == 0) continue;
        ++diffs;
        worst = std::max(worst, std::fabs(static_cast<double>(ref[i]) - got[i]));
    }
    std::printf("reference signal: %ld of %zu samples differ from the committed reference (largest by %g)\n", diffs,
                ref.size(), worst);
    return diffs == 0 ? 0 : 1;
}

bool has_flag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, std::strlen(name)) == 0) return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (has_flag(argc, argv, "--verify")) return run_verify();
    // Unless told otherwise: interleaved repetitions, so that the medians of
    // qvdyn and its floors come from the same stretch of machine load.
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=30", interleave = "--benchmark_enable_random_interleaving=true",
                min_time = "--benchmark_min_time=0.05";
    if (!has_flag(argc, argv, "--benchmark_repetitions")) args.push_back(reps.data());
    if (!has_flag(argc, argv, "--benchmark_min_time")) args.push_back(min_time.data());
    if (!has_flag(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    MedianRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
