// The built plug-in library, driven through the test host like Equalizer APO
// drives it, and its shared block seen from outside as qvaudio sees it.
#include "plugin_env.h"
#include "testhost/vst_host.h"
#include "voz_params.h"
#include "voz_plugin.h"
#include "voz_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

using namespace qvvoz;
using namespace qvvoz::test;
using qv::vsthost::Plugin;

namespace {

std::unique_ptr<Plugin> open_plugin(const char* entry = "VSTPluginMain") {
    std::string error;
    auto p = Plugin::open(plugin_path(), &error, entry);
    EXPECT_TRUE(p) << plugin_path() << ": " << error;
    if (p) p->start(48000.0f, 480);
    return p;
}

void set_value(Plugin& p, std::size_t index, double value) {
    p.set_param(static_cast<int>(index), voz_param_normalize(index, value));
}

std::uint64_t load64(std::uint64_t& f) { return std::atomic_ref<std::uint64_t>(f).load(); }
std::int32_t load32(std::int32_t& f) { return std::atomic_ref<std::int32_t>(f).load(); }

// Waits until `pred` holds; the deadline is reached only when it never does,
// however busy the machine.
constexpr unsigned kEventMs = 60000;
template <class F> bool eventually(F pred, unsigned ms = kEventMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(VozPlugin, HeaderFields) {
    for (const char* entry : {"VSTPluginMain", "main"}) {
        auto p = open_plugin(entry);
        ASSERT_TRUE(p);
        const AEffect* e = p->effect();
        EXPECT_EQ(e->uniqueID, 0x5156565A);
        EXPECT_EQ(e->version, 1000);
        EXPECT_EQ(e->numParams, 21);
        EXPECT_EQ(e->numPrograms, 1);
        EXPECT_EQ(e->numInputs, 2);
        EXPECT_EQ(e->numOutputs, 2);
        EXPECT_EQ(e->flags, effFlagsCanReplacing);
        EXPECT_EQ(e->initialDelay, 0);
        EXPECT_EQ(e->process, e->processReplacing);
        EXPECT_EQ(e->processDoubleReplacing, nullptr);
    }
}

TEST(VozPlugin, DispatcherAnswers) {
    auto p = open_plugin();
    ASSERT_TRUE(p);
    struct Case {
        VstInt32 opcode;
        VstIntPtr result;
    } cases[] = {{effGetVendorVersion, 1000},
                 {effGetTailSize, 1},
                 {effGetVstVersion, 2400},
                 {effCanBeAutomated, 1},
                 {effCanDo, 0},
                 {effGetPlugCategory, 0},
                 {59, 0},
                 {1000, 0},
                 {-5, 0}};
    for (auto c : cases) EXPECT_EQ(p->dispatch(c.opcode), c.result) << c.opcode;

    // Texts fill their buffer with zeros and stop at its end.
    struct Text {
        VstInt32 opcode;
        const char* text;
        std::size_t size;
    } texts[] = {
        {effGetEffectName, "QV Voz", 32}, {effGetVendorString, "QV Audio", 64}, {effGetProductString, "QV Voz", 64}};
    for (auto t : texts) {
        char buf[80];
        std::memset(buf, 0x55, sizeof buf);
        EXPECT_EQ(p->dispatch(t.opcode, 0, 0, buf), 1);
        EXPECT_STREQ(buf, t.text);
        for (std::size_t i = std::strlen(t.text); i < t.size; ++i) ASSERT_EQ(buf[i], 0) << t.text << i;
        EXPECT_EQ(buf[t.size], 0x55) << t.text;
    }
    char label[12];
    std::memset(label, 0x55, sizeof label);
    p->dispatch(effGetParamLabel, 3, 0, label);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(label[i], 0);
    EXPECT_EQ(label[9], 0x55);

    ERect* rect = nullptr;
    EXPECT_EQ(p->dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->bottom, 1);
    EXPECT_EQ(rect->right, 1);
    EXPECT_EQ(p->dispatch(effGetParamName, 0, 0, nullptr), 0); // no buffer: nothing written
}

TEST(VozPlugin, ParameterNamesAndDisplays) {
    auto p = open_plugin();
    ASSERT_TRUE(p);
    for (std::size_t i = 0; i < kVozParamCount; ++i)
        EXPECT_EQ(p->param_name(static_cast<int>(i)), kVozParamSpecs[i].name) << i;

    // An eight-letter name fills the eight bytes, the zero goes to byte 8 and
    // nothing beyond it is touched.
    char buf[16];
    std::memset(buf, 0x55, sizeof buf);
    p->dispatch(effGetParamName, vp::GateClos, 0, buf);
    EXPECT_EQ(std::string(buf, 9), std::string("GateClos\0", 9));
    EXPECT_EQ(buf[9], 0x55);
    std::memset(buf, 0x55, sizeof buf);
    p->dispatch(effGetParamName, 21, 0, buf);
    p->dispatch(effGetParamName, -1, 0, buf);
    p->dispatch(effGetParamDisplay, 21, 0, buf);
    EXPECT_EQ(buf[0], 0x55);

    struct Case {
        std::size_t index;
        const char* text;
    } defaults[] = {{vp::GateOpen, "-26.0"}, {vp::GateClos, "-32.0"}, {vp::CompRat, "10.0"},
                    {vp::GateHold, "200.0"}, {vp::GateOn, "0.0"},     {vp::LimThr, "-6.0"}};
    for (auto c : defaults) EXPECT_EQ(p->param_display(static_cast<int>(c.index)), c.text) << c.index;
    set_value(*p, vp::GateRel, 2000);
    EXPECT_EQ(p->param_display(vp::GateRel), "2000.0");
    set_value(*p, vp::Gain, 7.25); // a tie at one decimal: 7.25 is exact, rounds to even
    EXPECT_EQ(p->param_display(vp::Gain), "7.2");
    p->set_param(vp::CompOut, 2.0f); // clamped to the top of the range
    EXPECT_EQ(p->get_param(vp::CompOut), 1.0f);
    EXPECT_EQ(p->param_display(vp::CompOut), "32.0");
    EXPECT_EQ(p->get_param(21), 0.0f);
}

TEST(VozPlugin, SampleRateAtOrBelow1000IsIgnoredButTheStateIsReset) {
    auto p = open_plugin();
    ASSERT_TRUE(p);
    set_value(*p, vp::GateOn, 1);
    set_value(*p, vp::GateAtt, 1);
    const auto loud = noise(4800, 0.5f);
    std::vector<std::vector<float>> out;
    p->process_all({loud, loud}, out, 480);
    ASSERT_GT(std::fabs(out[0].back()), 0.0f); // gate open, ring full of signal

    p->set_sample_rate(800.0f);
    // Reset: the look-ahead ring is empty and the gate closed again.
    const std::vector<float> silence(480, 0.0f);
    p->process_all({silence, silence}, out, 480);
    for (float v : out[0]) ASSERT_EQ(v, 0.0f);
    p->set_sample_rate(INFINITY); // not a rate either
    // Still 48 kHz: the look-ahead is 480 frames, not 8.
    const auto x = noise(24000, 0.2f, 3);
    p->process_all({x, x}, out, 480);
    EXPECT_EQ(best_lag(x, out[1], 600), 480);
}

TEST(VozPlugin, BlockShowsInstancesHeartbeatAndMeters) {
    auto a = open_plugin();
    auto b = open_plugin();
    ASSERT_TRUE(a && b);
    auto view = wait_for_block(kEventMs);
    ASSERT_TRUE(view);
    VozShmBlock& blk = **view;
    EXPECT_EQ(blk.version, 1u);
    EXPECT_TRUE(eventually([&] { return load32(blk.ninst) == 2; }));

    const std::uint64_t beat = load64(blk.beat);
    EXPECT_TRUE(eventually([&] { return load64(blk.beat) > beat; }));
    const std::int32_t inst = load32(blk.inst);
    // The id carries this process's id above the per-process counter.
    const std::int32_t counter = inst ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(
#ifdef _WIN32
                                                                      GetCurrentProcessId()
#else
                                                                      getpid()
#endif
                                                                          )
                                                                  << 8);
    EXPECT_GT(counter, 0);
    EXPECT_LT(counter, 256);

    b.reset();
    EXPECT_TRUE(eventually([&] { return load32(blk.ninst) == 1; }));
    a->set_sample_rate(44100.0f);
    const auto x = std::vector<float>(4410, 0.5f);
    std::vector<std::vector<float>> out;
    a->process_all({x, std::vector<float>(x.size(), 0.0f)}, out, 441);
    EXPECT_TRUE(eventually([&] { return load32(blk.rate) == 44100 && load32(blk.pick) == 0; }));
    EXPECT_TRUE(eventually([&] { return std::fabs(std::atomic_ref<float>(blk.in).load() + 6.0206f) < 1e-3f; }));
}

TEST(VozPlugin, RecordingRoundTripThroughTheBlock) {
    auto p = open_plugin();
    ASSERT_TRUE(p);
    auto view = wait_for_block(kEventMs);
    ASSERT_TRUE(view);
    VozShmBlock& blk = **view;
    set_value(*p, vp::Gain, -6);
    // Let the worker take its first look, so the request below is new to it.
    const std::uint64_t beat = load64(blk.beat);
    ASSERT_TRUE(eventually([&] { return load64(blk.beat) > beat; }));

    const std::uint64_t id = load64(blk.beat);
    std::atomic_ref<std::uint64_t>(blk.rec_request).store(id);
    ASSERT_TRUE(eventually([&] { return load32(blk.rec) == 1; }));

    std::vector<float> x(240000 + 4800);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.8 * std::sin(0.01 * static_cast<double>(i)));
    std::vector<std::vector<float>> out;
    p->process_all({x, x}, out, 480);
    ASSERT_TRUE(eventually([&] { return load64(blk.rec_done) == id; }));
    EXPECT_EQ(load32(blk.rec_n), 240000);
    EXPECT_EQ(load32(blk.rec), 0);
    for (std::size_t i : {0u, 1000u, 123457u, 239999u}) {
        EXPECT_EQ(blk.before[i], i16_ref(x[i])) << i;
        EXPECT_EQ(blk.after[i], i16_ref(out[0][i])) << i;
    }
}

