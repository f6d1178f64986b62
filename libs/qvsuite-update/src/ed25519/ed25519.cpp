#include "ed25519.h"

#include <cstring>
#include <vector>

#include "sha.h"

namespace qvu {

namespace {

__extension__ typedef unsigned __int128 u128;
constexpr std::uint64_t kMask51 = (std::uint64_t(1) << 51) - 1;

// ---- Field ----------------------------------------------------------------

// Brings every limb back under 2^51 plus a little, folding the carry out of
// the top limb back in times 19 (2^255 = 19 modulo p).
inline Fe carry(Fe a) {
    for (int round = 0; round < 2; ++round) {
        std::uint64_t c = 0;
        for (int i = 0; i < 5; ++i) {
            a.v[i] += c;
            c = a.v[i] >> 51;
            a.v[i] &= kMask51;
        }
        a.v[0] += 19 * c;
    }
    return a;
}

inline Fe fe_add(const Fe& a, const Fe& b) {
    Fe r;
    for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
    return r;
}

// a - b through a + 4p - b, so no limb goes below zero for inputs whose limbs
// stay under 2^53.
inline Fe fe_sub(const Fe& a, const Fe& b) {
    constexpr std::uint64_t k4p0 = 4 * ((std::uint64_t(1) << 51) - 19);
    constexpr std::uint64_t k4pi = 4 * ((std::uint64_t(1) << 51) - 1);
    Fe r;
    r.v[0] = a.v[0] + k4p0 - b.v[0];
    for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + k4pi - b.v[i];
    return carry(r);
}

inline Fe reduce_wide(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
    r1 += static_cast<std::uint64_t>(r0 >> 51);
    r2 += static_cast<std::uint64_t>(r1 >> 51);
    r3 += static_cast<std::uint64_t>(r2 >> 51);
    r4 += static_cast<std::uint64_t>(r3 >> 51);
    Fe out;
    out.v[0] = (static_cast<std::uint64_t>(r0) & kMask51) + 19 * static_cast<std::uint64_t>(r4 >> 51);
    out.v[1] = static_cast<std::uint64_t>(r1) & kMask51;
    out.v[2] = static_cast<std::uint64_t>(r2) & kMask51;
    out.v[3] = static_cast<std::uint64_t>(r3) & kMask51;
    out.v[4] = static_cast<std::uint64_t>(r4) & kMask51;
    out.v[1] += out.v[0] >> 51;
    out.v[0] &= kMask51;
    return out;
}

inline Fe fe_mul_inline(const Fe& a, const Fe& b) {
    const std::uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
    const std::uint64_t b0 = b.v[0], b1 = b.v[1], b2 = b.v[2], b3 = b.v[3], b4 = b.v[4];
    const std::uint64_t b1_19 = 19 * b1, b2_19 = 19 * b2, b3_19 = 19 * b3, b4_19 = 19 * b4;
    const u128 r0 = (u128)a0 * b0 + (u128)a1 * b4_19 + (u128)a2 * b3_19 + (u128)a3 * b2_19 + (u128)a4 * b1_19;
    const u128 r1 = (u128)a0 * b1 + (u128)a1 * b0 + (u128)a2 * b4_19 + (u128)a3 * b3_19 + (u128)a4 * b2_19;
    const u128 r2 = (u128)a0 * b2 + (u128)a1 * b1 + (u128)a2 * b0 + (u128)a3 * b4_19 + (u128)a4 * b3_19;
    const u128 r3 = (u128)a0 * b3 + (u128)a1 * b2 + (u128)a2 * b1 + (u128)a3 * b0 + (u128)a4 * b4_19;
    const u128 r4 = (u128)a0 * b4 + (u128)a1 * b3 + (u128)a2 * b2 + (u128)a3 * b1 + (u128)a4 * b0;
    return reduce_wide(r0, r1, r2, r3, r4);
}

inline Fe fe_sq(const Fe& a) {
    const std::uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
    const std::uint64_t d0 = 2 * a0, d1 = 2 * a1, d2 = 2 * a2;
    const std::uint64_t a3_19 = 19 * a3, a4_19 = 19 * a4;
    const u128 r0 = (u128)a0 * a0 + (u128)d1 * a4_19 + (u128)d2 * a3_19;
    const u128 r1 = (u128)d0 * a1 + (u128)d2 * a4_19 + (u128)a3 * a3_19;
    const u128 r2 = (u128)d0 * a2 + (u128)a1 * a1 + (u128)(2 * a3) * a4_19;
    const u128 r3 = (u128)d0 * a3 + (u128)d1 * a2 + (u128)a4 * a4_19;
    const u128 r4 = (u128)d0 * a4 + (u128)d1 * a3 + (u128)a2 * a2;
    return reduce_wide(r0, r1, r2, r3, r4);
}

inline Fe fe_sq_times(Fe a, int n) {
    for (int i = 0; i < n; ++i) a = fe_sq(a);
    return a;
}

Fe fe_small(std::uint64_t x) { return Fe{{x, 0, 0, 0, 0}}; }

// z^(2^250 - 1), the common trunk of the inversion and the square root; also
// hands back z^11, which both tails need.
Fe pow_2_250_minus_1(const Fe& z, Fe& z11) {
    const Fe z2 = fe_sq(z);
    const Fe z9 = fe_mul_inline(fe_sq_times(z2, 2), z);
    z11 = fe_mul_inline(z9, z2);
    const Fe z_5_0 = fe_mul_inline(fe_sq(z11), z9);  // 2^5 - 1
    const Fe z_10_0 = fe_mul_inline(fe_sq_times(z_5_0, 5), z_5_0);
    const Fe z_20_0 = fe_mul_inline(fe_sq_times(z_10_0, 10), z_10_0);
    const Fe z_40_0 = fe_mul_inline(fe_sq_times(z_20_0, 20), z_20_0);
    const Fe z_50_0 = fe_mul_inline(fe_sq_times(z_40_0, 10), z_10_0);
    const Fe z_100_0 = fe_mul_inline(fe_sq_times(z_50_0, 50), z_50_0);
    const Fe z_200_0 = fe_mul_inline(fe_sq_times(z_100_0, 100), z_100_0);
    return fe_mul_inline(fe_sq_times(z_200_0, 50), z_50_0);
}

// z^(p - 2) = 1/z.
Fe fe_invert(const Fe& z) {
    Fe z11;
    const Fe t = pow_2_250_minus_1(z, z11);
    return fe_mul_inline(fe_sq_times(t, 5), z11);
}

// z^((p - 5) / 8) = z^(2^252 - 3).
Fe fe_pow22523(const Fe& z) {
    Fe z11;
    const Fe t = pow_2_250_minus_1(z, z11);
    return fe_mul_inline(fe_sq_times(t, 2), z);
}

bool fe_is_zero(const Fe& a) {
    std::uint8_t b[32];
    fe_to_bytes(b, a);
    std::uint8_t acc = 0;
    for (std::uint8_t x : b) acc |= x;
    return acc == 0;
}

Fe fe_neg(const Fe& a) { return fe_sub(fe_small(0), a); }

// ---- Points -----------------------------------------------------------------

const EdPoint kNeutral = {fe_small(0), fe_small(1), fe_small(1), fe_small(0)};

// Doubling for a = -1 (the dedicated formula; same point as adding P to itself).
EdPoint point_double(const EdPoint& p) {
    const Fe a = fe_sq(p.X);
    const Fe b = fe_sq(p.Y);
    const Fe zz = fe_sq(p.Z);
    const Fe c = carry(fe_add(zz, zz));
    const Fe h = carry(fe_add(a, b));
    const Fe e = fe_sub(h, fe_sq(carry(fe_add(p.X, p.Y))));
    const Fe g = fe_sub(a, b);
    const Fe f = carry(fe_add(c, g));
    return EdPoint{fe_mul_inline(e, f), fe_mul_inline(g, h), fe_mul_inline(f, g), fe_mul_inline(e, h)};
}

// A point ready to be added many times: Y - X, Y + X, 2d*T, 2*Z.
struct CachedPoint {
    Fe y_minus_x, y_plus_x, t2d, z2;
};

CachedPoint to_cached(const EdPoint& p, const Fe& d2) {
    return CachedPoint{fe_sub(p.Y, p.X), carry(fe_add(p.Y, p.X)), fe_mul_inline(p.T, d2), carry(fe_add(p.Z, p.Z))};
}

EdPoint add_cached(const EdPoint& p, const CachedPoint& q) {
    const Fe a = fe_mul_inline(fe_sub(p.Y, p.X), q.y_minus_x);
    const Fe b = fe_mul_inline(carry(fe_add(p.Y, p.X)), q.y_plus_x);
    const Fe c = fe_mul_inline(p.T, q.t2d);
    const Fe d = fe_mul_inline(p.Z, q.z2);
    const Fe e = fe_sub(b, a);
    const Fe f = fe_sub(d, c);
    const Fe g = carry(fe_add(d, c));
    const Fe h = carry(fe_add(b, a));
    return EdPoint{fe_mul_inline(e, f), fe_mul_inline(g, h), fe_mul_inline(f, g), fe_mul_inline(e, h)};
}

bool same_point(const EdPoint& p, const EdPoint& q) {
    // The encoding (y and the parity of x) names a point uniquely, so equal
    // encodings are equal affine points: compare X/Z and Y/Z crosswise.
    return fe_equal(fe_mul_inline(p.X, q.Z), fe_mul_inline(q.X, p.Z)) &&
           fe_equal(fe_mul_inline(p.Y, q.Z), fe_mul_inline(q.Y, p.Z));
}

// ---- Scalars ----------------------------------------------------------------

// L = 2^252 + 27742317777372353535851937790883648493, little-endian words.
constexpr std::uint64_t kL[4] = {0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL, 0, 0x1000000000000000ULL};

void load_words(std::uint64_t out[], const std::uint8_t* bytes, int words) {
    for (int i = 0; i < words; ++i) {
        std::uint64_t w = 0;
        for (int j = 7; j >= 0; --j) w = (w << 8) | bytes[8 * i + j];
        out[i] = w;
    }
}

bool less_than_l(const std::uint64_t s[4]) {
    for (int i = 3; i >= 0; --i) {
        if (s[i] != kL[i]) return s[i] < kL[i];
    }
    return false;
}

// h modulo L, one bit at a time from the top: r = 2r + bit, minus L once r
// reaches it. r stays below 2L < 2^254, so four words never overflow.
void reduce_mod_l(const std::uint8_t h[64], std::uint64_t r[4]) {
    std::uint64_t words[8];
    load_words(words, h, 8);
    r[0] = r[1] = r[2] = r[3] = 0;
    for (int bit = 511; bit >= 0; --bit) {
        r[3] = (r[3] << 1) | (r[2] >> 63);
        r[2] = (r[2] << 1) | (r[1] >> 63);
        r[1] = (r[1] << 1) | (r[0] >> 63);
        r[0] = (r[0] << 1) | ((words[bit / 64] >> (bit % 64)) & 1);
        if (!less_than_l(r)) {
            std::uint64_t borrow = 0;
            for (int i = 0; i < 4; ++i) {
                const u128 diff = (u128)r[i] - kL[i] - borrow;
                r[i] = static_cast<std::uint64_t>(diff);
                borrow = static_cast<std::uint64_t>(diff >> 64) & 1;
            }
        }
    }
}

inline int scalar_bit(const std::uint64_t s[4], int i) { return static_cast<int>((s[i / 64] >> (i % 64)) & 1); }

// The base point's doublings 2^i B, ready for addition: [S]B then needs
// additions only.
struct BaseTable {
    CachedPoint pow2[256];
};

const BaseTable& base_table() {
    static const BaseTable table = [] {
        const Ed25519Constants& k = ed25519_constants();
        BaseTable t;
        EdPoint p = k.base;
        for (int i = 0; i < 256; ++i) {
            t.pow2[i] = to_cached(p, k.d2);
            p = point_double(p);
        }
        return t;
    }();
    return table;
}

}  // namespace

// ---- Public arithmetic ------------------------------------------------------

Fe fe_mul(const Fe& a, const Fe& b) { return fe_mul_inline(a, b); }

Fe fe_from_bytes(const std::uint8_t bytes[32]) {
    std::uint64_t w[4];
    load_words(w, bytes, 4);
    w[3] &= 0x7FFFFFFFFFFFFFFFULL;
    Fe r;
    r.v[0] = w[0] & kMask51;
    r.v[1] = ((w[0] >> 51) | (w[1] << 13)) & kMask51;
    r.v[2] = ((w[1] >> 38) | (w[2] << 26)) & kMask51;
    r.v[3] = ((w[2] >> 25) | (w[3] << 39)) & kMask51;
    r.v[4] = (w[3] >> 12) & kMask51;
    return r;
}

void fe_to_bytes(std::uint8_t out[32], const Fe& a) {
    Fe t = carry(a);
    // Now t < 2^255 + a little < 2p: subtract p once when t >= p, found by
    // checking whether t + 19 reaches 2^255.
    std::uint64_t q = (t.v[0] + 19) >> 51;
    for (int i = 1; i < 5; ++i) q = (t.v[i] + q) >> 51;
    t.v[0] += 19 * q;
    std::uint64_t c = 0;
    for (int i = 0; i < 5; ++i) {
        t.v[i] += c;
        c = t.v[i] >> 51;
        t.v[i] &= kMask51;
    }
    const std::uint64_t w0 = t.v[0] | (t.v[1] << 51);
    const std::uint64_t w1 = (t.v[1] >> 13) | (t.v[2] << 38);
    const std::uint64_t w2 = (t.v[2] >> 26) | (t.v[3] << 25);
    const std::uint64_t w3 = (t.v[3] >> 39) | (t.v[4] << 12);
    const std::uint64_t w[4] = {w0, w1, w2, w3};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<std::uint8_t>(w[i] >> (8 * j));
    }
}

