// apply_post on a well-used installation: 150 undo points, 12 user presets
// and 5 calibration profiles, on the program's own audio chain over a scratch
// Equalizer APO folder, so each apply writes config.txt and the include file
// and checks the dynamics plug-in's copy, as the program does. The state lock
// is held for the whole call, so every other request waits this long;
// goal < 5 ms. References in the same run: writing the same documents' bytes
// alone, and the two saves of one apply.
// Baseline outside: backend_bench_baseline.py times Python's json.dump of the
// documents this program leaves in QVA_BENCH_OUT (when set).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "../tests/eqapo/eqapo_test_util.h"
#include "eqapo_chain.h"
#include "history.h"
#include "json_file.h"
#include "json_reader.h"
#include "settings_docs.h"
#include "settings_apply.h"
#include "state_view.h"

using namespace qva;
using namespace qva::test;

namespace {

struct Installation {
    EqapoRig eq{make_eqapo_chain()};
    std::shared_ptr<Backend>& backend = eq.backend;
    double clock = 1700000000.25;

    Installation() {
        backend->set_clock([this] { return clock; });
        write_all(eq.install / "dsp" / "qvdyn.dll", std::string(1000000, 'x'));
        write_all(eq.config / "config.txt", "Preamp: -6 dB\r\nInclude: example.txt\r\n");
        state()["dyn_on"] = true;
    }
    JsonValue& state() { return backend->lock_state()->state_doc; }  // only while no one else holds the lock
    JsonValue& history() { return backend->lock_state()->history_doc; }
};

std::unique_ptr<Installation> loaded_rig() {
    auto rig = std::make_unique<Installation>();
    JsonValue& s = rig->state();
    JsonValue ups = JsonValue::object();
    for (int i = 0; i < 12; ++i) {
        JsonValue eq = JsonValue::object();
        for (int f : {31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}) eq[std::to_string(f)] = (i + f % 7) * 0.5;
        ups["u_" + std::to_string(i)] =
            obj({{"name", "Preset " + std::to_string(i)}, {"base", "bass"}, {"eq", eq}, {"intensity", 90}, {"t", i}});
    }
    s["user_presets"] = ups;
    JsonValue profiles = JsonValue::object();
    for (int d = 0; d < 5; ++d) {
        JsonValue pts = JsonValue::object();
        for (int f : {63, 125, 250, 500, 1000, 2000, 3000, 4000, 6000, 8000, 12000}) pts[std::to_string(f)] = d - 2.5;
        profiles[d == 0 ? std::string(kOutId) : "{0.0.0.00000000}.{dev" + std::to_string(d) + "}"] =
            obj({{"cal_points", pts}, {"balance", 0.5}, {"hp_type", "neutro"}});
    }
    s["profiles"] = profiles;
    for (int i = 0; i < 150; ++i) {
        rig->clock += 1;
        apply_post(*rig->backend, obj({{"intensity", 40 + i % 60}}));
    }
    return rig;
}

void BM_ApplyPost(benchmark::State& st) {
    auto rig = loaded_rig();
    int i = 0;
    for (auto _ : st) {
        rig->clock += 1;
        JsonValue reply = apply_post(*rig->backend, obj({{"intensity", 40 + (i++ % 60)}}));
        benchmark::DoNotOptimize(reply);
    }
    // Timing a chain that wrote nothing would flatter it.
    if (!std::filesystem::exists(rig->eq.config / "qvaudio.txt") ||
        !std::filesystem::exists(rig->eq.config / "qvaudio_dsp"))
        st.SkipWithError("the apply wrote no include file or plug-in copy");
    if (const char* out = std::getenv("QVA_BENCH_OUT")) {
        std::ofstream(std::string(out) + "/estado.json", std::ios::binary) << json_document_bytes(rig->state());
        std::ofstream(std::string(out) + "/historial.json", std::ios::binary) << json_document_bytes(rig->history());
    }
}
BENCHMARK(BM_ApplyPost)->Unit(benchmark::kMillisecond);

// The two document texts alone, the part Python's json.dump stands against.
void BM_DocumentBytes(benchmark::State& st) {
    auto rig = loaded_rig();
    const JsonValue state = rig->state();
    const JsonValue history = rig->history();
    for (auto _ : st) {
        std::string a = json_document_bytes(state);
        std::string b = json_document_bytes(history);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_DocumentBytes)->Unit(benchmark::kMillisecond);

// The two saves of one apply (text, temporary file, rename over the
// target), to tell the file system's share of BM_ApplyPost from the rest.
// On Linux ext4 a rename over an existing file starts writing the new
// file's data back at once (auto_da_alloc); run with TMPDIR=/dev/shm to see
// the time without that.
void BM_SaveDocuments(benchmark::State& st) {
    auto rig = loaded_rig();
    const JsonValue state = rig->state();
    const JsonValue history = rig->history();
    for (auto _ : st) {
        auto a = save_json_file(rig->backend->state_path(), state);
        auto b = save_json_file(rig->backend->history_path(), history);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_SaveDocuments)->Unit(benchmark::kMillisecond);

} // namespace

// GET /api/state's work under the state lock on the same installation, with
// the settings unchanged between views (what a polling page sees); goal
// < 100 us. Reference in the same run: the view right after each settings
// change, when everything derived from the settings is made again.
void BM_StateView(benchmark::State& st) {
    auto rig = loaded_rig();
    for (auto _ : st) {
        JsonValue v = state_view_locked(*rig->backend, JsonValue());
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_StateView)->Unit(benchmark::kMicrosecond);

// The same on a fresh installation (default documents, no history), as the
// demo program serves it.
void BM_StateViewFresh(benchmark::State& st) {
    Rig rig;
    for (auto _ : st) {
        JsonValue v = state_view_locked(*rig.backend, JsonValue());
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_StateViewFresh)->Unit(benchmark::kMicrosecond);

void BM_StateViewAfterChange(benchmark::State& st) {
    auto rig = loaded_rig();
    int i = 0;
    for (auto _ : st) {
        st.PauseTiming();
        rig->state()["intensity"] = 40 + (i++ % 60);
        st.ResumeTiming();
        JsonValue v = state_view_locked(*rig->backend, JsonValue());
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_StateViewAfterChange)->Unit(benchmark::kMicrosecond);

// A hand-edited estado.json with one object of 200,000 keys (at the top, in
// custom_eq or in preset_eq) read over the defaults and normalised, as
// start-up does; reference in the same run: reading the same bytes alone.
// Both grow with the number of keys; a per-key search would make the first
// grow with its square.
const std::string& many_keys_document(int shape) {
    static std::string texts[3];
    std::string& t = texts[shape];
    if (t.empty()) {
        std::string members;
        for (int i = 0; i < 200'000; ++i) {
            if (i) members += ",";
            members += "\"k" + std::to_string(i) + "\":" + std::to_string(i % 7);
        }
        t = shape == 0 ? "{" + members + "}"
                       : std::string("{\"") + (shape == 1 ? "custom_eq" : "preset_eq") + "\":{" + members + "}}";
    }
    return t;
}

void BM_LoadManyKeys(benchmark::State& st) {
    qvtest::TempDir dir;
    const auto path = dir.path() / "estado.json";
    std::ofstream(path, std::ios::binary) << many_keys_document(static_cast<int>(st.range(0)));
    const JsonValue defaults = default_state_document();
    for (auto _ : st) {
        JsonValue doc = load_json_over_defaults(path, defaults);
        normalize_state_document(doc);
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_LoadManyKeys)->Arg(0)->Arg(1)->Arg(2)->ArgName("top_custom_preset")->Unit(benchmark::kMillisecond);

void BM_ReadManyKeysBytesOnly(benchmark::State& st) {
    const std::string& text = many_keys_document(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        auto v = parse_json_document_lenient(text);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ReadManyKeysBytesOnly)->Arg(0)->Arg(1)->Arg(2)->ArgName("top_custom_preset")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
