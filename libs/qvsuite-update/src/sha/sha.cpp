/*
 * Computes SHA-1, SHA-256 and SHA-512 digests and turns bytes into hexadecimal text. The streaming
 * hashes keep chaining words, a partial block and a byte count in a caller-owned state: a new
 * function sets it up, updates pass through feed_blocks, and finish pads through that same path
 * before writing the words out big-endian. SHA-512 takes its whole input in one call and pads in a
 * local buffer. SHA-256 blocks go either to the x86 SHA instructions or to the portable template
 * that SHA-512 also uses, chosen by a flag set at start-up.
 */
#include "sha.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#include <immintrin.h>
#define QVU_SHA_X86 1
#endif

namespace qvu {

namespace {

// The count must stay between 1 and 31 (63 for the 64-bit form): with 0 the opposite shift would
// be by the full word width, which C++ leaves undefined.
constexpr std::uint32_t rotr32(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
constexpr std::uint32_t rotl32(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
constexpr std::uint64_t rotr64(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Building the word from single bytes works at any alignment and on either byte order: 01 02 03 04
// gives 0x01020304. The casts come before the shifts so that a first byte of 0x80 or more does not
// shift into the sign bit of an int.
inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline std::uint64_t load_be64(const std::uint8_t* p) {
    return (std::uint64_t(load_be32(p)) << 32) | load_be32(p + 4);
}
inline void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}
inline void store_be64(std::uint8_t* p, std::uint64_t v) {
    store_be32(p, std::uint32_t(v >> 32));
    store_be32(p + 4, std::uint32_t(v));
}

// The block buffering shared by the streaming hashes: top up the pending
// block, compress whole blocks straight from the input, keep the rest.
template <class State, class Compress>
void feed_blocks(State& s, ByteSpan bytes, Compress compress) {
    // Between calls pending_len stays below 64. With 60 bytes pending and 100 arriving, 4 complete
    // the pending block, 64 are compressed from the input directly and 32 are left pending.
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    s.total += n;
    if (s.pending_len > 0) {
        const std::size_t take = std::min(n, 64 - s.pending_len);
        std::memcpy(s.pending.data() + s.pending_len, p, take);
        s.pending_len += take;
        p += take;
        n -= take;
        // The input is used up here. Going on would set pending_len to n, now 0, and lose the
        // bytes gathered so far.
        if (s.pending_len < 64) return;
        compress(s.h.data(), s.pending.data(), 1);
        s.pending_len = 0;
    }
    if (n >= 64) {
        compress(s.h.data(), p, n / 64);
        p += n / 64 * 64;
        n %= 64;
    }
    if (n > 0) std::memcpy(s.pending.data(), p, n);
    s.pending_len = n;
}

// The closing padding of SHA-1 and SHA-256: 0x80, zeros up to 56 modulo 64,
// the bit length big-endian.
template <class State, class Compress>
void finish_blocks(State& s, Compress compress) {
    // Taken before the padding is fed, because feed_blocks adds the padding to total as well.
    const std::uint64_t bits = s.total * 8;
    // 72 bytes is the longest case: with 56 bytes pending, 64 bytes of padding and 8 of length.
    std::uint8_t pad[72] = {0x80};
    // Padding and length end exactly on a block boundary. With 3 bytes pending, 53 + 8 fill one
    // block; with 60 pending, 60 + 8 run to the end of a second one, since the length no longer
    // fits in the first.
    const std::size_t pad_len = s.pending_len < 56 ? 56 - s.pending_len : 120 - s.pending_len;
    store_be64(pad + pad_len, bits);
    feed_blocks(s, ByteSpan(pad, pad_len + 8), compress);
}

constexpr std::uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The upper halves of the first 64 entries equal kSha256K, which helps when checking either table.
constexpr std::uint64_t kSha512K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

#ifdef QVU_SHA_X86
// All three features are required because sha256_compress_x86 is compiled for all three, and
// running it without one of them would stop the program with an illegal instruction.
bool cpu_has_sha() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // Read before the next query, which overwrites c.
    const bool ssse3 = (c >> 9) & 1, sse41 = (c >> 19) & 1;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && ((b >> 29) & 1);
}

// SHA-256 with the SHA extensions. The state lives in two registers in the
// order the round instruction wants (ABEF and CDGH); the schedule words of
// four rounds travel together in one register.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256_compress_x86(std::uint32_t h[8], const std::uint8_t* data,
                                                                      std::size_t blocks) {
    // Reverses the bytes inside each 32-bit lane, since the message words are big-endian and the
    // lanes little-endian.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
    // Lanes from low to high: a b c d becomes b a d c, and e f g h becomes h g f e. Joining the
    // halves then gives f e b a in state0 and h g d c in state1.
    tmp = _mm_shuffle_epi32(tmp, 0xB1);
    state1 = _mm_shuffle_epi32(state1, 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);
    for (; blocks > 0; --blocks, data += 64) {
        // Kept because the state from before the block is added back after its 64 rounds.
        const __m128i abef = state0, cdgh = state1;
        __m128i w[4];
        for (int g = 0; g < 16; ++g) {
            // The four registers form a ring of the last 16 schedule words. From g = 4 on, cur
            // still holds the oldest four, W[t-16] to W[t-13], until it is overwritten.
            __m128i& cur = w[g & 3];
            if (g < 4) {
                cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byte_swap);
            } else {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four at a time.
                __m128i x = _mm_sha256msg1_epu32(cur, w[(g + 1) & 3]);
                // Joins the two newest groups and drops the lowest word, which leaves W[t-7] to
                // W[t-4].
                x = _mm_add_epi32(x, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
                // This must come last: the upper two new words depend on the lower two, which the
                // instruction works out itself from the finished sum.
                cur = _mm_sha256msg2_epu32(x, w[(g + 3) & 3]);
            }
            __m128i msg = _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * g)));
            // Each instruction does two rounds with the low two lanes of msg and returns the new
            // ABEF; the old ABEF serves as the next CDGH. So the registers swap roles here and
            // swap back in the second call.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            // Brings the upper two sums down for the second pair of rounds.
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }
    // Undoes the opening shuffle, so h is again stored as a to h in plain order.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), state1);
}

