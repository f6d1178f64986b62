// qvdyn as a host sees it: loaded from qvdyn.so / qvdyn.dll by our test
// host, natively and under Wine.
#include "test_signal.h"
#include "testhost/build_path.h"
#include "testhost/vst_host.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using qv::vsthost::Plugin;

namespace {

// Failure to load is reported with EXPECT, since gtest's ASSERT macros need a function returning
// void. A null pointer can therefore reach the caller, so each test does its own ASSERT_TRUE(p)
// before it touches the plug-in.
std::unique_ptr<Plugin> open_dyn(const char* entry = "VSTPluginMain") {
    std::string err;
    auto p = Plugin::open(qv::vsthost::build_tree_path(QVDYN_PLUGIN_PATH), &err, entry);
    EXPECT_TRUE(p) << err;
    return p;
}

using Planar = std::vector<std::vector<float>>;

Planar planar(const qvdyn_test::Stereo& s) { return {s.l, s.r}; }

// Feeds the whole input through in blocks of `block` frames. The instance keeps its delay lines
// and envelopes between calls, so two runs on one plug-in continue the same stream; a comparison
// from a cold start needs a new instance.
Planar run(Plugin& p, const Planar& in, int block, bool legacy = false) {
    Planar out;
    p.process_all(in, out, block, legacy);
    return out;
}

// The position in this array is the parameter index, so the order matters: "BoomUp" at 10 is what
// the by-name test expects to read back through get_param(10).
const std::array<const char*, 13> kNames = {"Steps", "Boom", "Shots", "Floor",  "Gain",   "X1", "X2",
                                            "X3",    "Ceil", "On",    "BoomUp", "ShotUp", "Pre"};

} // namespace

TEST(QvdynShell, HeaderFieldsAndBothEntryNames) {
    for (const char* entry : {"VSTPluginMain", "main"}) {
        SCOPED_TRACE(entry);
        auto p = open_dyn(entry);
        ASSERT_TRUE(p);
        const AEffect* e = p->effect();
        EXPECT_EQ(e->magic, 0x56737450); // "VstP"
        EXPECT_EQ(e->uniqueID, 0x51564459);
        EXPECT_EQ(e->version, 1200);
        EXPECT_EQ(e->flags, 16);
        EXPECT_EQ(e->numPrograms, 1);
        EXPECT_EQ(e->numParams, 13);
        EXPECT_EQ(e->numInputs, 2);
        EXPECT_EQ(e->numOutputs, 2);
        // No sample rate has been set yet, so this is the start-up value. It equals the 48 kHz
        // figure: 24 frames of look-ahead plus a window of 48.
        EXPECT_EQ(e->initialDelay, 72);
        EXPECT_EQ(e->object, static_cast<const void*>(e));
        EXPECT_EQ(e->processDoubleReplacing, nullptr);
        // Both slots hold the same function, so the legacy call overwrites its output as the
        // replacing one does. The legacy run in the block size test can match the reference only
        // because of this.
        EXPECT_EQ(e->process, e->processReplacing);
        EXPECT_EQ(e->resvd1, 0);
        EXPECT_EQ(e->user, nullptr);
    }
}