bool fe_equal(const Fe& a, const Fe& b) {
    std::uint8_t x[32], y[32];
    fe_to_bytes(x, a);
    fe_to_bytes(y, b);
    return std::memcmp(x, y, 32) == 0;
}

namespace {

// x from y and the sign bit, with the constants passed in (the constants'
// own base point is made with it). x^2 = u / v with u = y^2 - 1 and
// v = d y^2 + 1; the candidate root (u/v)^((p+3)/8) is formed as
// u v^3 (u v^7)^((p-5)/8), one power instead of an inversion and a power.
std::optional<Fe> recover_x(const Fe& d, const Fe& sqrt_m1, const Fe& y, int sign) {
    const Fe yy = fe_sq(y);
    const Fe u = fe_sub(yy, fe_small(1));
    const Fe v = carry(fe_add(fe_mul_inline(d, yy), fe_small(1)));
    if (fe_is_zero(u)) {
        if (sign) return std::nullopt;
        return fe_small(0);
    }
    const Fe v3 = fe_mul_inline(fe_sq(v), v);
    const Fe v7 = fe_mul_inline(fe_sq(v3), v);
    Fe x = fe_mul_inline(fe_mul_inline(u, v3), fe_pow22523(fe_mul_inline(u, v7)));
    // x^2 = u/v reads v x^2 = u; when v x^2 = -u instead, x sqrt(-1) is the root.
    const Fe vxx = fe_mul_inline(v, fe_sq(x));
    if (!fe_equal(vxx, u)) {
        if (!fe_equal(vxx, fe_neg(u))) return std::nullopt;
        x = fe_mul_inline(x, sqrt_m1);
    }
    std::uint8_t xb[32];
    fe_to_bytes(xb, x);
    if ((xb[0] & 1) != sign) x = fe_neg(x);
    return x;
}

}  // namespace

