#include "inflate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace qvu {

namespace {

// Codes up to this many bits decode with one table look-up; longer codes
// (rare in practice) and holes of incomplete codes go the canonical way, one
// bit at a time.
constexpr int kFastBits = 10;
constexpr int kMaxBits = 15;
// Room behind the output for match copies that write 8 bytes at a time.
constexpr std::size_t kSlack = 16;
constexpr std::uint64_t kMaxReserve = 256u << 20;

struct Huffman {
    std::uint16_t fast[1 << kFastBits];  // (length << 9) | symbol; 0 = not in the fast table
    std::uint16_t count[kMaxBits + 1];   // codes of each length
    std::uint16_t symbols[288];          // symbols in canonical code order
};

// Builds the decoder of a set of code lengths. Refuses only an
// over-subscribed set (more codes than the lengths allow, which has no
// meaning); an incomplete set is fine until an unused code turns up.
bool build_huffman(Huffman& h, const std::uint8_t* lengths, int n) {
    std::memset(h.count, 0, sizeof h.count);
    for (int i = 0; i < n; ++i) ++h.count[lengths[i]];
    h.count[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left = (left << 1) - h.count[len];
        if (left < 0) return false;
    }
    std::uint16_t offs[kMaxBits + 2] = {};
    for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = static_cast<std::uint16_t>(offs[len] + h.count[len]);
    std::uint16_t next_code[kMaxBits + 1] = {};
    unsigned code = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        code = (code + h.count[len - 1]) << 1;
        next_code[len] = static_cast<std::uint16_t>(code);
    }
    std::memset(h.fast, 0, sizeof h.fast);
    for (int sym = 0; sym < n; ++sym) {
        const int len = lengths[sym];
        if (len == 0) continue;
        h.symbols[offs[len]++] = static_cast<std::uint16_t>(sym);
        const unsigned c = next_code[len]++;
        if (len > kFastBits) continue;
        // The stream sends codes from their top bit; the bit buffer is read
        // from its low end, so the table is indexed by the reversed code.
        unsigned rev = 0;
        for (int b = 0; b < len; ++b) rev |= ((c >> b) & 1u) << (len - 1 - b);
        const std::uint16_t entry = static_cast<std::uint16_t>((len << 9) | sym);
        for (unsigned r = rev; r < (1u << kFastBits); r += 1u << len) h.fast[r] = entry;
    }
    return true;
}

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                         193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct FixedTables {
    Huffman litlen, dist;
};

const FixedTables& fixed_tables() {
    static const FixedTables t = [] {
        FixedTables f;
        std::uint8_t lengths[288];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        build_huffman(f.litlen, lengths, 288);
        std::fill(lengths, lengths + 30, 5);
        build_huffman(f.dist, lengths, 30);
        return f;
    }();
    return t;
}

class Inflater {
public:
    Inflater(const std::uint8_t* in, std::size_t n, std::uint64_t limit) : in_(in), n_(n), limit_(limit) {
        cap_ = static_cast<std::size_t>(std::min(limit, kMaxReserve));
        out_.resize(cap_ + kSlack);
    }