TEST(QvdynShell, ParameterNamesAndDisplays) {
    auto p = open_dyn();
    ASSERT_TRUE(p);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(p->param_name(i), kNames[static_cast<std::size_t>(i)]) << i;
    // Display: three decimals of the stored float, correctly rounded.
    const std::pair<int, const char*> displays[] = {{0, "0.700"}, {3, "0.500"}, {5, "0.447"},
                                                    {8, "0.917"}, {9, "1.000"}, {12, "0.000"}};
    for (auto [i, text] : displays) EXPECT_EQ(p->param_display(i), text) << i;

    // Out-of-range indexes write nothing: the host's buffer stays as it was.
    for (VstInt32 bad : {13, -1, 1000}) {
        for (VstInt32 op : {effGetParamName, effGetParamDisplay}) {
            char buf[16];
            // A known fill makes every written byte visible, even a lone terminator. The check
            // below builds its string with an explicit length because the untouched buffer holds
            // no terminator.
            std::memset(buf, 'x', sizeof buf);
            EXPECT_EQ(p->dispatch(op, bad, 0, buf), 0);
            EXPECT_EQ(std::string(buf, sizeof buf), std::string(16, 'x')) << op << " " << bad;
        }
    }
    // The label is written as an empty text, exactly one byte.
    char label[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(p->dispatch(effGetParamLabel, 0, 0, label), 0);
    EXPECT_EQ(label[0], '\0');
    // The second byte proves that nothing beyond the terminator was written, so padding the label
    // to a fixed width would fail here.
    EXPECT_EQ(label[1], 'x');
}

TEST(QvdynShell, SetParameterClampsAndIgnoresBadIndexes) {
    auto p = open_dyn();
    ASSERT_TRUE(p);
    // Limits are 0 and 1, with NaN stored as 0. The order is useful: from the initial 0.700 the
    // expected values run 0, 1, 0.25, 0, 1, 0, so each differs from the one before and a call that
    // was merely ignored would be caught.
    const std::pair<float, float> cases[] = {{-0.5f, 0.0f},
                                             {1.7f, 1.0f},
                                             {0.25f, 0.25f},
                                             {std::numeric_limits<float>::quiet_NaN(), 0.0f},
                                             {std::numeric_limits<float>::infinity(), 1.0f},
                                             {-std::numeric_limits<float>::infinity(), 0.0f}};
    for (auto [in, stored] : cases) {
        p->set_param(0, in);
        EXPECT_EQ(p->get_param(0), stored) << in;
    }
    // Snapshot of all parameters, so that a write through a bad index is noticed wherever it
    // lands. 13 is the first index past the end and -1 the last one before the start.
    std::array<float, 13> before{};
    for (int i = 0; i < 13; ++i) before[static_cast<std::size_t>(i)] = p->get_param(i);
    p->set_param(13, 0.3f);
    p->set_param(-1, 0.3f);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(p->get_param(i), before[static_cast<std::size_t>(i)]);
    // Reading a bad index gives 0 and not a neighbouring value.
    EXPECT_EQ(p->get_param(13), 0.0f);
    EXPECT_EQ(p->get_param(-1), 0.0f);
    EXPECT_TRUE(p->set_param_by_name("BoomUp", 0.5f));
    EXPECT_EQ(p->get_param(10), 0.5f);
}

TEST(QvdynShell, DispatcherAnswers) {
    auto p = open_dyn();
    ASSERT_TRUE(p);
    char text[80];
    struct TextCase {
        VstInt32 op;
        const char* expect;
    };
    for (TextCase c : {TextCase{effGetEffectName, "QV Dynamics"}, TextCase{effGetVendorString, "QV Audio"},
                       TextCase{effGetProductString, "QV Dynamics"}}) {
        // Refilled for each opcode, so text left by the previous one cannot pass for an answer. It
        // also makes EXPECT_STREQ depend on the plug-in writing its own terminator.
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(p->dispatch(c.op, 0, 0, text), 1);
        EXPECT_STREQ(text, c.expect);
        EXPECT_EQ(p->dispatch(c.op, 0, 0, nullptr), 1); // no buffer: nothing written, same answer
    }
    // Starts as null so that the assertion below proves the call stored a pointer. The opcode
    // takes the address of this pointer, not a rectangle to fill in.
    const ERect* rect = nullptr;
    EXPECT_EQ(p->dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->bottom, 1);
    EXPECT_EQ(rect->right, 1);
    EXPECT_EQ(p->dispatch(effEditGetRect), 1);
    EXPECT_EQ(p->dispatch(effGetVendorVersion), 1200);
    EXPECT_EQ(p->dispatch(effGetTailSize), 1);
    EXPECT_EQ(p->dispatch(effGetVstVersion), 2400);
    // Index 99 is far outside the 13 parameters, so the answer is given without a range check.
    EXPECT_EQ(p->dispatch(effCanBeAutomated, 99), 1);
    char can_do[] = "receiveVstEvents";
    EXPECT_EQ(p->dispatch(effCanDo, 0, 0, can_do), 0);
    // Opcodes that must answer 0 and cope with a null pointer, including the ones that normally
    // carry data, such as effGetChunk and effProcessEvents. The bare numbers at the end must fall
    // through to the same answer.
    const VstInt32 silent_ops[] = {effOpen,
                                   effSetBlockSize,
                                   effGetPlugCategory,
                                   effGetProgram,
                                   effGetChunk,
                                   effProcessEvents,
                                   effEditOpen,
                                   73,
                                   500,
                                   -1};
    for (VstInt32 op : silent_ops) {
        EXPECT_EQ(p->dispatch(op, 0, 0, nullptr), 0) << op;
    }
}

TEST(QvdynShell, InitialDelayFollowsTheRate) {
    auto p = open_dyn();
    ASSERT_TRUE(p);
    // look-ahead trunc(0.0005 fs + 0.5) in 4..128 plus window trunc(0.001 fs + 0.5) in 8..320
    const std::pair<float, int> cases[] = {{48000.0f, 72}, {44100.0f, 66},   {96000.0f, 144},
                                           {8000.0f, 12},  {384000.0f, 448}, {0.0f, 72},
                                           {7.0f, 72},     {-44100.0f, 72},  {1e30f, 72}};
    // At 44100 Hz, 22.55 truncates to 22 and 44.6 to 44, giving 66. At 384000 Hz both parts hit
    // their upper limits, 128 + 320 = 448. The rate 0 comes right after that one, so its 72 shows
    // that an unusable rate returns to the 48 kHz delay and does not keep the previous 448. For 7
    // Hz the lower limits alone would give 12, so it too is treated as unusable.
    for (auto [rate, delay] : cases) {
        p->set_sample_rate(rate);
        EXPECT_EQ(p->effect()->initialDelay, delay) << rate;
    }
}

TEST(QvdynShell, NeverCallsTheHost) {
    // The counter is shared by all plug-ins opened in this process, so only its growth across the
    // block below says anything about this instance.
    const auto before = qv::vsthost::host_call_stats().total;
    {
        auto p = open_dyn();
        ASSERT_TRUE(p);
        p->start(44100.0f, 256);
        for (int i = 0; i < 13; ++i) p->set_param(i, 0.9f);
        char buf[256] = {};
        for (VstInt32 op = 0; op <= 80; ++op) {
            // effClose would end the instance while it is still needed; the end of the scope sends
            // it instead, inside the counted span. effEditGetRect stores a pointer through its
            // argument, and buf is only a text buffer.
            if (op == effClose || op == effEditGetRect) continue;
            p->dispatch(op, 0, 0, buf, 0.0f);
        }
        auto in = planar(qvdyn_test::game_like(2000));
        run(*p, in, 256);
        p->mains(false);
    } // effClose
    EXPECT_EQ(qv::vsthost::host_call_stats().total, before);
}

// Below the ceiling and with every lift and cut off, the chain is exact: the
// output is the input delayed by (L - 1) + (W - 1) frames, in both modes.
TEST(QvdynDsp, NeutralSettingsDelayTheInputExactly) {
    // The delays are L + W - 2, two frames less than initialDelay reports: at 48 kHz 23 + 47 = 70
    // against 72.
    const std::pair<float, std::size_t> rates[] = {{48000.0f, 70}, {44100.0f, 64}, {96000.0f, 142}};
    for (auto [rate, delay] : rates) {
        for (float on : {1.0f, 0.0f}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, On " << on);
            auto p = open_dyn();
            ASSERT_TRUE(p);
            p->start(rate, 480);
            // Steps starts at 0.700 and would lift the signal, so it has to be zeroed for the
            // chain to be neutral. The other parameters keep their defaults.
            p->set_param_by_name("Steps", 0.0f);
            p->set_param_by_name("On", on);
            auto s = qvdyn_test::game_like(12000);
            // The generator's hot samples reach about 1.5 and would set off the limiter. The
            // default ceiling of about -0.5 dB is 0.944 in amplitude, so 0.9 leaves some room. The
            // clamp changes s itself, which also serves as the expected output below.
            for (auto* ch : {&s.l, &s.r}) {
                for (float& v : *ch) v = std::max(-0.9f, std::min(0.9f, v)); // stay below -0.5 dBFS
            }
            const auto out = run(*p, planar(s), 480);
            for (std::size_t i = 0; i < s.l.size(); ++i) {
                const float el = i < delay ? 0.0f : s.l[i - delay];
                const float er = i < delay ? 0.0f : s.r[i - delay];
                // Exact equality on purpose: a gain that differs from 1 by a rounding step already
                // fails.
                ASSERT_EQ(out[0][i], el) << i;
                ASSERT_EQ(out[1][i], er) << i;
            }
        }
    }
}

TEST(QvdynDsp, BlockSizeInPlaceAndLegacySlotGiveIdenticalOutput) {
    const auto in = planar(qvdyn_test::game_like(20000));
    auto reference_plugin = open_dyn();
    ASSERT_TRUE(reference_plugin);
    reference_plugin->start(48000.0f, 480);
    const auto reference = run(*reference_plugin, in, 480);

    // Each size gets a new instance, because leftover state would change the output. Size 1
    // carries all state across every frame, while 7 and 4096 do not divide 20000, so they also end
    // on a shorter block.
    for (int block : {1, 7, 4096}) {
        auto p = open_dyn();
        ASSERT_TRUE(p);
        p->start(48000.0f, block);
        EXPECT_EQ(run(*p, in, block), reference) << block;
    }
    {
        auto p = open_dyn();
        ASSERT_TRUE(p);
        p->start(48000.0f, 480);
        EXPECT_EQ(run(*p, in, 480, /*legacy=*/true), reference);
    }
    { // in place: the output buffers are the input buffers
        auto p = open_dyn();
        ASSERT_TRUE(p);
        p->start(48000.0f, 333);
        // A copy, since processing overwrites it while `in` must stay intact. The plug-in has to
        // read each input frame before it writes that position.
        Planar buf = in;
        const std::size_t n = buf[0].size();
        for (std::size_t pos = 0; pos < n; pos += 333) {
            float* ch[2] = {buf[0].data() + pos, buf[1].data() + pos};
            // 20000 frames are 60 blocks of 333 and a last one of 20, hence the min; a full last
            // block would run past the end of the buffers.
            p->process(ch, ch, static_cast<int>(std::min<std::size_t>(333, n - pos)));
        }
        EXPECT_EQ(buf, reference);
    }
}

TEST(QvdynDsp, MainsOffChangesNothingAndZeroFramesDoNothing) {
    const auto in = planar(qvdyn_test::game_like(6000));
    auto a = open_dyn();
    auto b = open_dyn();
    ASSERT_TRUE(a && b);
    a->start(48000.0f, 480);
    b->start(48000.0f, 480);
    // 3000 is not a multiple of 480, so b sees a block of 120 frames in the middle and its later
    // block edges differ from a's. The comparison therefore also relies on the output not
    // depending on block size.
    Planar first_half = {std::vector<float>(in[0].begin(), in[0].begin() + 3000),
                         std::vector<float>(in[1].begin(), in[1].begin() + 3000)};
    Planar second_half = {std::vector<float>(in[0].begin() + 3000, in[0].end()),
                          std::vector<float>(in[1].begin() + 3000, in[1].end())};
    const auto ref = run(*a, in, 480);
    auto out1 = run(*b, first_half, 480);
    // If this cleared the delay lines, the second half would begin with 70 silent frames and the
    // joined output would differ from a's.
    b->mains(false);
    // Null channels make any access crash, so a count of zero or less must return before the
    // buffers are touched.
    float* none[2] = {nullptr, nullptr};
    b->process(none, none, 0);
    b->process(none, none, -5);
    auto out2 = run(*b, second_half, 480);
    out1[0].insert(out1[0].end(), out2[0].begin(), out2[0].end());
    out1[1].insert(out1[1].end(), out2[1].begin(), out2[1].end());
    EXPECT_EQ(out1, ref);
}

// One full-scale sample at Ceil -0.5 dB: over = 0.5 dB, soft knee k = 0.125 dB,
// so the peak leaves about 0.375 dB above the ceiling. A peak 6 dB over is
// scaled by at most 10^(-5.5/20).
TEST(QvdynDsp, LimiterOvershootBound) {
    struct Case {
        float peak_db; // input level relative to full scale
        double max_gain_db;
    };
    // The parameter's 0 to 1 range spans -6 to 0 dB, so the default 0.9167 gives about -0.5 dB.
    const double ceiling = 6.0 * static_cast<double>(0.9167f) - 6.0;
    for (Case c : {Case{0.0f, -0.125}, Case{static_cast<float>(ceiling) + 6.0f, -5.5}}) {
        SCOPED_TRACE(c.peak_db);
        auto p = open_dyn();
        ASSERT_TRUE(p);
        p->start(48000.0f, 480);
        p->set_param_by_name("Steps", 0.0f);
        const float amp = static_cast<float>(std::pow(10.0, c.peak_db / 20.0));
        Planar in = {std::vector<float>(2000, 0.0f), std::vector<float>(2000, 0.0f)};
        // Equal size and opposite sign on the two channels, with silence around them, so the
        // largest output sample can only come from this one. Only the left channel is measured.
        in[0][500] = amp;
        in[1][500] = -amp;
        const auto out = run(*p, in, 480);
        float peak = 0.0f;
        std::size_t at = 0;
        for (std::size_t i = 0; i < out[0].size(); ++i) {
            if (std::fabs(out[0][i]) > peak) {
                peak = std::fabs(out[0][i]);
                at = i;
            }
        }
        // Input frame 500 plus the 70 frames of true delay at 48 kHz.
        EXPECT_EQ(at, 570u);
        const double gain_db = 20.0 * std::log10(peak / amp);
        // Together with the next line this pins the gain to within 0.01 dB on both sides, so too
        // much reduction fails as well as too little.
        EXPECT_LE(gain_db, c.max_gain_db + 0.01);
        EXPECT_GE(gain_db, c.max_gain_db - 0.01);
        if (c.peak_db == 0.0f) {
            EXPECT_NEAR(20.0 * std::log10(peak) - ceiling, 0.375, 0.01);
        }
    }
}

// Rates a broken host might send: the plug-in neither crashes nor emits
// NaN or infinity, and its delay stays within its ring sizes.
TEST(QvdynDsp, UnusableSampleRatesStaySilentSafe) {
    const float rates[] = {std::numeric_limits<float>::quiet_NaN(),
                           0.0f,
                           -48000.0f,
                           1e30f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::max(),
                           1e-30f,
                           1.0f,
                           7.0f,
                           100.0f,
                           999.0f};
    // 60000 frames hold six full 9600-frame cycles of the generator, so bursts, thumps and limiter
    // peaks all recur while the odd rate is in force.
    const auto in = planar(qvdyn_test::game_like(60000));
    for (float rate : rates) {
        SCOPED_TRACE(rate);
        auto p = open_dyn();
        ASSERT_TRUE(p);
        p->start(rate, 480);
        for (int i = 0; i < 13; ++i) p->set_param(i, 1.0f); // every stage on and busy
        const auto out = run(*p, in, 480);
        for (const auto& ch : out) {
            for (float v : ch) ASSERT_TRUE(std::isfinite(v));
        }
        // The bounds are the sums of the limits of both parts: 4 + 8 and 128 + 320.
        EXPECT_GE(p->effect()->initialDelay, 12);
        EXPECT_LE(p->effect()->initialDelay, 448);
    }
}

// The same deterministic input through the native build and through the
// Windows DLL under Wine must agree within 1e-6; the committed vector was
// produced natively (QVDYN_WRITE_REFERENCE=path rewrites it).
TEST(QvdynDsp, OutputMatchesTheCommittedNativeReference) {
    auto p = open_dyn();
    ASSERT_TRUE(p);
    p->start(48000.0f, 480);
    p->set_param_by_name("BoomUp", 0.5f);
    p->set_param_by_name("ShotUp", 0.5f);
    p->set_param_by_name("Shots", 0.5f);
    p->set_param_by_name("Boom", 0.5f);
    // 9600 frames are exactly one cycle of the generator, so the burst, the thump and the pair of
    // hot samples each occur once.
    const auto out = run(*p, planar(qvdyn_test::game_like(9600)), 480);
    std::vector<float> inter;
    for (std::size_t i = 0; i < out[0].size(); ++i) {
        inter.push_back(out[0][i]);
        inter.push_back(out[1][i]);
    }
    // The file is written and closed before the reference is read. If the path names the reference
    // itself, the comparison below reads back the new data.
    if (const char* w = std::getenv("QVDYN_WRITE_REFERENCE")) {
        std::ofstream f(w, std::ios::binary);
        f.write(reinterpret_cast<const char*>(inter.data()), static_cast<std::streamsize>(inter.size() * 4));
    }
    std::ifstream f(qv::vsthost::build_tree_path(QV_TEST_DATA_DIR "/reference_48k.f32"), std::ios::binary);
    ASSERT_TRUE(f);
    // The extra parentheses around the first iterator are needed; without them this line would
    // declare a function.
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Must be fatal: the memcpy below copies bytes.size() bytes into a vector sized from `inter`.
    ASSERT_EQ(bytes.size(), inter.size() * 4);
    std::vector<float> ref(inter.size());
    std::memcpy(ref.data(), bytes.data(), bytes.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::fabs(double(ref[i]) - inter[i]));
    EXPECT_LE(worst, 1e-6);
    // The reference must actually exercise the dynamics, not be near silence.
    float peak = 0.0f;
    for (float v : ref) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.5f);
}

