// apply_eqapo on a scratch Equalizer APO folder. The state view calls it
// again whenever the output's facts change and the start-up thread repeats
// it, so the unchanged case must stay cheap: goal < 2 ms per call.
// Reference in the same run: writing and renaming the include file alone,
// the least an apply has to do. Also timed: an apply that copies the whole
// head-response set again (info.json differs every time).
#include <benchmark/benchmark.h>

#include "../tests/eqapo/eqapo_test_util.h"
#include "room.h"
#include "wav.h"

using namespace qva;
using namespace qva::test;

namespace {

void write_head_set(const std::filesystem::path& source) {
    write_all(source / "info.json", "{\"head\": \"d1\"}");
    for (std::uint32_t rate : {44100u, 48000u, 96000u}) {
        for (std::string_view stem : kRoomStems) {
            std::vector<double> l(512, 0.0), r(512, 0.0);
            l[3] = 0.8;
            r[9] = 0.5;
            auto bytes = float_wav_bytes(l, r, rate);
            write_all(source / std::to_string(rate) / (std::string(stem) + ".wav"), std::string(bytes.begin(), bytes.end()));
        }
    }
}

struct BenchRig : EqapoRig {
    BenchRig() {
        platform->channels[kOutId] = 8;
        set("spatial_on", true);
        set("dyn_on", true);
        set("gain_db", 6);
        write_all(install / "dsp" / "qvdyn.dll", std::string(1000000, 'x'));
        write_head_set(install / "hrir" / "d1");
        write_all(config / "config.txt", "Preamp: -6 dB\r\nInclude: example.txt\r\n");
    }
};

void BM_ApplyUnchanged(benchmark::State& st) {
    BenchRig rig;
    if (!rig.apply().ok()) st.SkipWithError("first apply failed");
    for (auto _ : st) {
        auto r = rig.apply();
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ApplyUnchanged)->Unit(benchmark::kMillisecond);

void BM_ApplyWithSetCopy(benchmark::State& st) {
    BenchRig rig;
    int n = 0;
    for (auto _ : st) {
        st.PauseTiming();
        write_all(rig.install / "hrir" / "d1" / "info.json", "{\"n\": " + std::to_string(++n) + "}");
        st.ResumeTiming();
        auto r = rig.apply();
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ApplyWithSetCopy)->Unit(benchmark::kMillisecond);

void BM_ReferenceIncludeWriteOnly(benchmark::State& st) {
    BenchRig rig;
    if (!rig.apply().ok()) st.SkipWithError("first apply failed");
    const std::string text = rig.include_text();
    const auto include = rig.config / "qvaudio.txt";
    const auto temp = rig.config / "qvaudio.txt.tmp";
    for (auto _ : st) {
        if (write_file_bytes(temp, text) || rename_replace(temp, include)) st.SkipWithError("write failed");
    }
}
BENCHMARK(BM_ReferenceIncludeWriteOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