    InflateResult run() {
        InflateResult r;
        bool last = false;
        while (!last && error_.empty()) {
            refill();
            last = take(1) != 0;
            const unsigned type = take(2);
            if (overrun()) {
                error_ = kInflateIncomplete;
                break;
            }
            if (type == 0) stored_block();
            else if (type == 1) huffman_block(fixed_tables().litlen, fixed_tables().dist);
            else if (type == 2) dynamic_block();
            else error_ = kInflateBadBlockType;
        }
        if (!error_.empty()) {
            r.error = error_;
            return r;
        }
        out_.resize(o_);
        r.bytes = std::move(out_);
        return r;
    }

private:
    // Keeps at least 57 bits in the buffer; past the end of the input zero
    // bytes come in, and overrun() tells when any of them were used.
    void refill() {
        if (pos_ + 8 <= n_) {
            std::uint64_t w;
            std::memcpy(&w, in_ + pos_, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            w = __builtin_bswap64(w);
#endif
            bits_ |= w << count_;
            pos_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        while (count_ <= 56) {
            const std::uint64_t byte = pos_ < n_ ? in_[pos_] : 0;
            ++pos_;
            bits_ |= byte << count_;
            count_ += 8;
        }
    }
    bool overrun() const { return pos_ > n_ && (pos_ - n_) * 8 > count_; }
    unsigned take(int k) {
        const unsigned v = static_cast<unsigned>(bits_ & ((std::uint64_t(1) << k) - 1));
        bits_ >>= k;
        count_ -= static_cast<unsigned>(k);
        return v;
    }
    unsigned get(int k) {
        refill();
        return take(k);
    }

    int decode(const Huffman& h) {
        const std::uint16_t e = h.fast[bits_ & ((1u << kFastBits) - 1)];
        if (e != 0) {
            take(e >> 9);
            return e & 511;
        }
        // Canonical decoding: codes of each length are consecutive numbers,
        // the first of length n+1 following the last of length n, doubled.
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            code |= static_cast<int>((bits_ >> (len - 1)) & 1);
            const int cnt = h.count[len];
            if (code < first + cnt) {
                take(len);
                return h.symbols[index + code - first];
            }
            index += cnt;
            first = (first + cnt) << 1;
            code <<= 1;
        }
        return -1;
    }

    // Makes room for `n` more output bytes; false once the declared size
    // would be passed.
    bool room(std::size_t n) {
        if (o_ + n <= cap_) return true;
        if (o_ + n > limit_) {
            error_ = kInflateTooLong;
            return false;
        }
        std::uint64_t want = std::max<std::uint64_t>({std::uint64_t(cap_) * 2, o_ + n, 1u << 16});
        cap_ = static_cast<std::size_t>(std::min(want, limit_));
        out_.resize(cap_ + kSlack);
        return true;
    }

    void stored_block() {
        take(count_ & 7);  // to the next byte boundary
        const unsigned len = get(16);
        const unsigned nlen = get(16);
        if (overrun()) {
            error_ = kInflateIncomplete;
            return;
        }
        if ((len ^ 0xFFFFu) != nlen) {
            error_ = kInflateBadStored;
            return;
        }
        // Whole bytes still in the buffer go back to the input.
        const std::size_t at = pos_ - count_ / 8;
        bits_ = 0;
        count_ = 0;
        if (at + len > n_) {
            error_ = kInflateIncomplete;
            return;
        }
        if (!room(len)) return;
        std::memcpy(out_.data() + o_, in_ + at, len);
        o_ += len;
        pos_ = at + len;
    }

    void dynamic_block() {
        const int hlit = static_cast<int>(get(5)) + 257;
        const int hdist = static_cast<int>(get(5)) + 1;
        const int hclen = static_cast<int>(get(4)) + 4;
        std::uint8_t cl_lengths[19] = {};
        for (int i = 0; i < hclen; ++i) cl_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(get(3));
        if (overrun()) {
            error_ = kInflateIncomplete;
            return;
        }
        Huffman cl;
        if (!build_huffman(cl, cl_lengths, 19)) {
            error_ = kInflateBadCode;
            return;
        }
        std::uint8_t lengths[288 + 32] = {};
        const int total = hlit + hdist;
        for (int i = 0; i < total;) {
            refill();
            const int sym = decode(cl);
            if (overrun()) {
                error_ = kInflateIncomplete;
                return;
            }
            if (sym < 0) {
                error_ = kInflateBadCode;
                return;
            }
            if (sym < 16) {
                lengths[i++] = static_cast<std::uint8_t>(sym);
                continue;
            }
            std::uint8_t value = 0;
            int repeat;
            if (sym == 16) {
                if (i == 0) {
                    error_ = kInflateBadCode;
                    return;
                }
                value = lengths[i - 1];
                repeat = 3 + static_cast<int>(take(2));
            } else if (sym == 17) {
                repeat = 3 + static_cast<int>(take(3));
            } else {
                repeat = 11 + static_cast<int>(take(7));
            }
            if (overrun()) {
                error_ = kInflateIncomplete;
                return;
            }
            if (i + repeat > total) {
                error_ = kInflateBadCode;
                return;
            }
            std::fill(lengths + i, lengths + i + repeat, value);
            i += repeat;
        }
        // Tables of one dynamic block live on the heap: two of them are
        // about 3 KiB, too much to grow the stack by in deep call chains.
        auto tables = std::make_unique<std::array<Huffman, 2>>();
        if (!build_huffman((*tables)[0], lengths, hlit) || !build_huffman((*tables)[1], lengths + hlit, hdist)) {
            error_ = kInflateBadCode;
            return;
        }
        huffman_block((*tables)[0], (*tables)[1]);
    }

    void huffman_block(const Huffman& litlen, const Huffman& dist) {
        for (;;) {
            refill();
            const int sym = decode(litlen);
            if (overrun()) {
                error_ = kInflateIncomplete;
                return;
            }
            if (sym < 256) {
                if (sym < 0) {
                    error_ = kInflateBadCode;
                    return;
                }
                if (o_ >= cap_ && !room(1)) return;
                out_[o_++] = static_cast<char>(sym);
                continue;
            }
            if (sym == 256) return;
            const int li = sym - 257;
            if (li >= 29) {
                error_ = kInflateBadCode;
                return;
            }
            const std::size_t len = kLengthBase[li] + take(kLengthExtra[li]);
            const int dsym = decode(dist);
            if (overrun()) {
                error_ = kInflateIncomplete;
                return;
            }
            if (dsym < 0 || dsym >= 30) {
                error_ = kInflateBadCode;
                return;
            }
            const std::size_t d = kDistBase[dsym] + take(kDistExtra[dsym]);
            if (overrun()) {
                error_ = kInflateIncomplete;
                return;
            }
            if (d > o_) {
                error_ = kInflateTooFar;
                return;
            }
            if (!room(len)) return;
            copy_match(d, len);
        }
    }

    // Copies `len` bytes from `d` back; the output so far is the history.
    void copy_match(std::size_t d, std::size_t len) {
        char* dst = out_.data() + o_;
        const char* src = dst - d;
        o_ += len;
        if (d >= 8) {
            // Each 8-byte step reads only bytes already written; the last
            // step may write into the slack behind the output.
            for (std::size_t i = 0; i < len; i += 8) std::memcpy(dst + i, src + i, 8);
        } else if (d == 1) {
            std::memset(dst, *src, len);
        } else {
            for (std::size_t i = 0; i < len; ++i) dst[i] = src[i];
        }
    }

    const std::uint8_t* in_;
    std::size_t n_;
    std::size_t pos_ = 0;     // input bytes loaded into the bit buffer (also past the end)
    std::uint64_t bits_ = 0;  // bit buffer, next bit lowest
    unsigned count_ = 0;      // bits in it
    std::uint64_t limit_;
    std::string out_;
    std::size_t o_ = 0;       // output length
    std::size_t cap_ = 0;     // usable output size (out_ holds kSlack more)
    std::string_view error_;
};

// Slicing by 16: sixteen tables let the loop fold 16 input bytes per step.
struct CrcTables {
    std::uint32_t t[16][256];
};

const CrcTables& crc_tables() {
    static const CrcTables tables = [] {
        CrcTables c;
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t v = i;
            for (int k = 0; k < 8; ++k) v = (v >> 1) ^ (0xEDB88320u & (0u - (v & 1u)));
            c.t[0][i] = v;
        }
        for (int k = 1; k < 16; ++k) {
            for (int i = 0; i < 256; ++i) c.t[k][i] = (c.t[k - 1][i] >> 8) ^ c.t[0][c.t[k - 1][i] & 0xFF];
        }
        return c;
    }();
    return tables;
}

