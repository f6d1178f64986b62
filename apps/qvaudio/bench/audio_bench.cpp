// Audio maths benchmarks, run in one process:
//  - rfft + irfft against FFTW's measured plans (2^12 .. 2^18), with the
//    ratio printed at the end (goal: within 3x for power-of-two sizes);
//  - a whole "mediana" room render (eleven files, all workers) at 48 kHz
//    and 192 kHz; it runs under the backend's state lock, so it must stay
//    far below a second at 48 kHz.
// `qva_audio_bench --count N REPS [WISDOM]` instead runs REPS round trips of
// length N with ours and with FFTW in two functions of their own, for
// instruction counts under callgrind (bench/fft_callgrind.sh): timings on a
// loaded machine are noisy, instruction counts are not.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "fft.h"
#include "room.h"
#include "recording_reporter.h"

namespace {

std::vector<double> signal(std::size_t n) {
    std::mt19937_64 gen(n);
    std::uniform_real_distribution<double> dist(-1, 1);
    std::vector<double> x(n);
    for (auto& v : x) v = dist(gen);
    return x;
}

// One round trip through our allocating interface (the room renderer's).
inline void ours_round_trip(const qva::RfftPlan& plan, const std::vector<double>& x) {
    auto spectrum = qva::rfft(plan, x);
    auto back = qva::irfft(plan, spectrum);
    benchmark::DoNotOptimize(back.data());
}

// FFTW's measured plans and buffers for one length.
struct FftwReference {
    std::size_t n;
    double* in;
    double* out;
    fftw_complex* spectrum;
    fftw_plan fwd, inv;
    explicit FftwReference(std::size_t len)
        : n(len), in(fftw_alloc_real(len)), out(fftw_alloc_real(len)), spectrum(fftw_alloc_complex(len / 2 + 1)) {
        fwd = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, spectrum, FFTW_MEASURE);
        inv = fftw_plan_dft_c2r_1d(static_cast<int>(n), spectrum, out, FFTW_MEASURE);
    }
    FftwReference(const FftwReference&) = delete;
    FftwReference& operator=(const FftwReference&) = delete;
    ~FftwReference() {
        fftw_destroy_plan(fwd);
        fftw_destroy_plan(inv);
        fftw_free(in);
        fftw_free(out);
        fftw_free(spectrum);
    }
    // Same work as ours: copy in, transform, transform back, scale.
    void round_trip(const std::vector<double>& x) {
        std::copy(x.begin(), x.end(), in);
        fftw_execute(fwd);
        fftw_execute(inv);
        const double scale = 1.0 / static_cast<double>(n);
        for (std::size_t i = 0; i < n; ++i) out[i] *= scale;
        benchmark::DoNotOptimize(out);
    }
};

void BM_OursRoundTrip(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto x = signal(n);
    auto plan = qva::rfft_plan_for(n);
    for (auto _ : state) ours_round_trip(*plan, x);
}

// The same through the overloads that reuse the caller's result buffers:
// the transforms alone, without the page faults of fresh large results.
void BM_OursReusedRoundTrip(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto x = signal(n);
    auto plan = qva::rfft_plan_for(n);
    std::vector<qva::Complex> spectrum;
    std::vector<double> back;
    for (auto _ : state) {
        qva::rfft(*plan, x, spectrum);
        qva::irfft(*plan, spectrum, back);
        benchmark::DoNotOptimize(back.data());
    }
}

void BM_FftwRoundTrip(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto x = signal(n);
    FftwReference ref(n);
    for (auto _ : state) ref.round_trip(x);
}

// The counted work; the plans are made before, outside.
__attribute__((noinline)) void count_ours(const qva::RfftPlan& plan, const std::vector<double>& x, int reps) {
    for (int i = 0; i < reps; ++i) ours_round_trip(plan, x);
}

__attribute__((noinline)) void count_fftw(FftwReference& ref, const std::vector<double>& x, int reps) {
    for (int i = 0; i < reps; ++i) ref.round_trip(x);
}

// FFTW's measured plans are reused through a wisdom file, so that the run
// under callgrind counts the plan the native measurement chose.
int count_main(std::size_t n, int reps, const char* wisdom) {
    if (wisdom) fftw_import_wisdom_from_filename(wisdom);
    const auto x = signal(n);
    auto plan = qva::rfft_plan_for(n);
    FftwReference ref(n);
    if (wisdom) fftw_export_wisdom_to_filename(wisdom);
    benchmark::DoNotOptimize(qva::irfft(*plan, qva::rfft(*plan, x)).data());  // warm: work buffers made
    count_ours(*plan, x, reps);
    count_fftw(ref, x, reps);
    return 0;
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
BENCHMARK(BM_OursReusedRoundTrip)->RangeMultiplier(2)->Range(1 << 12, 1 << 18);
BENCHMARK(BM_FftwRoundTrip)->RangeMultiplier(2)->Range(1 << 12, 1 << 18);
BENCHMARK(BM_RenderMediana)->Arg(48000)->Arg(192000)->Unit(benchmark::kMillisecond)->UseRealTime();

using qvbench::RecordingReporter;

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--count") == 0) {
        return count_main(std::strtoull(argv[2], nullptr, 10), std::atoi(argv[3]), argc >= 5 ? argv[4] : nullptr);
    }
    qvbench::InterleavedArgs args(argc, argv);
    char** av = args.argv();
    benchmark::Initialize(&args.argc(), av);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nrfft+irfft time relative to FFTW (goal <= 3.0), medians of %zu interleaved repetitions; "
                "'reused' keeps the result buffers:\n",
                reporter.repetitions());
    for (std::size_t n = 1 << 12; n <= (1 << 18); n *= 2) {
        const auto ours = reporter.times.find("BM_OursRoundTrip/" + std::to_string(n));
        const auto reused = reporter.times.find("BM_OursReusedRoundTrip/" + std::to_string(n));
        const auto ref = reporter.times.find("BM_FftwRoundTrip/" + std::to_string(n));
        if (ours == reporter.times.end() || ref == reporter.times.end()) continue;
        std::printf("  n = %7zu  ratio %.2f", n, ours->second / ref->second);
        if (reused != reporter.times.end()) std::printf("  reused %.2f", reused->second / ref->second);
        std::printf("\n");
    }
    for (const char* rate : {"48000", "192000"}) {
        const auto it = reporter.times.find(std::string("BM_RenderMediana/") + rate + "/real_time");
        if (it != reporter.times.end()) std::printf("mediana render at %s Hz: %.1f ms\n", rate, it->second);
    }
    benchmark::Shutdown();
    return 0;
}