const Ed25519Constants& ed25519_constants() {
    static const Ed25519Constants k = [] {
        Ed25519Constants c{};
        c.d = fe_mul(fe_neg(fe_small(121665)), fe_invert(fe_small(121666)));
        c.d2 = carry(fe_add(c.d, c.d));
        // sqrt(-1) = 2^((p-1)/4) = 2^(2^253 - 5) = 2^(2^253) / 32.
        c.sqrt_m1 = fe_mul(fe_sq_times(fe_small(2), 253), fe_invert(fe_small(32)));
        // B: y = 4/5 with the even x.
        const Fe y = fe_mul(fe_small(4), fe_invert(fe_small(5)));
        const Fe x = *recover_x(c.d, c.sqrt_m1, y, 0);
        c.base = EdPoint{x, y, fe_small(1), fe_mul(x, y)};
        return c;
    }();
    return k;
}

std::optional<Fe> ed25519_recover_x(const Fe& y, int sign) {
    const Ed25519Constants& k = ed25519_constants();
    return recover_x(k.d, k.sqrt_m1, y, sign);
}

std::optional<EdPoint> ed25519_point_decompress(const std::uint8_t bytes[32]) {
    const Fe y = fe_from_bytes(bytes);
    // y >= p: the canonical encoding of y differs from the bytes given.
    std::uint8_t canon[32];
    fe_to_bytes(canon, y);
    canon[31] |= bytes[31] & 0x80;
    if (std::memcmp(canon, bytes, 32) != 0) return std::nullopt;
    std::optional<Fe> x = ed25519_recover_x(y, bytes[31] >> 7);
    if (!x) return std::nullopt;
    return EdPoint{*x, y, fe_small(1), fe_mul_inline(*x, y)};
}

