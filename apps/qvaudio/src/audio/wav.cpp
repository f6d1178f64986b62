/*
 * Turns RIFF/WAVE bytes into interleaved doubles, splits those into two ears, and builds the bytes
 * of a stereo float file. Reading runs from read_wav into parse_wav, which walks the chunks first
 * and only then decodes by the format it found; stereo_response afterwards picks out the ears with
 * strided_copy. Writing is a separate path that fills one buffer of exact size. No state is kept
 * between calls, and read failures travel back as AudioResult texts.
 */
#include "wav.h"

#include <bit>
#include <charconv>
#include <cstring>

#include "audio_io.h"

namespace qva {

namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Writer into a buffer sized in advance.
struct ByteWriter {
    // Moves forward with each write and has no bounds check, so the buffer must hold everything
    // the caller writes.
    std::uint8_t* p;
    void u16(std::uint16_t v) {
        *p++ = static_cast<std::uint8_t>(v);
        *p++ = static_cast<std::uint8_t>(v >> 8);
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) *p++ = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void id(const char* four) {
        std::memcpy(p, four, 4);
        p += 4;
    }
};

std::string decimal(std::uint64_t v) {
    // A 64-bit value has at most 20 digits, so to_chars cannot run out of room; it adds no
    // terminator, hence the explicit end pointer.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

constexpr const char* kUnsupported = "formato WAV no soportado";

}  // namespace

std::vector<double> decode_pcm16(std::span<const std::uint8_t> data) {
    std::vector<double> out;
    out.reserve(data.size() / 2);
    for (std::size_t i = 0; i + 2 <= data.size(); i += 2) {
        // The signed cast gives the sample its sign: bytes 00 80 read as 0x8000, become -32768 and
        // scale to -1.0. A trailing odd byte is ignored.
        const auto v = static_cast<std::int16_t>(le16(&data[i]));
        out.push_back(static_cast<double>(v) * 0x1p-15);
    }
    return out;
}

std::vector<double> decode_pcm24(std::span<const std::uint8_t> data) {
    std::vector<double> out;
    out.reserve(data.size() / 3);
    for (std::size_t i = 0; i + 3 <= data.size(); i += 3) {
        std::int32_t v = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16);
        // Bit 23 is the sign, so subtracting 2^24 extends it to 32 bits: FF FF FF is 16777215,
        // becomes -1 and scales to -2^-23.
        if (data[i + 2] & 0x80) v -= 1 << 24;
        out.push_back(static_cast<double>(v) * 0x1p-23);
    }
    return out;
}

std::vector<double> strided_copy(std::span<const double> samples, std::size_t start, std::size_t step) {
    if (step == 0) step = 1;
    std::vector<double> out;
    if (start >= samples.size()) return out;
    // Rounds up to the exact count: 5 samples from start 1 with step 2 give (5 - 1 + 1) / 2 = 2,
    // indexes 1 and 3.
    out.reserve((samples.size() - start + step - 1) / step);
    for (std::size_t i = start; i < samples.size(); i += step) out.push_back(samples[i]);
    return out;
}

