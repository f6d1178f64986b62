// Four float or int32 lanes, one per detection band. SSE2 where the build
// has it, plain loops elsewhere; each operation is the same IEEE operation
// as its scalar form, so both give bit-identical results.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(__x86_64__)
#include <emmintrin.h>
#define QVDYN_SSE2 1
#endif

namespace qvdyn::simd {

#if defined(QVDYN_SSE2)
struct F4 {
    __m128 v;
};
struct I4 {
    __m128i v;
};
struct Mask {
    __m128 v; // all ones where true
};

inline F4 load(const float* p) { return {_mm_loadu_ps(p)}; }
// From a 16-byte aligned address: the load folds into the arithmetic.
inline F4 load_aligned(const float* p) { return {_mm_load_ps(p)}; }
inline void store(float* p, F4 a) { _mm_storeu_ps(p, a.v); }
inline I4 load(const std::int32_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
inline void store(std::int32_t* p, I4 a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v); }
inline F4 splat(float x) { return {_mm_set1_ps(x)}; }
inline I4 splat_i(std::int32_t x) { return {_mm_set1_epi32(x)}; }
inline F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline F4 operator/(F4 a, F4 b) { return {_mm_div_ps(a.v, b.v)}; }
inline F4 neg(F4 a) { return {_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))}; }
inline F4 abs(F4 a) { return {_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)}; }
inline Mask gt(F4 a, F4 b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
inline Mask lt(F4 a, F4 b) { return {_mm_cmplt_ps(a.v, b.v)}; }
inline Mask gt(I4 a, I4 b) { return {_mm_castsi128_ps(_mm_cmpgt_epi32(a.v, b.v))}; }
inline Mask lt(I4 a, I4 b) { return {_mm_castsi128_ps(_mm_cmplt_epi32(a.v, b.v))}; }
inline Mask ge(F4 a, F4 b) { return {_mm_cmpge_ps(a.v, b.v)}; }
inline Mask le(F4 a, F4 b) { return {_mm_cmple_ps(a.v, b.v)}; }
inline bool all_of(Mask m) { return _mm_movemask_ps(m.v) == 0xF; }
inline Mask operator&(Mask a, Mask b) { return {_mm_and_ps(a.v, b.v)}; }
inline Mask operator|(Mask a, Mask b) { return {_mm_or_ps(a.v, b.v)}; }
inline F4 select(Mask m, F4 a, F4 b) { return {_mm_or_ps(_mm_and_ps(m.v, a.v), _mm_andnot_ps(m.v, b.v))}; }
inline I4 select(Mask m, I4 a, I4 b) {
    const __m128i mi = _mm_castps_si128(m.v);
    return {_mm_or_si128(_mm_and_si128(mi, a.v), _mm_andnot_si128(mi, b.v))};
}
inline I4 operator+(I4 a, I4 b) { return {_mm_add_epi32(a.v, b.v)}; }
inline I4 operator-(I4 a, I4 b) { return {_mm_sub_epi32(a.v, b.v)}; }
inline I4 operator&(I4 a, I4 b) { return {_mm_and_si128(a.v, b.v)}; }
inline I4 shift_right(I4 a, int n) { return {_mm_srai_epi32(a.v, n)}; } // arithmetic
inline I4 bits_of(F4 a) { return {_mm_castps_si128(a.v)}; }
inline F4 float_of_bits(I4 a) { return {_mm_castsi128_ps(a.v)}; }
inline F4 to_float(I4 a) { return {_mm_cvtepi32_ps(a.v)}; }
#else
struct F4 {
    float v[4];
};
struct I4 {
    std::int32_t v[4];
};
struct Mask {
    bool v[4];
};
#define QVDYN_LANES(expr)                                                                                              \
    for (int k = 0; k < 4; ++k) r.v[k] = (expr)
inline F4 load(const float* p) {
    F4 r;
    QVDYN_LANES(p[k]);
    return r;
}
inline F4 load_aligned(const float* p) { return load(p); }
inline void store(float* p, F4 a) {
    for (int k = 0; k < 4; ++k) p[k] = a.v[k];
}
inline I4 load(const std::int32_t* p) {
    I4 r;
    QVDYN_LANES(p[k]);
    return r;
}
inline void store(std::int32_t* p, I4 a) {
    for (int k = 0; k < 4; ++k) p[k] = a.v[k];
}
inline F4 splat(float x) {
    F4 r;
    QVDYN_LANES(x);
    return r;
}
inline I4 splat_i(std::int32_t x) {
    I4 r;
    QVDYN_LANES(x);
    return r;
}
inline F4 operator+(F4 a, F4 b) {
    F4 r;
    QVDYN_LANES(a.v[k] + b.v[k]);
    return r;
}
inline F4 operator-(F4 a, F4 b) {
    F4 r;
    QVDYN_LANES(a.v[k] - b.v[k]);
    return r;
}
inline F4 operator*(F4 a, F4 b) {
    F4 r;
    QVDYN_LANES(a.v[k] * b.v[k]);
    return r;
}
inline F4 operator/(F4 a, F4 b) {
    F4 r;
    QVDYN_LANES(a.v[k] / b.v[k]);
    return r;
}
inline F4 neg(F4 a) {
    F4 r;
    QVDYN_LANES(-a.v[k]);
    return r;
}
inline F4 abs(F4 a) {
    F4 r;
    QVDYN_LANES(std::fabs(a.v[k]));
    return r;
}
inline Mask gt(F4 a, F4 b) {
    Mask r;
    QVDYN_LANES(a.v[k] > b.v[k]);
    return r;
}
inline Mask lt(F4 a, F4 b) {
    Mask r;
    QVDYN_LANES(a.v[k] < b.v[k]);
    return r;
}
inline Mask gt(I4 a, I4 b) {
    Mask r;
    QVDYN_LANES(a.v[k] > b.v[k]);
    return r;
}
inline Mask lt(I4 a, I4 b) {
    Mask r;
    QVDYN_LANES(a.v[k] < b.v[k]);
    return r;
}
inline Mask ge(F4 a, F4 b) {
    Mask r;
    QVDYN_LANES(a.v[k] >= b.v[k]);
    return r;
}
inline Mask le(F4 a, F4 b) {
    Mask r;
    QVDYN_LANES(a.v[k] <= b.v[k]);
    return r;
}
inline bool all_of(Mask m) { return m.v[0] && m.v[1] && m.v[2] && m.v[3]; }
inline Mask operator&(Mask a, Mask b) {
    Mask r;
    QVDYN_LANES(a.v[k] && b.v[k]);
    return r;
}
inline Mask operator|(Mask a, Mask b) {
    Mask r;
    QVDYN_LANES(a.v[k] || b.v[k]);
    return r;
}
inline F4 select(Mask m, F4 a, F4 b) {
    F4 r;
    QVDYN_LANES(m.v[k] ? a.v[k] : b.v[k]);
    return r;
}
inline I4 select(Mask m, I4 a, I4 b) {
    I4 r;
    QVDYN_LANES(m.v[k] ? a.v[k] : b.v[k]);
    return r;
}
inline I4 operator+(I4 a, I4 b) {
    I4 r;
    QVDYN_LANES(a.v[k] + b.v[k]);
    return r;
}
inline I4 operator-(I4 a, I4 b) {
    I4 r;
    QVDYN_LANES(static_cast<std::int32_t>(static_cast<std::uint32_t>(a.v[k]) - static_cast<std::uint32_t>(b.v[k])));
    return r;
}
inline I4 operator&(I4 a, I4 b) {
    I4 r;
    QVDYN_LANES(a.v[k] & b.v[k]);
    return r;
}
inline I4 shift_right(I4 a, int n) {
    I4 r;
    QVDYN_LANES(a.v[k] >> n);
    return r;
}
inline I4 bits_of(F4 a) {
    I4 r;
    std::memcpy(r.v, a.v, sizeof r.v);
    return r;
}
inline F4 float_of_bits(I4 a) {
    F4 r;
    std::memcpy(r.v, a.v, sizeof r.v);
    return r;
}
inline F4 to_float(I4 a) {
    F4 r;
    QVDYN_LANES(static_cast<float>(a.v[k]));
    return r;
}
#undef QVDYN_LANES
#endif

// One constant in four lanes, aligned so that a read folds into the arithmetic.
struct alignas(16) Row {
    float v[4];
};
constexpr Row row(float x) { return {{x, x, x, x}}; }
inline F4 load(const Row& r) { return load_aligned(r.v); }

// A table of constants read in place, through a pointer the compiler does
// not follow: gcc would otherwise fold the values and rebuild each vector
// with a broadcast at every use, two instructions where a memory operand
// costs none. The pointer itself is loop-invariant and kept in a register.
template <class T> inline const T* in_place(const T* p) {
#if defined(__GNUC__)
    __asm__("" : "+r"(p));
#endif
    return p;
}

// The scalar library's forms: std::min(a, b) is (b < a ? b : a), std::max(a, b)
// is (a < b ? b : a). minps and maxps give their second operand unless the
// first one is strictly smaller or larger (NaN included), so with the
// operands swapped they keep that exact choice.
#if defined(QVDYN_SSE2)
inline F4 min_of(F4 a, F4 b) { return {_mm_min_ps(b.v, a.v)}; }
inline F4 max_of(F4 a, F4 b) { return {_mm_max_ps(b.v, a.v)}; }
// The value where the mask is set, else +0.
inline F4 keep(Mask m, F4 a) { return {_mm_and_ps(m.v, a.v)}; }
// One less where the mask is set (its lanes are -1 as integers).
inline I4 minus_one_where(Mask m, I4 a) { return {_mm_add_epi32(a.v, _mm_castps_si128(m.v))}; }
inline I4 plus_one_where(Mask m, I4 a) { return {_mm_sub_epi32(a.v, _mm_castps_si128(m.v))}; }
// max(a, 0) for integers: a negative lane is cleared by its own sign.
inline I4 at_least_zero(I4 a) { return {_mm_andnot_si128(_mm_srai_epi32(a.v, 31), a.v)}; }
#else
inline F4 min_of(F4 a, F4 b) { return select(lt(b, a), b, a); }
inline F4 max_of(F4 a, F4 b) { return select(lt(a, b), b, a); }
inline F4 keep(Mask m, F4 a) { return select(m, a, splat(0.0f)); }
inline I4 minus_one_where(Mask m, I4 a) { return select(m, a - splat_i(1), a); }
inline I4 plus_one_where(Mask m, I4 a) { return select(m, a + splat_i(1), a); }
inline I4 at_least_zero(I4 a) { return select(lt(a, splat_i(0)), splat_i(0), a); }
#endif
// Clamp to [0, 1]: below 0 gives 0, above 1 gives 1, else the value itself.
inline F4 clamp01(F4 v, F4 one = splat(1.0f)) { return max_of(min_of(v, one), splat(0.0f)); }

} // namespace qvdyn::simd

