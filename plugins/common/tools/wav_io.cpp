/*
 * Converts between WAV files and planar float audio, entirely in memory. Reading loads the whole
 * file, walks its chunks to find the format and the samples, checks both, and only then fills the
 * caller's PlanarAudio. Writing builds the complete file image in a string and stores it in one
 * go. Both directions assemble numbers byte by byte in little-endian order, so the host's byte
 * order does not matter, and both report failure as false plus a reason.
 */
#include "wav_io.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qv::vsthost {

namespace {
std::uint32_t le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}
// Returns false so that callers can leave with a single return statement; a null error just drops
// the reason.
bool fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}
} // namespace

// On failure *out keeps its old contents, since it is first written after the last check.
bool read_wav(const std::filesystem::path& path, PlanarAudio* out, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return fail(error, "cannot open input file");
    const std::vector<unsigned char> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0)
        return fail(error, "not a RIFF/WAVE file");
    int format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    const unsigned char* data = nullptr;
    std::size_t data_size = 0;
    std::size_t pos = 12;
    while (pos + 8 <= d.size()) {
        const std::uint32_t size = le32(d.data() + pos + 4);
        const unsigned char* body = d.data() + pos + 8;
        // Cannot wrap below zero, because the loop condition guarantees the 8 header bytes.
        const std::size_t avail = d.size() - pos - 8;
        if (std::memcmp(d.data() + pos, "fmt ", 4) == 0) {
            if (size < 16 || size > avail) return fail(error, "bad fmt chunk");
            format = le16(body);
            channels = le16(body + 2);
            rate = le32(body + 4);
            bits = le16(body + 14);
            // The extensible header keeps the real format code in the first two bytes of its
            // sub-format field, at offset 24.
            if (format == 0xFFFE) {
                if (size < 40) return fail(error, "bad extensible fmt chunk");
                format = le16(body + 24);
            }
        } else if (std::memcmp(d.data() + pos, "data", 4) == 0) {
            data = body;
            data_size = size > avail ? avail : size; // tolerate a truncated last chunk
        }
        if (size > avail) break;
        // Chunks start on even offsets: a size of 1 advances by 8 + 1 + 1 = 10 bytes.
        pos += 8 + static_cast<std::size_t>(size) + (size & 1u);
    }
    // The upper limit on the rate also keeps it within int for the cast below.
    if (!data || channels < 1 || rate == 0 || rate > 1000000) return fail(error, "missing fmt or data chunk");
    const bool pcm = format == 1 && (bits == 16 || bits == 24 || bits == 32);
    const bool flt = format == 3 && bits == 32;
    if (!pcm && !flt) return fail(error, "unsupported sample format (PCM 16/24/32 or float32 only)");
    const std::size_t bytes = static_cast<std::size_t>(bits / 8);
    // Division drops an incomplete last frame: 7 bytes of 16-bit stereo give 1 frame. An empty
    // data chunk gives channels of length zero and still succeeds.
    const std::size_t frames = data_size / (bytes * static_cast<std::size_t>(channels));
    out->rate = static_cast<int>(rate);
    out->channels.assign(static_cast<std::size_t>(channels), std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const unsigned char* p =
                data + (i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)) * bytes;
            float v;
            if (flt) {
                std::uint32_t u = le32(p);
                std::memcpy(&v, &u, 4);
            } else if (bits == 16) {
                v = static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
            } else if (bits == 24) {
                // The three bytes go to the top of the word, so the shift back by 8 extends the
                // sign: 00 00 80 becomes -8388608, which scales to -1.0.
                std::int32_t s =
                    static_cast<std::int32_t>((p[0] << 8) | (p[1] << 16) | (static_cast<std::uint32_t>(p[2]) << 24)) >>
                    8;
                v = static_cast<float>(s) / 8388608.0f;
            } else {
                v = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(le32(p))) / 2147483648.0);
            }
            out->channels[static_cast<std::size_t>(c)][i] = v;
        }
    }
    return true;
}

bool write_wav_float(const std::filesystem::path& path, const PlanarAudio& audio, std::string* error) {
    const std::size_t channels = audio.channels.size();
    // The first channel sets the length, so every other channel must hold at least as many frames.
    const std::size_t frames = channels ? audio.channels[0].size() : 0;
    const std::uint64_t data_bytes = static_cast<std::uint64_t>(frames) * channels * 4;
    if (channels == 0 || channels > 0xffff || data_bytes > 0xFFFFFFF0ull) return fail(error, "audio too large for WAV");
    std::string s;
    s.reserve(44 + data_bytes);
    s += "RIFF";
    // 36 is WAVE (4), the fmt chunk (24) and the data header (8). Two channels of 4 frames make 32
    // data bytes, so 68 here and a 76-byte file.
    put32(s, static_cast<std::uint32_t>(36 + data_bytes));
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, 3);
    put16(s, static_cast<std::uint16_t>(channels));
    put32(s, static_cast<std::uint32_t>(audio.rate));
    put32(s, static_cast<std::uint32_t>(audio.rate * channels * 4));
    put16(s, static_cast<std::uint16_t>(channels * 4));
    put16(s, 32);
    s += "data";
    put32(s, static_cast<std::uint32_t>(data_bytes));
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < channels; ++c) {
            std::uint32_t u;
            std::memcpy(&u, &audio.channels[c][i], 4);
            put32(s, u);
        }
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    // The explicit flush brings out errors on buffered bytes, such as a full disk, before success
    // is reported.
    if (!f.write(s.data(), static_cast<std::streamsize>(s.size())) || !f.flush())
        return fail(error, "cannot write output file");
    return true;
}

} // namespace qv::vsthost