AudioResult<WavData> parse_wav(std::span<const std::uint8_t> bytes) {
    const std::size_t len = bytes.size();
    // The length test comes first so that both comparisons stay inside the buffer.
    if (len < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return AudioResult<WavData>::failure("no es WAV");
    }
    bool have_fmt = false;
    std::uint16_t tag = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    // Decoding waits until the walk ends, so "data" may come before "fmt ". If a chunk repeats,
    // the last one counts; without "data" the samples stay empty.
    std::span<const std::uint8_t> data;
    // Offsets in 64 bits: a chunk size near 4 GiB must not wrap around.
    std::uint64_t offset = 12;
    while (offset + 8 <= len) {
        const std::uint8_t* head = bytes.data() + offset;
        const std::uint64_t size = le32(head + 4);
        const std::uint64_t body_start = offset + 8;
        // A chunk that claims more bytes than the file holds is cut at the end of the file, so a
        // truncated recording still yields the samples present.
        const std::uint64_t body_end = std::min<std::uint64_t>(body_start + size, len);
        const auto body = bytes.subspan(body_start, body_end - body_start);
        if (std::memcmp(head, "data", 4) == 0) {
            data = body;
        } else if (std::memcmp(head, "fmt ", 4) == 0) {
            if (body.size() < 16) return AudioResult<WavData>::failure(kUnsupported);
            tag = le16(&body[0]);
            channels = le16(&body[2]);
            rate = le32(&body[4]);
            bits = le16(&body[14]);
            // 0xFFFE marks the extensible format, whose real tag is the first two bytes of the
            // subformat GUID at offset 24.
            if (tag == 0xFFFE && body.size() >= 26) tag = le16(&body[24]);
            have_fmt = true;
        }
        // Chunks are padded to even length and the size field leaves the pad byte out: a 5-byte
        // chunk at offset 12 has its body at 20 and the next header at 26.
        offset = body_start + size + (size % 2);
    }
    if (!have_fmt) return AudioResult<WavData>::failure("cannot unpack non-iterable NoneType object");
    WavData wav;
    if (tag == 1 && bits == 16) {
        wav.samples = decode_pcm16(data);
    } else if (tag == 1 && bits == 24) {
        wav.samples = decode_pcm24(data);
    } else if (tag == 3 && bits == 32) {
        wav.samples.reserve(data.size() / 4);
        for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
            wav.samples.push_back(static_cast<double>(std::bit_cast<float>(le32(&data[i]))));
        }
    } else {
        return AudioResult<WavData>::failure(kUnsupported);
    }
    const std::size_t n = wav.samples.size();
    // The zero test must precede the remainder, which would otherwise divide by zero. Beyond it,
    // only whole frames pass: 7 samples in 2 channels fail.
    if (channels == 0 || n % channels != 0) {
        return AudioResult<WavData>::failure("cannot reshape array of size " + decimal(n) + " into shape (-1," +
                                             decimal(channels) + ")");
    }
    wav.channels = channels;
    wav.rate = rate;
    return wav;
}

AudioResult<WavData> read_wav(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return AudioResult<WavData>::failure(bytes.error());
    return parse_wav(bytes.value());
}

AudioResult<StereoResponse> stereo_response(const WavData& wav, std::uint32_t rate) {
    if (wav.rate != rate) return AudioResult<StereoResponse>::failure("frecuencia distinta");
    StereoResponse pair;
    pair.left = strided_copy(wav.samples, 0, wav.channels);
    pair.right = wav.channels == 1 ? pair.left : strided_copy(wav.samples, 1, wav.channels);
    return pair;
}

std::vector<std::uint8_t> float_wav_bytes(std::span<const double> left, std::span<const double> right,
                                          std::uint32_t rate) {
    // The shorter ear sets the length; extra samples of the longer one are dropped.
    const std::size_t frames = std::min(left.size(), right.size());
    const std::uint64_t data_bytes = static_cast<std::uint64_t>(frames) * 8;
    // The 56 header bytes are RIFF/WAVE 12, "fmt " 24, "fact" 12 and the "data" header 8. The RIFF
    // size leaves out its own first 8 bytes, hence 48 below: 100 frames give 800 data bytes, a
    // RIFF size of 848 and a file of 856.
    std::vector<std::uint8_t> out(56 + static_cast<std::size_t>(data_bytes));
    ByteWriter w{out.data()};
    w.id("RIFF");
    w.u32(static_cast<std::uint32_t>(48 + data_bytes));
    w.id("WAVE");
    w.id("fmt ");
    w.u32(16);
    w.u16(3);
    w.u16(2);
    w.u32(rate);
    w.u32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(rate) * 8));
    w.u16(8);
    w.u16(32);
    w.id("fact");
    w.u32(4);
    w.u32(static_cast<std::uint32_t>(frames));
    w.id("data");
    w.u32(static_cast<std::uint32_t>(data_bytes));
    for (std::size_t i = 0; i < frames; ++i) {
        w.u32(std::bit_cast<std::uint32_t>(static_cast<float>(left[i])));
        w.u32(std::bit_cast<std::uint32_t>(static_cast<float>(right[i])));
    }
    return out;
}

}  // namespace qva