namespace qvdyn {

// log10 in single precision for the sample loop. The C libraries of the
// two builds disagree in the last bit of log10f, and a double log10 costs
// more than the rest of a frame, so this one uses basic IEEE operations
// only: identical in every build, and rounded from an error near 1e-16, so
// it equals the correctly rounded result. Values that are not positive
// normal floats (never seen in the loop) take the library path.
inline float dyn_log10(float x) {
    if (!(x >= 1.17549435e-38f && x <= 3.40282347e38f)) {
        return static_cast<float>(std::log10(static_cast<double>(x)));
    }
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    int e = static_cast<int>((bits >> 23) & 0xffu) - 127;
    bits = (bits & 0x7fffffu) | 0x3f800000u;
    float mf;
    std::memcpy(&mf, &bits, sizeof mf);
    double m = mf; // [1, 2)
    if (m > 1.4142135623730951) {
        m *= 0.5;
        e += 1;
    }
    // ln m = 2 atanh(s), |s| <= 0.172: the series to s^11 leaves < 2e-11 of s.
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    const double ln_m =
        2.0 * s * (1.0 + s2 * (1.0 / 3.0 + s2 * (1.0 / 5.0 + s2 * (1.0 / 7.0 + s2 * (1.0 / 9.0 + s2 * (1.0 / 11.0))))));
    const double ln = static_cast<double>(e) * 0.69314718055994530942 + ln_m;
    return static_cast<float>(ln * 0.43429448190325182765);
}

// The constants of dyn_log10f_4.
struct Log10fConstants {
    simd::Row least = simd::row(1.17549435e-38f), most = simd::row(3.40282347e38f), one = simd::row(1.0f);
    simd::Row third = simd::row(1.0f / 3.0f), fifth = simd::row(1.0f / 5.0f), seventh = simd::row(1.0f / 7.0f),
              ninth = simd::row(1.0f / 9.0f);
    // 2 log10(e); log10(2) in two parts, so that the exponent times the
    // first part is exact
    simd::Row two_log10_e = simd::row(0.868588963806503655f), log10_2_hi = simd::row(0.30102539f),
              log10_2_lo = simd::row(4.6050389811952e-6f);
};
inline constexpr Log10fConstants kLog10f{};

// log10 of four lanes in float arithmetic, for the band analysis of the
// sample loop, at about a quarter of the cost of the double form below:
// within 4 units in the last place of the correctly rounded result for
// positive normal floats (1e-5 dB at -240 dB, less above), and the same bits
// in every build, since it uses basic IEEE operations only. Lanes that are
// not positive normal floats (never seen in the loop: the analysis adds 1e-9)
// take dyn_log10.
inline simd::F4 dyn_log10f_4(simd::F4 x) {
    using namespace simd;
    const Log10fConstants& k = *in_place(&kLog10f);
    if (!all_of(ge(x, load(k.least)) & le(x, load(k.most)))) {
        float v[4];
        store(v, x);
        for (float& f : v) f = dyn_log10(f);
        return load(v);
    }
    // x = 2^e m with m in [sqrt(1/2), sqrt(2)): taking the bits of sqrt(1/2)
    // off the bits of x moves the exponent's step to there.
    const I4 u = bits_of(x) - splat_i(0x3f3504f3);
    const F4 m = float_of_bits((u & splat_i(0x007fffff)) + splat_i(0x3f3504f3));
    const F4 e = to_float(shift_right(u, 23));
    // ln m = 2 atanh(s), |s| <= 0.172: the series to s^9 leaves < 3e-9 of
    // s. Its terms are summed in pairs (s^2 and s^4 side by side), which
    // shortens the chain of dependent operations that every frame waits on.
    const F4 one = load(k.one);
    const F4 s = (m - one) / (m + one);
    const F4 s2 = s * s;
    const F4 s4 = s2 * s2;
    const F4 p = one + (s2 * load(k.third) + s4 * ((load(k.fifth) + s2 * load(k.seventh)) + s4 * load(k.ninth)));
    // log10 x = e log10(2) + 2 log10(e) s p
    return e * load(k.log10_2_hi) + (e * load(k.log10_2_lo) + (s * load(k.two_log10_e)) * p);
}

// dyn_log10 of four lanes at once, with the same double operations per
// lane, so the results are the same bits.
inline simd::F4 dyn_log10_4(simd::F4 x) {
#if defined(QVDYN_SSE2)
    const __m128 in_range =
        _mm_and_ps(_mm_cmpge_ps(x.v, _mm_set1_ps(1.17549435e-38f)), _mm_cmple_ps(x.v, _mm_set1_ps(3.40282347e38f)));
    if (_mm_movemask_ps(in_range) == 0xF) {
        const __m128i bits = _mm_castps_si128(x.v);
        const __m128i e_i =
            _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xff)), _mm_set1_epi32(127));
        const __m128 mf =
            _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x7fffff)), _mm_set1_epi32(0x3f800000)));
        auto half = [](__m128d m, __m128d e) {
            const __m128d big = _mm_cmpgt_pd(m, _mm_set1_pd(1.4142135623730951));
            m = _mm_or_pd(_mm_and_pd(big, _mm_mul_pd(m, _mm_set1_pd(0.5))), _mm_andnot_pd(big, m));
            e = _mm_add_pd(e, _mm_and_pd(big, _mm_set1_pd(1.0)));
            const __m128d one = _mm_set1_pd(1.0);
            const __m128d s = _mm_div_pd(_mm_sub_pd(m, one), _mm_add_pd(m, one));
            const __m128d s2 = _mm_mul_pd(s, s);
            __m128d p = _mm_set1_pd(1.0 / 11.0);
            p = _mm_add_pd(_mm_set1_pd(1.0 / 9.0), _mm_mul_pd(s2, p));
            p = _mm_add_pd(_mm_set1_pd(1.0 / 7.0), _mm_mul_pd(s2, p));
            p = _mm_add_pd(_mm_set1_pd(1.0 / 5.0), _mm_mul_pd(s2, p));
            p = _mm_add_pd(_mm_set1_pd(1.0 / 3.0), _mm_mul_pd(s2, p));
            p = _mm_add_pd(one, _mm_mul_pd(s2, p));
            const __m128d ln_m = _mm_mul_pd(_mm_mul_pd(_mm_set1_pd(2.0), s), p);
            const __m128d ln = _mm_add_pd(_mm_mul_pd(e, _mm_set1_pd(0.69314718055994530942)), ln_m);
            return _mm_cvtpd_ps(_mm_mul_pd(ln, _mm_set1_pd(0.43429448190325182765)));
        };
        const __m128 lo = half(_mm_cvtps_pd(mf), _mm_cvtepi32_pd(e_i));
        const __m128 hi = half(_mm_cvtps_pd(_mm_movehl_ps(mf, mf)), _mm_cvtepi32_pd(_mm_shuffle_epi32(e_i, 0xEE)));
        return {_mm_movelh_ps(lo, hi)};
    }
#endif
    float v[4];
    simd::store(v, x);
    for (float& f : v) f = dyn_log10(f);
    return simd::load(v);
}

} // namespace qvdyn
