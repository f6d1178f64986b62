/*
 * Checks the code that turns eleven measured head responses into a stereo room response for one
 * direction and writes the results as WAV files. The early tests pin the parts with exact numbers:
 * direction lookup, room parameters, buffer sizes, smoothing, noise and summation. The later ones
 * feed decaying synthetic noise through render_room_ir, then through render_room_files and
 * hrir_worker with a context that holds heads, rate, room and output folder. Noise comes from a
 * state of seed and counter that the caller owns, so a test that wants to repeat a render must
 * start from the same state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "audio_io.h"
#include "audio_test_util.h"
#include "json_value.h"
#include "room.h"

namespace qva {
namespace {

// Eleven synthetic head responses: decaying noise, the far ear later and
// softer, a little different per direction.
std::vector<StereoResponse> synthetic_heads(std::size_t length, std::uint32_t rate) {
    std::vector<StereoResponse> heads;
    for (std::size_t d = 0; d < kRoomStems.size(); ++d) {
        const double az = stem_azimuth(kRoomStems[d]);
        const auto noise_l = test::random_signal(length, static_cast<std::uint32_t>(100 + d));
        const auto noise_r = test::random_signal(length, static_cast<std::uint32_t>(200 + d));
        // The ear delay follows the sine of the angle: 0 at az000, and at 90 degrees and 48 kHz
        // 0.0007 * 48000 = 33.6, cut to 33 samples.
        const std::size_t itd = static_cast<std::size_t>(std::abs(std::sin(az * 0.0174533)) * 0.0007 * rate);
        StereoResponse h{std::vector<double>(length, 0.0), std::vector<double>(length, 0.0)};
        for (std::size_t k = 0; k < length; ++k) {
            // The envelope falls to 1/e after 1.5 ms, which is 72 samples at 48 kHz, so a
            // 256-sample head has mostly died away by its end.
            const double env = std::exp(-static_cast<double>(k) / (0.0015 * rate));
            const std::size_t near_k = k, far_k = k + itd;
            const double near = noise_l[k] * env, far = noise_r[k] * env * 0.5;
            // Positive angles lie to the right, so the right ear is the near one. At az000 the
            // right ear also counts as near, which leaves the left at half level even without a
            // delay.
            auto& near_ch = az >= 0 ? h.right : h.left;
            auto& far_ch = az >= 0 ? h.left : h.right;
            near_ch[near_k] += near;
            // Far-ear samples pushed past the end by the delay are dropped, keeping both channels
            // at the same length.
            if (far_k < length) far_ch[far_k] += far;
        }
        heads.push_back(std::move(h));
    }
    return heads;
}

// Sums both ears together in long double, because the render test compares two energies to within
// 1e-12 of their size.
double energy(const StereoResponse& r) {
    long double e = 0;
    for (double v : r.left) e += static_cast<long double>(v) * v;
    for (double v : r.right) e += static_cast<long double>(v) * v;
    return static_cast<double>(e);
}

RoomParams params(const char* id) {
    auto p = room_params_for(id);
    // EXPECT is used because the ASSERT macros return void and cannot stand in a function that
    // returns a value. A bad id is therefore reported and value() is still called.
    EXPECT_TRUE(p.ok()) << id;
    return p.value();
}

// Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string, so
// callers need a size check before comparing two results.
std::string file_text(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(Room, NearestMeasuredDirection) {
    // Several angles sit exactly between two stems and fix the tie rule: 15 goes to az000, 60 to
    // az030R and 122.5 to az110R, the smaller angle each time. 180 is 30 degrees from both rear
    // stems and must give az150L. 360 and 390 show that angles wrap, to 0 and 30.
    const std::pair<double, const char*> cases[] = {
        {0, "az000"},     {15, "az000"},     {-15, "az000"},    {30, "az030R"},    {-30, "az030L"},
        {60, "az030R"},   {-60, "az030L"},   {100, "az090R"},   {122.5, "az110R"}, {142.5, "az135R"},
        {165, "az150R"},  {170, "az150R"},   {-170, "az150L"},  {180, "az150L"},   {-180, "az150L"},
        {360, "az000"},   {390, "az030R"},   {-90, "az090L"},   {-110, "az110L"},  {-135, "az135L"},
    };
    for (const auto& [az, stem] : cases) EXPECT_EQ(kRoomStems[nearest_direction(az)], stem) << az;
    // Each stem must map back to its own index, which would fail if two stems shared an angle or a
    // name were parsed wrongly.
    for (std::size_t i = 0; i < kRoomStems.size(); ++i) {
        EXPECT_EQ(nearest_direction(stem_azimuth(kRoomStems[i])), i) << kRoomStems[i];
    }
    EXPECT_EQ(stem_azimuth("az000"), 0.0);
    EXPECT_EQ(stem_azimuth("az030L"), -30.0);
    EXPECT_EQ(stem_azimuth("az150R"), 150.0);
}

TEST(Room, CatalogueAndParameters) {
    const JsonValue cat = room_catalogue();
    std::vector<std::string> ids;
    for (auto it = cat.begin(); it != cat.end(); ++it) ids.push_back(it.key());
    // Comparing vectors checks the order of the keys as well as their presence, so reordering the
    // catalogue breaks this test.
    EXPECT_EQ(ids, (std::vector<std::string>{"seca", "pequena", "mediana"}));
    EXPECT_EQ(cat["seca"].size(), 2u);
    EXPECT_EQ(cat["seca"]["name"], "Seca (sin sala)");
    EXPECT_EQ(cat["pequena"]["name"], "Sala pequeña");
    EXPECT_EQ(cat["mediana"]["desc"], "Más espacio y aire; el sonido se siente más lejos y natural.");
    std::vector<std::string> members;
    for (auto it = cat["mediana"].begin(); it != cat["mediana"].end(); ++it) members.push_back(it.key());
    EXPECT_EQ(members, (std::vector<std::string>{"name", "desc", "dim", "rt60", "drr", "refl"}));

    const RoomParams m = params("mediana");
    // Putting the fields in one vector lets a single failure print all eight values.
    EXPECT_EQ(std::vector<double>({m.width, m.length, m.height, m.rt60_low, m.rt60_mid, m.rt60_high, m.drr, m.refl}),
              std::vector<double>({5.0, 6.0, 2.8, 0.32, 0.26, 0.16, 6.0, 0.6}));
    // "seca" is in the catalogue but has just a name and a description, so the lookup fails on the
    // missing dimensions. An unknown id fails earlier and the error names the id itself.
    EXPECT_EQ(room_params_for("seca").error(), "'dim'");
    EXPECT_EQ(room_params_for("nada").error(), "'nada'");
    EXPECT_EQ(room_folder_name("pequena"), "sala_pequena_v2");

    // One object covers the filtering rules: strings and booleans inside a list are dropped, a
    // value that is not a list gives an empty result, and only a missing key is an error. A
    // container that is not an object counts as lacking the key.
    const JsonValue obj = JsonValue::parse(R"({"dim": [3, "x", 4.5, true, -2], "rt60": "no", "e": []})");
    EXPECT_EQ(json_number_list(obj, "dim").value(), (std::vector<double>{3.0, 4.5, -2.0}));
    EXPECT_TRUE(json_number_list(obj, "rt60").value().empty());
    EXPECT_TRUE(json_number_list(obj, "e").value().empty());
    EXPECT_EQ(json_number_list(obj, "drr").error(), "'drr'");
    EXPECT_EQ(json_number_list(JsonValue::array(), "dim").error(), "'dim'");
}

TEST(Room, RenderSizes) {
    // The longer of head and tail_max sets the rest: total is that length plus the head, 11616 +
    // 256 = 11872, and tail is that length less t0, 11616 - 288 = 11328. With a 20000-sample head
    // the same sums give 40000 and 19712.
    const RoomRenderSizes s = room_render_sizes(256, 48000, params("pequena"));
    EXPECT_EQ(s.tail_max, 11616u);
    EXPECT_EQ(s.t0, 288u);
    EXPECT_EQ(s.total, 256u + 11616u);
    EXPECT_EQ(s.tail, 11616u - 288u);
    EXPECT_EQ(s.tail_offset, 288u + 64u);
    // A response longer than the tail sets the length.
    const RoomRenderSizes l = room_render_sizes(20000, 48000, params("pequena"));
    EXPECT_EQ(l.total, 40000u);
    EXPECT_EQ(l.tail, 20000u - 288u);
    // t0 grows with the rate: four times 48 kHz gives 4 * 288 = 1152.
    EXPECT_EQ(room_render_sizes(256, 192000, params("mediana")).t0, 1152u);
}

TEST(Room, SmoothingWindow) {
    const std::vector<double> power{1, 2, 3, 4, 5};
    // The window reaches neighbours 0.1 away but not 0.2. Bin 0 averages 1 and 2 to 1.5, bin 1
    // averages 1, 2 and 3 to 2, bin 2 averages 2 and 3 to 2.5, and the last two bins stand alone.
    const std::vector<double> lf{0, 0.1, 0.2, 0.5, 1.0};
    const auto s = third_octave_smooth(power, lf);
    const std::vector<double> want{1.5, 2.0, 2.5, 4.0, 5.0};
    ASSERT_EQ(s.size(), want.size());
    // Beside values of this size 1e-30 is lost in rounding, so the exact comparison is with
    // want[i] itself.
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(s[i], want[i] + 1e-30) << i;
}

TEST(Room, NoiseStream) {
    const NoiseState start{splitmix64_output(1001, 1), 0};
    EXPECT_EQ(start.seed, 0x533e00f7f3c606d4ULL);
    NoiseState a = start;
    const auto first = gaussian_noise(a, 3);
    // Values from an independent Python implementation of the generator.
    EXPECT_EQ(first, (std::vector<double>{0.4186194747060983, 1.9243725510414738, -0.007331387823462624}));
    // Three values move the counter by six, two steps for each value.
    EXPECT_EQ(a.counter, 6u);
    // Drawing one value and then two must match drawing three at once. The seed and counter thus
    // carry the whole state, with nothing kept aside between calls.
    NoiseState b = start;
    auto joined = gaussian_noise(b, 1);
    const auto rest = gaussian_noise(b, 2);
    joined.insert(joined.end(), rest.begin(), rest.end());
    EXPECT_EQ(joined, first);

    NoiseState big{12345, 0};
    const auto v = gaussian_noise(big, 200000);
    double mean = 0, var = 0;
    for (double x : v) mean += x;
    mean /= v.size();
    for (double x : v) var += (x - mean) * (x - mean);
    var /= v.size();
    // For 200000 independent values the mean has a standard error near 0.0022 and the variance one
    // near 0.0032, so these limits leave more than four of them. The seed is fixed, so a pass does
    // not depend on luck.
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(var, 1.0, 0.02);
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); }));
}

TEST(Room, PairwiseSumSmallCases) {
    // Fewer than eight values: in order, so the ones vanish beside 1e16.
    EXPECT_EQ(pairwise_sum(std::vector<double>{1e16, 1, 1, 1, 1, 1, -1e16}), 0.0);
    EXPECT_EQ(pairwise_sum(std::vector<double>{}), 0.0);
    // Eight partial sums: the ones meet each other first.
    EXPECT_EQ(pairwise_sum(std::vector<double>{1e16, 1, 1, 1, 1, 1, 1, 1, 1, -1e16}), 8.0);
    const auto x = test::random_signal(200, 4, 1e6);
    // Long inputs are split in two: half of 200 is 100, lowered to 96 to stay a multiple of eight.
    // Moving the split would change the last bits of the sum.
    EXPECT_EQ(pairwise_sum(x), pairwise_sum(std::span(x).subspan(0, 96)) + pairwise_sum(std::span(x).subspan(96)));
}

#ifndef _WIN32
TEST(Room, PairwiseSumMatchesNumpy) {
    test::ScratchDir dir("sum");
    // The sizes sit on both sides of the switches in the method: 7 and 8 for the eight partial
    // sums, 9 and 15 for leftovers, 128 and 129 for the first split, and larger ones for repeated
    // splits.
    for (std::size_t n : {7u, 8u, 9u, 15u, 128u, 129u, 200u, 1000u, 4099u}) {
        auto x = test::random_signal(n, static_cast<std::uint32_t>(n));
        // The exponents run from -8 to 8 in a scrambled order, so a different order of addition
        // shows up in the result.
        for (std::size_t i = 0; i < n; ++i) x[i] *= std::pow(10.0, static_cast<double>(i * 7 % 17) - 8.0);
        test::write_doubles(dir.path() / "x.txt", x);
        const auto ref = test::parse_doubles(test::run_oracle("sum_oracle.py", (dir.path() / "x.txt").string()));
        ASSERT_EQ(ref.size(), 1u);
        EXPECT_EQ(pairwise_sum(x), ref[0]) << n;
    }
}
#endif

TEST(Room, RenderKeepsTheMeasuredEnergyAndEndsSilent) {
    const auto heads = synthetic_heads(256, 48000);
    for (const char* room : {"pequena", "mediana"}) {
        for (double az : {0.0, -30.0, 110.0, 150.0}) {
            // The state is rebuilt for each render, so no case depends on how much noise an
            // earlier one used.
            NoiseState noise{splitmix64_output(1000, 1), 0};
            auto r = render_room_ir(heads, az, 48000, params(room), noise);
            ASSERT_TRUE(r.ok()) << r.error();
            const auto& ir = r.value();
            const auto& h = heads[nearest_direction(az)];
            ASSERT_EQ(ir.left.size(), ir.right.size());
            EXPECT_GT(ir.left.size(), 256u + 288u);
            // The planned total is an upper bound, not the exact length, so callers must take the
            // size from the result.
            EXPECT_LE(ir.left.size(), room_render_sizes(256, 48000, params(room)).total);
            // The reference is the nearest measured head: adding the room must leave the combined
            // energy of both ears unchanged.
            EXPECT_NEAR(energy(ir), energy(h), 1e-12 * energy(h)) << room << az;
            EXPECT_EQ(ir.left.back(), 0.0);
            EXPECT_EQ(ir.right.back(), 0.0);
            // The direct sound dominates the start, the room adds a tail.
            double tail = 0;
            // Frame 1000 lies well past the 256-sample head and the 288-sample t0, so what is
            // summed from here on is room sound.
            for (std::size_t k = 1000; k < ir.left.size(); ++k) tail += ir.left[k] * ir.left[k];
            EXPECT_GT(tail, 0.0);
            EXPECT_LT(tail, energy(ir));
        }
    }
}

TEST(Room, RenderRefusesBrokenInputs) {
    auto heads = synthetic_heads(128, 48000);
    NoiseState noise{1, 0};
    auto empty = heads;
    // Direction 0 uses head 0, yet a broken head 5 is refused, so the check reaches beyond the
    // nearest response. Both ears are cleared together to get the empty error and not the unequal
    // one.
    empty[5].left.clear();
    empty[5].right.clear();
    EXPECT_EQ(render_room_ir(empty, 0, 48000, params("pequena"), noise).error(), "respuesta medida sin muestras");
    auto uneven = heads;
    uneven[0].right.resize(100);
    EXPECT_EQ(render_room_ir(uneven, 0, 48000, params("pequena"), noise).error(), "respuesta medida con canales desiguales");
    EXPECT_EQ(render_room_ir(std::span(heads).subspan(0, 10), 0, 48000, params("pequena"), noise).error(),
              "faltan respuestas medidas");
    RoomParams tiny = params("pequena");
    // A decay of 1 ms is 48 samples at 48 kHz, far below the t0 of 288, and a four-sample head is
    // too short to lengthen the render instead.
    tiny.rt60_low = tiny.rt60_mid = tiny.rt60_high = 0.001;
    EXPECT_EQ(render_room_ir(synthetic_heads(4, 48000), 0, 48000, tiny, noise).error(), "cola de sala demasiado corta");
    auto nan = heads;
    nan[0].left[3] = NAN;
    EXPECT_EQ(render_room_ir(nan, 0, 48000, params("pequena"), noise).error(), "la respuesta de sala no es finita");
}

// The heads are taken by value, so a caller can reuse its own set for several contexts. The folder
// is stored but not created here, which the missing-folder case relies on.
std::unique_ptr<RoomRenderContext> make_context(std::vector<StereoResponse> heads, std::uint32_t rate,
                                                const char* room, const std::filesystem::path& folder) {
    auto ctx = std::make_unique<RoomRenderContext>();
    ctx->responses = std::move(heads);
    ctx->rate = rate;
    ctx->room = params(room);
    ctx->folder = folder;
    return ctx;
}

TEST(Room, WorkersWriteIdenticalFilesWhateverTheirNumber) {
    test::ScratchDir dir("render");
    const auto heads = synthetic_heads(256, 48000);
    // One worker does the jobs in turn, while eleven allow one for each stem. Separate folders
    // keep both sets for the comparison.
    for (unsigned workers : {1u, 11u}) {
        const auto folder = dir.path() / std::to_string(workers);
        std::filesystem::create_directories(folder);
        auto ctx = make_context(heads, 48000, "mediana", folder);
        EXPECT_EQ(render_room_files(*ctx, workers), std::nullopt);
    }
    for (const auto& stem : kRoomStems) {
        const std::string name = std::string(stem) + ".wav";
        const std::string one = file_text(dir.path() / "1" / name);
        // 56 bytes is the size of a header with no samples. This also catches a missing file,
        // which would read as empty and could match another missing one.
        ASSERT_GT(one.size(), 56u) << stem;
        // The plain == keeps a mismatch from printing two whole binary files.
        EXPECT_TRUE(one == file_text(dir.path() / "11" / name)) << stem;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "1" / (name + ".tmp")));
        auto wav = read_wav(dir.path() / "1" / name);
        ASSERT_TRUE(wav.ok()) << wav.error();
        EXPECT_EQ(wav.value().rate, 48000u);
        EXPECT_EQ(wav.value().channels, 2);
    }
    // Job 1 is azimuth -30 with the seed drawn from state 1001; its file
    // holds exactly the rendered frames, rounded to single precision.
    NoiseState noise{splitmix64_output(1001, 1), 0};
    auto ir = render_room_ir(heads, -30.0, 48000, params("mediana"), noise);
    ASSERT_TRUE(ir.ok());
    auto wav = read_wav(dir.path() / "11" / "az030L.wav");
    ASSERT_EQ(wav.value().samples.size(), 2 * ir.value().left.size());
    for (std::size_t k = 0; k < ir.value().left.size(); ++k) {
        // Frames are interleaved, left at 2k and right at 2k + 1. Going through float gives the
        // rounding of the file, so equality can be exact.
        ASSERT_EQ(wav.value().samples[2 * k], static_cast<double>(static_cast<float>(ir.value().left[k])));
        ASSERT_EQ(wav.value().samples[2 * k + 1], static_cast<double>(static_cast<float>(ir.value().right[k])));
    }
    EXPECT_EQ(wav.value().samples[wav.value().samples.size() - 1], 0.0);
#ifndef _WIN32
    const auto path = (dir.path() / "1" / "az150R.wav").string();
    std::string soxi;
    for (const char* opt : {"-r", "-c", "-e"}) soxi += test::run_command(std::string("soxi ") + opt + " " + path + " 2>/dev/null");
    EXPECT_EQ(soxi, "48000\n2\nFloating Point PCM\n");
#endif
}

TEST(Room, HighRateRender) {
    test::ScratchDir dir("render192");
    // 1024 samples at 192 kHz last as long as 256 at 48 kHz, so the heads cover the same time as
    // in the other tests.
    auto ctx = make_context(synthetic_heads(1024, 192000), 192000, "pequena", dir.path());
    EXPECT_EQ(render_room_files(*ctx, room_worker_count()), std::nullopt);
    auto wav = read_wav(dir.path() / "az090R.wav");
    ASSERT_TRUE(wav.ok()) << wav.error();
    EXPECT_EQ(wav.value().rate, 192000u);
    EXPECT_GT(wav.value().samples.size(), 2u * 1024);
}

TEST(Room, FailedJobsWriteNoFile) {
    test::ScratchDir dir("render-fail");
    // A measured file without samples, and a response with a NaN.
    auto heads = synthetic_heads(128, 48000);
    heads[3].left.clear();
    heads[3].right.clear();
    auto empty_ctx = make_context(heads, 48000, "pequena", dir.path());
    EXPECT_EQ(render_room_files(*empty_ctx, 3), std::optional<std::string>("respuesta medida sin muestras"));
    auto nan_heads = synthetic_heads(128, 48000);
    // Infinity must be refused with the same message as the NaN in RenderRefusesBrokenInputs.
    nan_heads[0].right[7] = INFINITY;
    auto nan_ctx = make_context(nan_heads, 48000, "pequena", dir.path());
    // Called directly on this thread, a lone worker goes through all eleven jobs and reports each
    // one, failed or not, with az000 first.
    const std::vector<RoomJobResult> results = hrir_worker(*nan_ctx);
    ASSERT_EQ(results.size(), 11u);
    EXPECT_EQ(results[0].stem, "az000");
    EXPECT_EQ(results[0].error, std::optional<std::string>("la respuesta de sala no es finita"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()) ||
                !std::filesystem::exists(dir.path() / "az000.wav"));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // Jobs whose direction never meets the bad response render normally.
        auto wav = read_wav(entry.path());
        ASSERT_TRUE(wav.ok()) << entry.path();
        for (double v : wav.value().samples) ASSERT_TRUE(std::isfinite(v)) << entry.path();
    }

    // A missing output folder: the write of the temporary file fails.
    auto missing = make_context(synthetic_heads(128, 48000), 48000, "pequena", dir.path() / "no" / "hay");
    const auto err = render_room_files(*missing, 2);
    ASSERT_TRUE(err.has_value());
    // rfind with position 0 tests for a prefix. The stem in the path is left open; only the folder
    // and the suffix are checked.
    EXPECT_EQ(err->rfind("[Errno 2] No such file or directory: '", 0), 0u) << *err;
    EXPECT_NE(err->find("hay"), std::string::npos) << *err;
    EXPECT_TRUE(err->ends_with(".wav.tmp'")) << *err;
}

}  // namespace
}  // namespace qva