TEST(VozPlugin, CloseIsQuickAndTheLibraryCanGoRightAfter) {
    // The host frees the library right after effClose; the worker must not
    // run any of its code afterwards.
    for (int round = 0; round < 4; ++round) {
        auto p = open_plugin();
        ASSERT_TRUE(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 20));
        const auto t0 = std::chrono::steady_clock::now();
        p->close();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        // The worker ended within the wait the close allows it (a pass
        // every 50 ms), rather than being left running.
        EXPECT_LT(ms, static_cast<long long>(kVozCloseWaitMs)) << round;
        p.reset();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

} // namespace

namespace {

// Speech-like input: noise in bursts of 0.3 s at -10 dBFS with 0.2 s pauses
// at -60 dBFS between them, so the gate opens and closes and the compressor works.
std::vector<float> talk(std::size_t frames, double rate) {
    auto x = noise(frames, 1.0f, 777);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = std::fmod(static_cast<double>(i) / rate, 0.5);
        x[i] *= t < 0.3 ? 0.3f : 0.001f;
    }
    return x;
}

double rms_db(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double s = 0.0;
    for (std::size_t i = from; i < to; ++i) s += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(s / static_cast<double>(to - from) + 1e-30);
}

// Every stage on, at `rate`.
std::unique_ptr<Plugin> open_full_chain(float rate) {
    auto p = open_plugin();
    if (!p) return p;
    p->set_sample_rate(rate);
    const std::pair<std::size_t, double> values[] = {
        {vp::GateOn, 1},    {vp::GateOpen, -40}, {vp::GateClos, -46}, {vp::EqOn, 1},   {vp::EqCut, 80},
        {vp::EqLow, -3},    {vp::EqMid, 4},      {vp::EqHigh, 2},     {vp::CompOn, 1}, {vp::CompRat, 4},
        {vp::CompThr, -30}, {vp::CompOut, 6},    {vp::LimOn, 1},      {vp::LimThr, -6}};
    for (auto [i, v] : values) set_value(*p, i, v);
    return p;
}

} // namespace