namespace {

// Level over the half-open range [from, to), which must not be empty because its length is the
// divisor. The tiny added term makes pure silence read -300 dB instead of minus infinity.
double rms_db(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double s = 0.0;
    for (std::size_t i = from; i < to; ++i) s += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(s / static_cast<double>(to - from) + 1e-30);
}

} // namespace

// A NaN, an infinite sample or a burst of huge ones from upstream leaves no
// trace: the block after it is finite again, and after a few seconds of
// normal input the output is that of an instance that never saw it.
TEST(QvdynDsp, NonFiniteSamplesLeaveNoTrace) {
    struct Case {
        const char* name;
        float value;
        std::size_t count;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {{"NaN", std::numeric_limits<float>::quiet_NaN(), 1},
                          {"+inf", inf, 1},
                          {"-inf", -inf, 3},
                          {"1e38 burst", 1e38f, 200}};
    // 24000 is 50 * 480, so the burst starts on the first frame of a block, and at 200 frames or
    // fewer it stays within that block. It also falls in a quiet stretch of the generator's cycle.
    constexpr std::size_t kBurstAt = 24000, kBlock = 480, kFrames = 48000 * 6;
    const auto clean_in = planar(qvdyn_test::game_like(kFrames));
    for (float on : {1.0f, 0.0f}) {
        auto clean = open_dyn();
        ASSERT_TRUE(clean);
        clean->start(48000.0f, static_cast<int>(kBlock));
        clean->set_param_by_name("On", on);
        const auto clean_out = run(*clean, clean_in, kBlock);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", On " << on);
            auto p = open_dyn();
            ASSERT_TRUE(p);
            p->start(48000.0f, static_cast<int>(kBlock));
            p->set_param_by_name("On", on);
            auto in = clean_in;
            for (std::size_t k = kBurstAt; k < kBurstAt + c.count; ++k) in[0][k] = in[1][k] = c.value;
            const auto out = run(*p, in, kBlock);
            // The burst sits early in its block; from the next block on every sample is finite.
            for (const auto& ch : out) {
                // The block that holds the burst is left unchecked; the guarantee starts at frame
                // 24480.
                for (std::size_t i = kBurstAt + kBlock; i < kFrames; ++i) ASSERT_TRUE(std::isfinite(ch[i])) << i;
            }
            for (int ch = 0; ch < 2; ++ch) {
                // Compares levels over the last half second, which begins five seconds after the
                // burst. A gain still displaced by more than 0.1 dB fails here even though all
                // samples are finite.
                EXPECT_NEAR(rms_db(out[ch], kFrames - 24000, kFrames), rms_db(clean_out[ch], kFrames - 24000, kFrames),
                            0.1);
            }
        }
    }
}