EdPoint ed25519_point_add(const EdPoint& p, const EdPoint& q) {
    return add_cached(p, to_cached(q, ed25519_constants().d2));
}

std::array<std::uint8_t, 32> ed25519_point_encode(const EdPoint& p) {
    const Fe zi = fe_invert(p.Z);
    std::uint8_t xb[32];
    fe_to_bytes(xb, fe_mul_inline(p.X, zi));
    std::array<std::uint8_t, 32> out{};
    fe_to_bytes(out.data(), fe_mul_inline(p.Y, zi));
    out[31] |= static_cast<std::uint8_t>((xb[0] & 1) << 7);
    return out;
}

bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
    if (signature.size() != 64) return false;
    const std::uint8_t* r_bytes = signature.data();
    const std::uint8_t* s_bytes = signature.data() + 32;
    const std::optional<EdPoint> a = ed25519_point_decompress(public_key.data());
    if (!a) return false;
    const std::optional<EdPoint> r = ed25519_point_decompress(r_bytes);
    if (!r) return false;
    std::uint64_t s[4];
    load_words(s, s_bytes, 4);
    if (!less_than_l(s)) return false;

    // k = SHA-512(R || A || M) mod L, over the bytes exactly as given.
    std::vector<std::uint8_t> hashed(64 + message.size());
    std::memcpy(hashed.data(), r_bytes, 32);
    std::memcpy(hashed.data() + 32, public_key.data(), 32);
    if (!message.empty()) std::memcpy(hashed.data() + 64, message.data(), message.size());
    const std::array<std::uint8_t, 64> h = sha512(ByteSpan(hashed));
    std::uint64_t k[4];
    reduce_mod_l(h.data(), k);

    const Ed25519Constants& c = ed25519_constants();
    const BaseTable& table = base_table();
    EdPoint left = kNeutral;
    for (int i = 0; i < 256; ++i) {
        if (scalar_bit(s, i)) left = add_cached(left, table.pow2[i]);
    }
    // [k]A from the lowest bit: add the running power of A where the bit is set.
    EdPoint acc = kNeutral;
    EdPoint p = *a;
    for (int i = 0; i < 256; ++i) {
        if (scalar_bit(k, i)) acc = add_cached(acc, to_cached(p, c.d2));
        p = point_double(p);
    }
    const EdPoint right = add_cached(acc, to_cached(*r, c.d2));
    return same_point(left, right);
}

bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::string_view message,
                    std::string_view signature) {
    return ed25519_verify(public_key, as_bytes(message), as_bytes(signature));
}

}  // namespace qvu
