// The test host's own parts that do not need a plug-in: the plug-in line
// parser and the WAV reader/writer of qvvst_run.
#include "testhost/vst_host.h"
#include "test_files.h"
#include "tools/wav_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

using namespace qv::vsthost;

// The quoted path holds spaces and must come back without its quotes, and the trailing CR LF must
// not spoil the last value. The four name and value pairs keep the order they have in the line.
TEST(PluginLine, ParsesTheProgramsLines) {
    std::string err;
    auto l = parse_plugin_line(
        "VSTPlugin: Library \"C:\\Program Files\\EqualizerAPO\\config\\qvdyn-1a2b.dll\" Steps 0.7 Boom 0.0 X1 0.4466 "
        "Gain 1.0\r\n",
        &err);
    ASSERT_TRUE(l) << err;
    EXPECT_EQ(l->library, "C:\\Program Files\\EqualizerAPO\\config\\qvdyn-1a2b.dll");
    ASSERT_EQ(l->params.size(), 4u);
    EXPECT_EQ(l->params[0].first, "Steps");
    EXPECT_EQ(l->params[0].second, 0.7f);
    EXPECT_EQ(l->params[2].second, 0.4466f);
    EXPECT_EQ(l->params[3].first, "Gain");

    // A path without spaces may stand unquoted, and a line with no pairs after it is valid and
    // gives an empty list.
    auto bare = parse_plugin_line("VSTPlugin: Library /tmp/x.so", &err);
    ASSERT_TRUE(bare) << err;
    EXPECT_EQ(bare->library, "/tmp/x.so");
    EXPECT_TRUE(bare->params.empty());
}

TEST(PluginLine, RejectsMalformedLines) {
    // In order: another keyword, no Library word, no closing quote, an empty path, a name without
    // a value, a decimal comma, and characters left after a number.
    const char* bad[] = {"Preamp: -6 dB",
                         "VSTPlugin: \"x.dll\" Steps 1",
                         "VSTPlugin: Library \"unterminated Steps 1",
                         "VSTPlugin: Library \"\" Steps 1",
                         "VSTPlugin: Library \"x.dll\" Steps",
                         "VSTPlugin: Library \"x.dll\" Steps 0,5",
                         "VSTPlugin: Library \"x.dll\" Steps 1x"};
    for (const char* line : bad) {
        // Fresh for each line, so a reason left by an earlier one cannot satisfy the check below.
        std::string err;
        EXPECT_FALSE(parse_plugin_line(line, &err)) << line;
        EXPECT_FALSE(err.empty()) << line;
    }
}

TEST(WavIo, FloatRoundTripAndPcmInput) {
    const qvtest::TempDir temp("qv_testhost");  // runs side by side never share these files
    const auto dir = temp.path();
    const auto f32 = dir / "qv_testhost_f32.wav";
    PlanarAudio a;
    a.rate = 44100;
    a.channels = {{0.0f, 0.5f, -1.0f, 0.25f}, {1.0f, -0.5f, 0.125f, 0.0f}};
    std::string err;
    ASSERT_TRUE(write_wav_float(f32, a, &err)) << err;
    PlanarAudio b;
    ASSERT_TRUE(read_wav(f32, &b, &err)) << err;
    EXPECT_EQ(b.rate, 44100);
    // Exact equality holds because the writer and the reader copy the float bits without scaling.
    EXPECT_EQ(b.channels, a.channels);

    // 16-bit PCM, mono, with an odd-sized chunk before the data.
    std::string s = "RIFF";
    auto put32 = [&s](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
    };
    auto put16 = [&s](std::uint16_t v) {
        s.push_back(char(v & 0xff));
        s.push_back(char(v >> 8));
    };
    // The RIFF size counts what follows it: WAVE (4), the fmt chunk (8 + 16), the odd chunk with
    // its pad byte (8 + 1 + 1), the data header (8) and three samples (6), 52 in all.
    put32(4 + 24 + 10 + 8 + 6);
    s += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(1);
    put32(8000);
    put32(16000);
    put16(2);
    put16(16);
    s += "odd ";
    put32(1);
    s += "x";
    // Pad byte that the chunk size of 1 leaves out; a reader that ignores it would look for the
    // data header one byte early.
    s.push_back('\0');
    s += "data";
    put32(6);
    put16(0x4000);
    put16(0x8000);
    put16(0x7fff);
    // The temporary stream dies at the end of its statement, which closes the file before read_wav
    // opens it.
    const auto pcm = dir / "qv_testhost_pcm.wav";
    { std::ofstream(pcm, std::ios::binary) << s; }
    ASSERT_TRUE(read_wav(pcm, &b, &err)) << err;
    EXPECT_EQ(b.rate, 8000);
    ASSERT_EQ(b.channels.size(), 1u);
    EXPECT_EQ(b.channels[0], (std::vector<float>{0.5f, -1.0f, 32767.0f / 32768.0f}));

    { std::ofstream(pcm, std::ios::binary) << "RIFF\x04\0\0\0WAVE"; }
    EXPECT_FALSE(read_wav(pcm, &b, &err));
    EXPECT_FALSE(read_wav(dir / "qv_testhost_missing.wav", &b, &err));
}