// Set during start-up. A hash run earlier, from another static initialiser, would see false and
// take the portable path, with the same digest.
const bool kHasSha = cpu_has_sha();
#else
constexpr bool kHasSha = false;
#endif

void sha1_compress(std::uint32_t h[5], const std::uint8_t* data, std::size_t blocks) {
    for (; blocks > 0; --blocks, data += 64) {
        // The schedule lives in a ring of 16 words, extended as the rounds go.
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = load_be32(data + 4 * i);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        // Since indexes wrap at 16, i + 13 means W[i-3], i + 8 W[i-8] and i + 2 W[i-14]; the
        // oldest word, W[i-16], is replaced. Calls must therefore run once per round in rising
        // order.
        auto next = [&w](int i) {
            const std::uint32_t v = rotl32(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
            w[i & 15] = v;
            return v;
        };
        // The caller works out f from b, c and d before the call, so it sees the words as they
        // were before this round moves them.
        auto round = [&](std::uint32_t f, std::uint32_t k, std::uint32_t wi) {
            const std::uint32_t t = rotl32(a, 5) + f + e + k + wi;
            e = d;
            d = c;
            c = rotl32(b, 30);
            b = a;
            a = t;
        };
        // This form picks the bit of c where b is 1 and the bit of d where b is 0.
        for (int i = 0; i < 16; ++i) round(d ^ (b & (c ^ d)), 0x5A827999u, w[i]);
        // Same function and constant as before; only the source of the word changes, as the
        // block's own 16 words are used up.
        for (int i = 16; i < 20; ++i) round(d ^ (b & (c ^ d)), 0x5A827999u, next(i));
        for (int i = 20; i < 40; ++i) round(b ^ c ^ d, 0x6ED9EBA1u, next(i));
        // Majority: each result bit is the value that at least two of b, c and d share.
        for (int i = 40; i < 60; ++i) round((b & c) | (d & (b | c)), 0x8F1BBCDCu, next(i));
        for (int i = 60; i < 80; ++i) round(b ^ c ^ d, 0xCA62C1D6u, next(i));
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}

// The SHA-2 compression, written once for both word sizes: the traits give
// the word type, the number of rounds, the constants and the rotation counts.
struct Sha256Traits {
    using Word = std::uint32_t;
    static constexpr int kRounds = 64;
    static constexpr const Word* k = kSha256K;
    static Word load(const std::uint8_t* p) { return load_be32(p); }
    static Word rotr(Word x, int n) { return rotr32(x, n); }
    static Word big_sigma0(Word a) { return rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22); }
    static Word big_sigma1(Word e) { return rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25); }
    // The last term is a plain shift, not a rotation, unlike in the big sigmas.
    static Word small_sigma0(Word w) { return rotr(w, 7) ^ rotr(w, 18) ^ (w >> 3); }
    static Word small_sigma1(Word w) { return rotr(w, 17) ^ rotr(w, 19) ^ (w >> 10); }
};

