// Reading and writing a synthetic 2 MB historial.json (150 undo points, each
// holding a full settings document) with our reader and writer and with
// nlohmann's own parse/dump, in one run; prints ours/nlohmann ratios
// (goal: at most 1.5 for reading and for writing). Then one object of 200,000
// keys (a hand-edited custom_eq) read by our reader beside nlohmann::json's
// parse into its sorted map, the same bytes in the same run (goal: at most 3).
// Each figure is the median of interleaved repetitions.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "json_file.h"
#include "json_reader.h"
#include "json_value.h"
#include "recording_reporter.h"

namespace {

// Builds one settings document whose values shift with variant, so the 151 copies in the history
// are not identical: variant 0 has intensity 0.5 and preset "pasos", variant 150 has 0.65 and
// "pasos" again (150 % 3 is 0), variant 1 has "competitivo".
JsonValue settings_document(int variant) {
    JsonValue d = JsonValue::object();
    d["active"] = true;
    d["device"] = "{0.0.0.00000000}.{6f1c2e7a-3b0d-4a9e-9d2c-0a1b2c3d4e5f}";
    d["preset"] = variant % 3 == 0 ? "pasos" : "competitivo";
    d["intensity"] = 0.5 + variant * 0.001;
    d["eq_abs"] = true;
    JsonValue bands = JsonValue::array();
    const double freqs[] = {31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    // A braced list of pairs that each start with a string becomes an object, so each band is
    // {"f", "g", "q"}. For variant 0 the gains run from -3.5 at i = 0 to 2.8 at i = 9.
    for (int i = 0; i < 10; ++i) bands.push_back(JsonValue{{"f", freqs[i]}, {"g", -3.5 + i * 0.7 + variant * 0.01}, {"q", 1.41}});
    d["custom_eq"] = bands;
    d["spatial"] = JsonValue{{"on", variant % 2 == 0}, {"head", "kemar"}, {"room", "estudio"}, {"sp_route", "windows"},
                             {"distance", 1.25}, {"width", 0.8}};
    JsonValue profiles = JsonValue::object();
    for (int p = 0; p < 5; ++p) {
        JsonValue pts = JsonValue::array();
        // JsonValue::array is spelled out so the three numbers form a list. The first member runs
        // from 20 (k = 0) to 11520 (k = 23, 20 * 24 * 24).
        for (int k = 0; k < 24; ++k) pts.push_back(JsonValue::array({20.0 * (k + 1) * (k + 1), -6.0 + k * 0.37, 0.1 * k}));
        // The dash and the ñ put multi-byte UTF-8 into the member names, not only into string
        // values.
        profiles["Auriculares " + std::to_string(p) + " – perfil ñ"] =
            JsonValue{{"points", pts}, {"balance", 0.02 * p}, {"created", 1765958703.25 + p}, {"notes", "medido en casa"}};
    }
    d["profiles"] = profiles;
    JsonValue presets = JsonValue::array();
    for (int u = 0; u < 12; ++u) {
        JsonValue g = JsonValue::array();
        for (int k = 0; k < 10; ++k) g.push_back(-4.0 + (u + k) * 0.25);
        presets.push_back(JsonValue{{"name", "Mi preset " + std::to_string(u)}, {"gains", g}, {"intensity", 0.75}});
    }
    d["user_presets"] = presets;
    JsonValue dyn = JsonValue::object();
    // Products of 0.123456789 have long fractions, which gives the number reader and writer more
    // digits to handle than the short constants elsewhere.
    for (int k = 0; k < 13; ++k) dyn["p" + std::to_string(k)] = 0.123456789 * (k + 1);
    d["dyn"] = dyn;
    JsonValue voz = JsonValue{{"on", true}, {"dev", "{0.0.1.00000000}.{aa1c2e7a-3b0d-4a9e-9d2c-0a1b2c3d4e5f}"},
                              {"preset", "natural"}, {"gate_meas", nullptr}};
    JsonValue p = JsonValue::object();
    // Each branch is wrapped in JsonValue on its own; a bare int and double in one conditional
    // would both become double. As written, k = 4 stores the integer 12 and k = 1 the float -19.0.
    for (int k = 0; k < 21; ++k) p["param_" + std::to_string(k)] = k % 4 == 0 ? JsonValue(k * 3) : JsonValue(-20.5 + k * 1.5);
    voz["p"] = p;
    d["voz"] = voz;
    return d;
}

// One initial document plus 150 events, ids 1 to 150, so next_id is 151, the first unused id.
JsonValue history_document() {
    JsonValue h = JsonValue::object();
    h["initial"] = settings_document(0);
    h["next_id"] = 151;
    JsonValue events = JsonValue::array();
    for (int i = 1; i <= 150; ++i) {
        events.push_back(JsonValue{{"id", i},
                                   {"t", 1765958703.5 + i * 61.25},
                                   {"label", "Preset: Competitivo → Pasos"},
                                   {"detail", "intensidad 0.5 → 0.75; EQ +2.5 dB en 4 kHz"},
                                   {"state", settings_document(i)}});
    }
    h["events"] = events;
    return h;
}

// Built once, on the first call, and returned by reference afterwards, so the history benchmarks
// all start from the same bytes.
const std::string& history_text() {
    static const std::string text = json_document_bytes(history_document());
    return text;
}

void Read_Ours(benchmark::State& state) {
    const std::string& text = history_text();
    for (auto _ : state) {
        // The parsed value is declared inside the loop, so freeing it counts in each iteration as
        // well; Read_Nlohmann does the same, which keeps the pair comparable. DoNotOptimize stops
        // the compiler from dropping the unused result.
        auto v = parse_json_document_lenient(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Read_Nlohmann(benchmark::State& state) {
    const std::string& text = history_text();
    for (auto _ : state) {
        // Uses the insertion-ordered form, so member order is kept as in the text.
        auto v = nlohmann::ordered_json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void Write_Ours(benchmark::State& state) {
    // Parsed before the loop, so only writing is timed.
    JsonValue v = *parse_json_document_lenient(history_text());
    for (auto _ : state) {
        // A fresh string per iteration makes the buffer's growth part of the measured cost, as it
        // is for the string that dump returns in Write_Nlohmann.
        std::string out;
        json_dumps_indent(v, 0, out);
        benchmark::DoNotOptimize(out);
    }
}

void Write_Nlohmann(benchmark::State& state) {
    JsonValue v = *parse_json_document_lenient(history_text());
    for (auto _ : state) {
        std::string out = v.dump(1);
        benchmark::DoNotOptimize(out);
    }
}

// The whole saved form (indented text with CR LF), for reference.
void Write_OursDocumentBytes(benchmark::State& state) {
    JsonValue v = *parse_json_document_lenient(history_text());
    for (auto _ : state) {
        std::string out = json_document_bytes(v);
        benchmark::DoNotOptimize(out);
    }
}

// {"custom_eq": {"k0": 0, "k1": 1, ...}} with 200,000 distinct keys.
const std::string& many_keys_text() {
    static const std::string text = [] {
        std::string t = "{\"custom_eq\": {";
        for (int i = 0; i < 200'000; ++i) {
            if (i) t += ", ";
            // 7919 shares no factor with 200,000, so the remainders hit each number from 0 to
            // 199,999 once, in scattered order: 0, 7919, 15838, and after i = 25 (197975) comes
            // 5894. Keys are thus distinct but not sorted. The largest product, 199,999 * 7919 =
            // 1,583,792,081, still fits a 32-bit int.
            t += "\"band_" + std::to_string((i * 7919) % 200'000) + "\": " + std::to_string(i % 97);
        }
        t += "}}";
        return t;
    }();
    return text;
}

void ReadManyKeys_Ours(benchmark::State& state) {
    // The text is built, if it was not yet, before the timed loop begins.
    const std::string& text = many_keys_text();
    for (auto _ : state) {
        auto v = parse_json_document_lenient(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// nlohmann's sorted map (std::map), not its ordered form, which scans for
// duplicates the same way a plain insertion-ordered list would.
void ReadManyKeys_NlohmannMap(benchmark::State& state) {
    const std::string& text = many_keys_text();
    for (auto _ : state) {
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The registered names are the function names, and main looks up its ratios by them; renaming a
// function means changing the strings there too. Both sides of a pair use the same unit.
BENCHMARK(Read_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Read_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(Write_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Write_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(Write_OursDocumentBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadManyKeys_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadManyKeys_NlohmannMap)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qvbench::InterleavedArgs args(argc, argv);
    char** av = args.argv();
    // Initialize takes its own flags out of the argument list and lowers the count, hence the
    // address of argc.
    benchmark::Initialize(&args.argc(), av);
    // Printing the size also builds the history text before any benchmark runs.
    std::printf("historial.json: %zu bytes\n", history_text().size());
    qvbench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("medians of %zu interleaved repetitions:\n", reporter.repetitions());
    auto ratio = [&](const char* ours, const char* theirs, double goal = 1.5) {
        auto a = reporter.times.find(ours), b = reporter.times.find(theirs);
        // A benchmark missing from the results, for instance one excluded by a filter, or a zero
        // baseline prints no ratio instead of dividing by it.
        if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) return;
        double r = a->second / b->second;
        // The goal is tested on the unrounded ratio: 1.504 prints as 1.50 and still reads "NOT
        // met".
        std::printf("%-28s ours/nlohmann = %.2f  (goal <= %.1f: %s)\n", ours, r, goal, r <= goal ? "met" : "NOT met");
    };
    ratio("Read_Ours", "Read_Nlohmann");
    ratio("Write_Ours", "Write_Nlohmann");
    ratio("ReadManyKeys_Ours", "ReadManyKeys_NlohmannMap", 3.0);
    benchmark::Shutdown();
    return 0;
}