inline std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

}  // namespace

InflateResult inflate(std::span<const std::uint8_t> compressed, std::uint64_t expected_size) {
    return Inflater(compressed.data(), compressed.size(), expected_size).run();
}

InflateResult inflate(std::string_view compressed, std::uint64_t expected_size) {
    return inflate(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(compressed.data()),
                                                 compressed.size()),
                   expected_size);
}

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    const CrcTables& c = crc_tables();
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    std::uint32_t v = ~crc;
    for (; n >= 16; n -= 16, p += 16) {
        const std::uint32_t a = load_le32(p) ^ v, b = load_le32(p + 4), d = load_le32(p + 8), e = load_le32(p + 12);
        v = c.t[15][a & 0xFF] ^ c.t[14][(a >> 8) & 0xFF] ^ c.t[13][(a >> 16) & 0xFF] ^ c.t[12][a >> 24] ^
            c.t[11][b & 0xFF] ^ c.t[10][(b >> 8) & 0xFF] ^ c.t[9][(b >> 16) & 0xFF] ^ c.t[8][b >> 24] ^
            c.t[7][d & 0xFF] ^ c.t[6][(d >> 8) & 0xFF] ^ c.t[5][(d >> 16) & 0xFF] ^ c.t[4][d >> 24] ^
            c.t[3][e & 0xFF] ^ c.t[2][(e >> 8) & 0xFF] ^ c.t[1][(e >> 16) & 0xFF] ^ c.t[0][e >> 24];
    }
    for (; n > 0; --n, ++p) v = (v >> 8) ^ c.t[0][(v ^ *p) & 0xFF];
    return ~v;
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) { return crc32_update(0, bytes); }

std::uint32_t crc32(std::string_view bytes) {
    return crc32(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace qvu