struct Sha512Traits {
    using Word = std::uint64_t;
    static constexpr int kRounds = 80;
    static constexpr const Word* k = kSha512K;
    static Word load(const std::uint8_t* p) { return load_be64(p); }
    static Word rotr(Word x, int n) { return rotr64(x, n); }
    static Word big_sigma0(Word a) { return rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39); }
    static Word big_sigma1(Word e) { return rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41); }
    static Word small_sigma0(Word w) { return rotr(w, 1) ^ rotr(w, 8) ^ (w >> 7); }
    static Word small_sigma1(Word w) { return rotr(w, 19) ^ rotr(w, 61) ^ (w >> 6); }
};

// With zero blocks h is left as it is and data is not read, which sha512 relies on for inputs
// under 128 bytes.
template <class T>
void sha2_compress(typename T::Word h[8], const std::uint8_t* data, std::size_t blocks) {
    using Word = typename T::Word;
    constexpr std::size_t kBlock = 16 * sizeof(Word);
    for (; blocks > 0; --blocks, data += kBlock) {
        // Holds the whole schedule instead of a ring: 256 bytes of stack for SHA-256, 640 for
        // SHA-512.
        Word w[T::kRounds];
        for (int i = 0; i < 16; ++i) w[i] = T::load(data + sizeof(Word) * i);
        for (int i = 16; i < T::kRounds; ++i)
            w[i] = w[i - 16] + T::small_sigma0(w[i - 15]) + w[i - 7] + T::small_sigma1(w[i - 2]);
        Word s[8];
        std::copy(h, h + 8, s);
        for (int i = 0; i < T::kRounds; ++i) {
            // Both sums must be formed from the old words, before the moves below change them.
            const Word t1 = s[7] + T::big_sigma1(s[4]) + (s[6] ^ (s[4] & (s[5] ^ s[6]))) + T::k[i] + w[i];
            const Word t2 = T::big_sigma0(s[0]) + ((s[0] & s[1]) | (s[2] & (s[0] | s[1])));
            // Rotate the eight working words by one place.
            s[7] = s[6];
            s[6] = s[5];
            s[5] = s[4];
            // The moves run from the highest index down, so s[3] is read here before it is
            // overwritten.
            s[4] = s[3] + t1;
            s[3] = s[2];
            s[2] = s[1];
            s[1] = s[0];
            s[0] = t1 + t2;
        }
        for (int i = 0; i < 8; ++i) h[i] += s[i];
    }
}

