// Audio maths benchmarks, run in one process:
//  - rfft + irfft against FFTW's measured plans (2^12 .. 2^18), with the
//    ratio printed at the end (goal: within 3x for power-of-two sizes);
//  - a whole "mediana" room render (eleven files, all workers) at 48 kHz
//    and 192 kHz; it runs under the backend's state lock, so it must stay
//    far below a second at 48 kHz.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "fft.h"
#include "room.h"

namespace {

std::vector<double> signal(std::size_t n) {
    std::mt19937_64 gen(n);
    std::uniform_real_distribution<double> dist(-1, 1);
    std::vector<double> x(n);
    for (auto& v : x) v = dist(gen);
    return x;
}

void BM_OursRoundTrip(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto x = signal(n);
    auto plan = qva::rfft_plan_for(n);
    for (auto _ : state) {
        auto spec = qva::rfft(*plan, x);
        auto back = qva::irfft(*plan, spec);
        benchmark::DoNotOptimize(back.data());
    }
}

void BM_FftwRoundTrip(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto x = signal(n);
    double* in = fftw_alloc_real(n);
    double* out = fftw_alloc_real(n);
    fftw_complex* spec = fftw_alloc_complex(n / 2 + 1);
    fftw_plan fwd = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, spec, FFTW_MEASURE);
    fftw_plan inv = fftw_plan_dft_c2r_1d(static_cast<int>(n), spec, out, FFTW_MEASURE);
    for (auto _ : state) {
        // Same work as ours: copy in, transform, transform back, scale.
        std::copy(x.begin(), x.end(), in);
        fftw_execute(fwd);
        fftw_execute(inv);
        const double scale = 1.0 / static_cast<double>(n);
        for (std::size_t i = 0; i < n; ++i) out[i] *= scale;
        benchmark::DoNotOptimize(out);
    }
    fftw_destroy_plan(fwd);
    fftw_destroy_plan(inv);
    fftw_free(in);
    fftw_free(out);
    fftw_free(spec);
}

std::vector<qva::StereoResponse> heads(std::size_t length, std::uint32_t rate) {
    std::vector<qva::StereoResponse> out;
    for (std::size_t d = 0; d < qva::kRoomStems.size(); ++d) {
        auto l = signal(length + d), r = signal(length + 100 + d);
        l.resize(length);
        r.resize(length);
        for (std::size_t k = 0; k < length; ++k) {
            const double env = std::exp(-static_cast<double>(k) / (0.002 * rate));
            l[k] *= env;
            r[k] *= env * 0.6;
        }
        out.push_back({l, r});
    }
    return out;
}

void BM_RenderMediana(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const std::size_t length = 512 * (rate / 48000);  // HRIR length grows with the rate
    const auto folder = std::filesystem::temp_directory_path() / ("qva-audio-bench-" + std::to_string(rate));
    std::filesystem::create_directories(folder);
    const auto measured = heads(length, rate);
    const qva::RoomParams room = qva::room_params_for("mediana").value();
    for (auto _ : state) {
        qva::RoomRenderContext ctx;
        ctx.responses = measured;
        ctx.rate = rate;
        ctx.room = room;
        ctx.folder = folder;
        if (auto err = qva::render_room_files(ctx, qva::room_worker_count())) state.SkipWithError(err->c_str());
    }
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_OursRoundTrip)->RangeMultiplier(2)->Range(1 << 12, 1 << 18);
BENCHMARK(BM_FftwRoundTrip)->RangeMultiplier(2)->Range(1 << 12, 1 << 18);
BENCHMARK(BM_RenderMediana)->Arg(48000)->Arg(192000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Console output plus the times kept for the comparison at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nrfft+irfft time relative to FFTW (goal <= 3.0):\n");
    for (std::size_t n = 1 << 12; n <= (1 << 18); n *= 2) {
        const auto ours = reporter.times.find("BM_OursRoundTrip/" + std::to_string(n));
        const auto ref = reporter.times.find("BM_FftwRoundTrip/" + std::to_string(n));
        if (ours == reporter.times.end() || ref == reporter.times.end()) continue;
        std::printf("  n = %7zu  ratio %.2f\n", n, ours->second / ref->second);
    }
    for (const char* rate : {"48000", "192000"}) {
        const auto it = reporter.times.find(std::string("BM_RenderMediana/") + rate + "/real_time");
        if (it != reporter.times.end()) std::printf("mediana render at %s Hz: %.1f ms\n", rate, it->second);
    }
    benchmark::Shutdown();
    return 0;
}
