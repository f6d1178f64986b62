/*
 * Checks reading and writing of WAV data, mostly on byte images built in memory. Image and the
 * small put helpers assemble RIFF chunks, including wrong sizes and orders that a normal writer
 * would not produce, and parse_wav must either decode them or return an exact error text. Further
 * tests cover the split into two ears, the byte layout that float_wav_bytes writes, and file
 * errors. On systems other than Windows, files are also exchanged with Python and SoX, so that
 * writer and reader are not checked merely against each other.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "audio_test_util.h"
#include "wav.h"

namespace qva {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
// WAV numbers are little-endian, so the low byte goes first and bits above the sixteenth are
// dropped: 0xFFFE becomes FE FF.
void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
    // The top byte is widened to unsigned before the shift, since as a plain int a value of 0x80
    // or more would overflow when moved up 24 bits. The caller must make sure that at + 3 is
    // inside the buffer.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A RIFF/WAVE image built from chunks, the RIFF size left as the tests want.
struct Image {
    Bytes bytes;
    Image() {
        put(bytes, "RIFF");
        // The size stays 0 in these images, and parse_wav still has to read them, so it must not
        // rely on this field.
        put32(bytes, 0);
        put(bytes, "WAVE");
    }
    // The size field is separate from the body so a test can declare more bytes than it supplies.
    // The pad byte after an odd body is not counted in the size. Returning the image allows
    // chaining, and callers copy it or its bytes before the temporary ends.
    Image& chunk(std::string_view id, const Bytes& body, std::uint32_t size_field, bool pad = true) {
        put(bytes, id);
        put32(bytes, size_field);
        bytes.insert(bytes.end(), body.begin(), body.end());
        if (pad && body.size() % 2) bytes.push_back(0);
        return *this;
    }
    Image& chunk(std::string_view id, const Bytes& body) {
        return chunk(id, body, static_cast<std::uint32_t>(body.size()));
    }
};

Bytes fmt_body(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits) {
    Bytes b;
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    // Byte rate and frame size are derived from the other fields: 2 channels of 16 bits at 8000 Hz
    // give 32000 bytes per second and 4 bytes per frame.
    put32(b, rate * channels * bits / 8);
    put16(b, channels * bits / 8);
    put16(b, bits);
    return b;
}

Bytes extensible_fmt(unsigned sub_tag, unsigned channels, unsigned bits, std::size_t body_size) {
    // 0xFFFE marks the extensible form, where the real sample format is in the sub-format field
    // further on.
    Bytes b = fmt_body(0xFFFE, channels, 48000, bits);
    put16(b, 22);                 // cbSize
    put16(b, bits);               // valid bits
    put32(b, 3);                  // channel mask
    put16(b, sub_tag);            // first two bytes of the sub-format GUID
    while (b.size() < 40) b.push_back(0x11);
    // The full body is 40 bytes. Cut to 24, it ends just before the sub-format (16 + 2 + 2 + 4),
    // so the reader cannot learn the sample type.
    b.resize(body_size);
    return b;
}

Bytes pcm16(std::initializer_list<int> values) {
    Bytes b;
    // The mask keeps the two's complement pattern of negative values: -32768 is stored as 0x8000.
    for (int v : values) put16(b, static_cast<unsigned>(v) & 0xFFFF);
    return b;
}

TEST(Wav, ErrorTexts) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    Bytes not_wave = Image().bytes;
    // The form type stands at byte 8, after "RIFF" and the size.
    std::memcpy(&not_wave[8], "WAVX", 4);
    // Two bytes after the 12-byte header are too few for a chunk header of 8, so the walk must end
    // without reading one.
    Bytes fourteen = Image().bytes;
    fourteen.push_back(0);
    fourteen.push_back(0);
    Bytes no_fmt = Image().chunk("data", pcm16({1, 2})).bytes;
    // The cases move from the file header through the chunk walk and format check to the split
    // into frames. Images for unsupported formats need no data chunk, since the format alone is
    // refused. Seven samples do not fill two-channel frames, and zero channels must yield an error
    // text and not a division by zero.
    const Case cases[] = {
        {"short", Bytes{'R', 'I', 'F', 'F'}, "no es WAV"},
        {"not RIFF", [] { auto b = Image().bytes; b[3] = 'X'; return b; }(), "no es WAV"},
        {"not WAVE", not_wave, "no es WAV"},
        {"14 bytes, no chunk", fourteen, "cannot unpack non-iterable NoneType object"},
        {"data without fmt", no_fmt, "cannot unpack non-iterable NoneType object"},
        {"fmt body of 14 bytes", Image().chunk("fmt ", Bytes(14, 0)).bytes, "formato WAV no soportado"},
        {"8-bit PCM", Image().chunk("fmt ", fmt_body(1, 1, 8000, 8)).bytes, "formato WAV no soportado"},
        {"32-bit PCM", Image().chunk("fmt ", fmt_body(1, 1, 8000, 32)).bytes, "formato WAV no soportado"},
        {"64-bit float", Image().chunk("fmt ", fmt_body(3, 1, 8000, 64)).bytes, "formato WAV no soportado"},
        {"extensible of 24 bytes", Image().chunk("fmt ", extensible_fmt(1, 2, 24, 24)).bytes,
         "formato WAV no soportado"},
        {"truncated frame", Image().chunk("fmt ", fmt_body(1, 2, 8000, 16)).chunk("data", pcm16({1, 2, 3, 4, 5, 6, 7})).bytes,
         "cannot reshape array of size 7 into shape (-1,2)"},
        {"no channels", Image().chunk("fmt ", fmt_body(1, 0, 8000, 16)).chunk("data", pcm16({1, 2, 3, 4, 5, 6, 7, 8})).bytes,
         "cannot reshape array of size 8 into shape (-1,0)"},
    };
    for (const auto& c : cases) {
        auto r = parse_wav(c.bytes);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
}

TEST(Wav, WalksChunksWhereverTheyAre) {
    // An odd-sized LIST chunk with its pad byte before fmt, data before fmt,
    // a second data chunk replacing the first.
    Bytes odd{'a', 'b', 'c'};
    // Without skipping the pad byte after the three LIST bytes, every later chunk id would be read
    // one byte off. The sample 100 must not appear in the result, because the later data chunk
    // wins.
    auto img = Image()
                   .chunk("LIST", odd)
                   .chunk("data", pcm16({100}))
                   .chunk("fmt ", fmt_body(1, 1, 22050, 16))
                   .chunk("data", pcm16({-32768, 32767}));
    auto r = parse_wav(img.bytes);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().rate, 22050u);
    EXPECT_EQ(r.value().channels, 1);
    // Samples are scaled by 1/32768, so the lowest value is exactly -1 and the highest falls just
    // short of 1.
    EXPECT_EQ(r.value().samples, (std::vector<double>{-1.0, 32767 * 0x1p-15}));

    // A data size that runs past the end is read up to the end of the file.
    auto cut = Image().chunk("fmt ", fmt_body(1, 2, 8000, 16)).chunk("data", pcm16({1, 2, 3, 4}), 4000);
    r = parse_wav(cut.bytes);
    ASSERT_TRUE(r.ok()) << r.error();
    // Eight bytes are present out of the 4000 declared, which makes four 16-bit samples, or two
    // stereo frames.
    EXPECT_EQ(r.value().samples.size(), 4u);

    // fmt without data: no samples, not an error.
    r = parse_wav(Image().chunk("fmt ", fmt_body(3, 2, 44100, 32)).bytes);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.value().samples.empty());
    EXPECT_EQ(r.value().channels, 2);

    // A chunk size near 4 GiB does not wrap the offset around.
    auto huge = Image().chunk("fmt ", fmt_body(1, 1, 8000, 16)).chunk("junk", Bytes{1, 2}, 0xFFFFFFFFu);
    r = parse_wav(huge.bytes);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.value().samples.empty());
}

TEST(Wav, DecodesEveryFormat) {
    // Each group of three is little-endian and signed: 00 00 80 is -8388608, giving -1, and FF FF
    // FF is -1, giving -1/8388608. The last byte, 0x12, is an incomplete group and yields no
    // sample.
    Bytes b24{0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x12};
    EXPECT_EQ(decode_pcm24(b24), (std::vector<double>{-1.0, (8388607) * 0x1p-23, 0x1p-23, -0x1p-23}));
    EXPECT_EQ(decode_pcm16(Bytes{0xFF, 0x7F, 0x00, 0x80, 0x01}), (std::vector<double>{32767 * 0x1p-15, -1.0}));

    // Extensible forms read like their sub-format.
    Bytes data24{0x00, 0x00, 0x80, 0x00, 0x00, 0x40};
    auto r = parse_wav(Image().chunk("fmt ", extensible_fmt(1, 2, 24, 40)).chunk("data", data24).bytes);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().samples, (std::vector<double>{-1.0, 0.5}));

    Bytes floats;
    put32(floats, std::bit_cast<std::uint32_t>(0.25f));
    put32(floats, std::bit_cast<std::uint32_t>(-1.5f));
    put32(floats, 0x7FC00000u);  // stored values are passed through unchanged, NaN included
    floats.push_back(0xAA);      // partial group ignored
    r = parse_wav(Image().chunk("fmt ", extensible_fmt(3, 1, 32, 40)).chunk("data", floats).bytes);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.value().samples.size(), 3u);
    EXPECT_EQ(r.value().samples[0], 0.25);
    // Float samples beyond 1 in size are kept and not clipped.
    EXPECT_EQ(r.value().samples[1], -1.5);
    // NaN is not equal to itself, so it needs isnan in place of a comparison.
    EXPECT_TRUE(std::isnan(r.value().samples[2]));
}

TEST(Wav, ChannelSplit) {
    const std::vector<double> s{0, 1, 2, 3, 4, 5, 6};
    // The arguments are start and step: indices 1 and 4 are taken, and 7 is past the end. A step
    // of 0 behaves like 1, and a start at or past the end gives an empty result.
    EXPECT_EQ(strided_copy(s, 1, 3), (std::vector<double>{1, 4}));
    EXPECT_EQ(strided_copy(s, 2, 0), (std::vector<double>{2, 3, 4, 5, 6}));
    EXPECT_TRUE(strided_copy(s, 7, 2).empty());

    WavData mono{{0.1, 0.2}, 1, 48000};
    auto m = stereo_response(mono, 48000);
    ASSERT_TRUE(m.ok());
    // A mono file feeds the same samples to both ears.
    EXPECT_EQ(m.value().left, m.value().right);
    WavData three{{1, 2, 3, 4, 5, 6}, 3, 48000};
    auto t = stereo_response(three, 48000);
    // With three channels the first two become left and right, and the third, here 3 and 6, is
    // ignored.
    EXPECT_EQ(t.value().left, (std::vector<double>{1, 4}));
    EXPECT_EQ(t.value().right, (std::vector<double>{2, 5}));
    // A response at another rate is refused, not resampled.
    auto wrong = stereo_response(three, 44100);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), "frecuencia distinta");
}

TEST(Wav, FloatImageHeaderAndReadBack) {
    std::vector<double> left(1000), right(1000);
    for (int i = 0; i < 1000; ++i) {
        left[i] = std::sin(i * 0.01) * 0.7;
        right[i] = 0.1 + 1e-9 * i;  // not representable in single precision
    }
    const Bytes img = float_wav_bytes(left, right, 48000);
    // The header takes 56 bytes and 1000 frames take 8 bytes each, hence 8056. The RIFF size
    // leaves out its own first 8 bytes, giving 8048.
    ASSERT_EQ(img.size(), 8056u);
    EXPECT_EQ(std::string(img.begin(), img.begin() + 4), "RIFF");
    EXPECT_EQ(get32(img, 4), 8048u);
    EXPECT_EQ(std::string(img.begin() + 8, img.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(get32(img, 16), 16u);
    // One 32-bit read covers two 16-bit fields, with the first in the low half: format 3, which is
    // float, and 2 channels. The read at 32 works alike, with 8 bytes per frame and 32 bits per
    // sample.
    EXPECT_EQ(get32(img, 20), 3u | (2u << 16));
    EXPECT_EQ(get32(img, 24), 48000u);
    EXPECT_EQ(get32(img, 28), 384000u);
    EXPECT_EQ(get32(img, 32), 8u | (32u << 16));
    EXPECT_EQ(std::string(img.begin() + 36, img.begin() + 40), "fact");
    EXPECT_EQ(get32(img, 40), 4u);
    // The fact chunk counts frames, so it holds 1000 although 2000 samples follow.
    EXPECT_EQ(get32(img, 44), 1000u);
    EXPECT_EQ(std::string(img.begin() + 48, img.begin() + 52), "data");
    EXPECT_EQ(get32(img, 52), 8000u);

    auto back = parse_wav(img);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value().channels, 2);
    EXPECT_EQ(back.value().rate, 48000u);
    ASSERT_EQ(back.value().samples.size(), 2000u);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(back.value().samples[2 * i], static_cast<double>(static_cast<float>(left[i])));
        EXPECT_EQ(back.value().samples[2 * i + 1], static_cast<double>(static_cast<float>(right[i])));
    }
    // With no samples the complete header is still written: 12 for RIFF, 24 for the format, 12 for
    // fact and 8 for the data header.
    EXPECT_EQ(float_wav_bytes({}, {}, 44100).size(), 56u);
}

TEST(Wav, FileErrorsCarryThePath) {
    test::ScratchDir dir("wav-missing");
    const auto path = dir.path() / "nada.wav";
    auto r = read_wav(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("[Errno 2] No such file or directory: '", 0), 0u) << r.error();
    // The closing quote in the search text shows that the path ends the quoted part of the
    // message.
    EXPECT_NE(r.error().find("nada.wav'"), std::string::npos) << r.error();
}

#ifndef _WIN32
TEST(Wav, OurFilesReadBackWithScipyAndSox) {
    test::ScratchDir dir("wav-oracle");
    const auto left = test::random_signal(777, 5, 0.9), right = test::random_signal(777, 6, 0.9);
    const auto path = dir.path() / "ir.wav";
    {
        const Bytes img = float_wav_bytes(left, right, 96000);
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before Python opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    }
    const auto values = test::parse_doubles(test::run_oracle("wav_oracle.py", "read " + path.string()));
    // The oracle prints rate, channels and frame count first, then the interleaved samples, so
    // sample data starts at index 3.
    ASSERT_EQ(values.size(), 3u + 2 * 777);
    EXPECT_EQ(values[0], 96000);
    EXPECT_EQ(values[1], 2);
    EXPECT_EQ(values[2], 777);
    for (std::size_t i = 0; i < 777; ++i) {
        EXPECT_EQ(values[3 + 2 * i], static_cast<double>(static_cast<float>(left[i])));
        EXPECT_EQ(values[4 + 2 * i], static_cast<double>(static_cast<float>(right[i])));
    }
    // soxi answers one field per call (it warns, rightly, that a float
    // format chunk of 16 bytes has no cbSize; the header is the legacy one).
    std::string soxi;
    for (const char* opt : {"-r", "-c", "-s", "-b", "-e"}) {
        soxi += test::run_command(std::string("soxi ") + opt + " " + path.string() + " 2>/dev/null");
    }
    EXPECT_EQ(soxi, "96000\n2\n777\n32\nFloating Point PCM\n");
}

TEST(Wav, ReadsPcmWrittenByPythonsWaveModule) {
    test::ScratchDir dir("wav-pcm");
    for (int bits : {16, 24}) {
        // The eight integers become four stereo frames at 16 bits or eight mono frames at 24 bits,
        // so both layouts are read.
        const int channels = bits == 16 ? 2 : 1;
        // Full scale is 32768 for 16 bits and 8388608 for 24. The list holds both extremes, -top
        // and top - 1, and the smallest steps around zero.
        const long top = 1L << (bits - 1);
        std::vector<long> ints{-top, top - 1, 0, 1, -1, top / 3, -top / 7, 12345};
        const auto path = dir.path() / ("pcm" + std::to_string(bits) + ".wav");
        std::string input;
        for (long v : ints) input += std::to_string(v) + "\n";
        const auto in_path = dir.path() / "ints.txt";
        std::ofstream(in_path) << input;
        int status = 0;
        // The integers arrive on standard input, so the command is put together here with a
        // redirect and its status is checked directly.
        test::run_command("/usr/bin/python3 " + test::oracle_script("wav_oracle.py") + " write " + path.string() + " " +
                              std::to_string(bits) + " " + std::to_string(channels) + " 32000 < " + in_path.string(),
                          &status);
        ASSERT_EQ(status, 0);
        auto r = read_wav(path);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value().channels, channels);
        EXPECT_EQ(r.value().rate, 32000u);
        ASSERT_EQ(r.value().samples.size(), ints.size());
        for (std::size_t i = 0; i < ints.size(); ++i) {
            // Dividing by a power of two is exact for these integers, so no tolerance is needed.
            EXPECT_EQ(r.value().samples[i], static_cast<double>(ints[i]) / static_cast<double>(top)) << bits << " " << i;
        }
    }
}
#endif

}  // namespace
}  // namespace qva