// N is given by the caller and the word type is deduced: 5 words of 32 bits give 20 bytes, 8 words
// of 64 bits give 64.
template <std::size_t N, class Word>
std::array<std::uint8_t, N * sizeof(Word)> big_endian_words(const Word* h) {
    std::array<std::uint8_t, N * sizeof(Word)> out{};
    for (std::size_t i = 0; i < N; ++i) {
        if constexpr (sizeof(Word) == 8) store_be64(out.data() + 8 * i, h[i]);
        else store_be32(out.data() + 4 * i, h[i]);
    }
    return out;
}

}  // namespace

void sha256_compress_portable(std::uint32_t h[8], const std::uint8_t* data, std::size_t blocks) {
    sha2_compress<Sha256Traits>(h, data, blocks);
}

bool sha256_hardware() { return kHasSha; }

void sha256_compress(std::uint32_t h[8], const std::uint8_t* data, std::size_t blocks) {
#ifdef QVU_SHA_X86
    if (kHasSha) {
        sha256_compress_x86(h, data, blocks);
        return;
    }
#endif
    sha256_compress_portable(h, data, blocks);
}

Sha256 sha256_new() {
    // pending stays uninitialised; that does no harm, because a block is compressed from it only
    // after all 64 bytes were written.
    Sha256 s;
    s.h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    return s;
}

void sha256_update(Sha256& state, ByteSpan bytes) { feed_blocks(state, bytes, sha256_compress); }

std::array<std::uint8_t, 32> sha256_finish(Sha256& state) {
    // Afterwards total includes the padding and h holds the digest words, so another message needs
    // a state from sha256_new.
    finish_blocks(state, sha256_compress);
    return big_endian_words<8>(state.h.data());
}

std::array<std::uint8_t, 32> sha256(ByteSpan bytes) {
    Sha256 s = sha256_new();
    sha256_update(s, bytes);
    return sha256_finish(s);
}

std::array<std::uint8_t, 64> sha512(ByteSpan bytes) {
    std::uint64_t h[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                          0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
    // For 300 bytes, 256 are compressed in place and 44 go to the tail.
    const std::size_t whole = bytes.size() / 128 * 128;
    sha2_compress<Sha512Traits>(h, bytes.data(), whole / 128);
    // The tail and its padding: 0x80, zeros up to 112 modulo 128, then the
    // 128-bit bit length (its upper half is zero for any size_t length).
    const std::size_t rest = bytes.size() - whole;
    std::uint8_t tail[256] = {};
    // Empty input may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (rest > 0) std::memcpy(tail, bytes.data() + whole, rest);
    tail[rest] = 0x80;
    // The marker byte and the 16 length bytes need 17 places: 111 remaining bytes just fit in one
    // block, 112 need two.
    const std::size_t tail_len = rest < 112 ? 128 : 256;
    const std::uint64_t n = bytes.size();
    // The bit count is n times 8; this half takes the three top bits that the shift by 3 below
    // pushes out.
    store_be64(tail + tail_len - 16, n >> 61);
    store_be64(tail + tail_len - 8, n << 3);
    sha2_compress<Sha512Traits>(h, tail, tail_len / 128);
    return big_endian_words<8>(h);
}

Sha1 sha1_new() {
    Sha1 s;
    s.h = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    return s;
}

void sha1_update(Sha1& state, ByteSpan bytes) { feed_blocks(state, bytes, sha1_compress); }

std::array<std::uint8_t, 20> sha1_finish(Sha1& state) {
    // SHA-1 shares SHA-256's block size and padding, so only the compression function and the
    // number of output words differ.
    finish_blocks(state, sha1_compress);
    return big_endian_words<5>(state.h.data());
}

std::array<std::uint8_t, 20> sha1(ByteSpan bytes) {
    Sha1 s = sha1_new();
    sha1_update(s, bytes);
    return sha1_finish(s);
}

std::string hex_lower(ByteSpan bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // Two digits are written even for small values, so 0x05 gives "05" and the text is twice
        // as long as the input.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace qvu
