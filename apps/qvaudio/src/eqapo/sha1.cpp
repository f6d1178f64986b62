/*
 * Computes SHA-1 incrementally: input of any length is cut into 64-byte blocks, each mixed into
 * five 32-bit state words. Bytes short of a block wait in the buffer for the next update, and
 * finish pads them through that same path before reading out the state. An object therefore serves
 * one message, while the free function wraps the whole sequence for a single string.
 */
#include "sha1.h"

#include <cstring>

namespace qva {

namespace {

// n must be 1 to 31; 0 would shift a 32-bit value by 32, which is undefined.
constexpr std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

Sha1::Sha1() : h_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

void Sha1::block(const std::uint8_t* p) {
    // The message schedule lives in a ring of 16 words, extended as the
    // rounds go (cheaper than expanding all 80 words up front).
    std::uint32_t w[16];
    // Words are assembled big-endian byte by byte, independent of the machine's byte order and of
    // the alignment of p.
    for (int i = 0; i < 16; ++i) {
        w[i] = (std::uint32_t(p[4 * i]) << 24) | (std::uint32_t(p[4 * i + 1]) << 16) |
               (std::uint32_t(p[4 * i + 2]) << 8) | std::uint32_t(p[4 * i + 3]);
    }
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    // Modulo 16, the offsets 13, 8, 2 and 0 reach the words 3, 8, 14 and 16 rounds back. Each call
    // overwrites the oldest word, so i must rise by one from 16 without gaps.
    auto next = [&w](int i) {
        const std::uint32_t v = rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
        w[i & 15] = v;
        return v;
    };
    auto round = [&](std::uint32_t f, std::uint32_t k, std::uint32_t wi) {
        const std::uint32_t t = rotl(a, 5) + f + e + k + wi;
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    };
    // One loop per round function keeps the rounds free of branches.
    for (int i = 0; i < 16; ++i) round(d ^ (b & (c ^ d)), 0x5A827999u, w[i]);
    for (int i = 16; i < 20; ++i) round(d ^ (b & (c ^ d)), 0x5A827999u, next(i));
    for (int i = 20; i < 40; ++i) round(b ^ c ^ d, 0x6ED9EBA1u, next(i));
    // Majority function: a result bit is set when at least two of b, c and d have it set.
    for (int i = 40; i < 60; ++i) round((b & c) | (d & (b | c)), 0x8F1BBCDCu, next(i));
    for (int i = 60; i < 80; ++i) round(b ^ c ^ d, 0xCA62C1D6u, next(i));
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
}

void Sha1::update(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    total_ += n;
    if (buf_len_ > 0) {
        std::size_t take = std::min(n, buf_.size() - buf_len_);
        std::memcpy(buf_.data() + buf_len_, p, take);
        buf_len_ += take;
        p += take;
        n -= take;
        // Still short of a block: returning here keeps the tail code below from resetting the fill
        // count.
        if (buf_len_ < buf_.size()) return;
        block(buf_.data());
        buf_len_ = 0;
    }
    // Whole blocks are hashed straight from the input without passing through the buffer.
    for (; n >= 64; p += 64, n -= 64) block(p);
    if (n > 0) std::memcpy(buf_.data(), p, n);
    buf_len_ = n;
}

void Sha1::update(std::string_view bytes) {
    update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::array<std::uint8_t, 20> Sha1::finish() {
    // The length must be taken before padding, since update also adds the padding bytes to total_.
    const std::uint64_t bits = total_ * 8;
    std::uint8_t pad[72] = {0x80};
    // Leaves 8 bytes for the length at the end of a block. With 3 bytes buffered, 53 of padding
    // make 56; with 60 buffered, 60 of padding run into a second block, 128 bytes in all.
    std::size_t pad_len = (buf_len_ < 56) ? 56 - buf_len_ : 120 - buf_len_;
    for (int i = 0; i < 8; ++i) pad[pad_len + i] = std::uint8_t(bits >> (56 - 8 * i));
    update(std::span<const std::uint8_t>(pad, pad_len + 8));
    std::array<std::uint8_t, 20> out{};
    for (int i = 0; i < 5; ++i) {
        out[4 * i] = std::uint8_t(h_[i] >> 24);
        out[4 * i + 1] = std::uint8_t(h_[i] >> 16);
        out[4 * i + 2] = std::uint8_t(h_[i] >> 8);
        out[4 * i + 3] = std::uint8_t(h_[i]);
    }
    return out;
}

std::array<std::uint8_t, 20> sha1(std::string_view bytes) {
    Sha1 s;
    s.update(bytes);
    return s.finish();
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace qva