// A NaN, an infinite sample or a burst of huge ones from upstream leaves no
// trace: the block after it is finite again, and after a few seconds the
// output is that of an instance that never saw it. The burst lands in a
// pause, gate closed. After a NaN or an infinity the gate opens for the next
// word at once; huge finite samples are ordinary input, which the compressor
// answers with a deep reduction that takes its release time to fade.
TEST(VozPlugin, NonFiniteSamplesLeaveNoTrace) {
    struct Case {
        const char* name;
        float value;
        std::size_t count;
    };
    const float inf = INFINITY;
    const Case cases[] = {{"NaN", NAN, 1}, {"+inf", inf, 1}, {"-inf", -inf, 3}, {"1e38 burst", 1e38f, 200}};
    constexpr std::size_t kBlock = 480, kFrames = 48000 * 10, kBurstAt = 48000 + 16320; // 1.34 s: a pause
    const auto clean_in = talk(kFrames, 48000.0);
    auto clean = open_full_chain(48000.0f);
    ASSERT_TRUE(clean);
    std::vector<std::vector<float>> clean_out;
    clean->process_all({clean_in, clean_in}, clean_out, kBlock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = open_full_chain(48000.0f);
        ASSERT_TRUE(p);
        auto in = clean_in;
        for (std::size_t k = kBurstAt; k < kBurstAt + c.count; ++k) in[k] = c.value;
        std::vector<std::vector<float>> out;
        p->process_all({in, in}, out, kBlock);
        const std::size_t next_block = (kBurstAt / kBlock + 1) * kBlock;
        for (const auto& ch : out) {
            for (std::size_t i = next_block; i < kFrames; ++i) ASSERT_TRUE(std::isfinite(ch[i])) << i;
        }
        if (std::isinf(c.value) || std::isnan(c.value)) {
            // The next word gets through as in the clean chain: gate open, compressor working.
            const std::size_t word = 48000 * 3 / 2;
            EXPECT_NEAR(rms_db(out[0], word, word + 9600), rms_db(clean_out[0], word, word + 9600), 1.0);
        }
        // In the end the chain is back where a clean one is.
        EXPECT_NEAR(rms_db(out[0], kFrames - 48000, kFrames), rms_db(clean_out[0], kFrames - 48000, kFrames), 0.1);
    }
}

// The EQ stays stable at every rate a microphone runs at: at 8 kHz (hands-free
// headsets) the high shelf's 5 kHz lies above half the rate, at 2 kHz the
// peaking section's 1.2 kHz does; both are kept below 0.45 of the rate.
TEST(VozPlugin, EqualizerStaysStableAtLowRates) {
    for (float rate : {8000.0f, 11025.0f, 2000.0f}) {
        for (double high : {6.0, -6.0, 0.5}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, EqHigh " << high);
            auto p = open_plugin();
            ASSERT_TRUE(p);
            p->set_sample_rate(rate);
            set_value(*p, vp::EqOn, 1);
            set_value(*p, vp::EqMid, high);
            set_value(*p, vp::EqHigh, high);
            const auto in = noise(static_cast<std::size_t>(rate) * 10, 0.1f);
            std::vector<std::vector<float>> out;
            p->process_all({in, in}, out, 480);
            for (float v : out[0]) ASSERT_TRUE(std::isfinite(v));
            // Still a filter, not a clipper: the level stays within a few dB of the input's.
            const double gain = rms_db(out[0], in.size() / 2, in.size()) - rms_db(in, in.size() / 2, in.size());
            EXPECT_LT(std::fabs(gain), 7.0);
        }
    }
}
