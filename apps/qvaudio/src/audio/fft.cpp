#include "fft.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <unordered_map>
#include <utility>

namespace qva {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

std::shared_ptr<RfftPlan> make_rfft_plan(std::size_t n) {
    auto plan = std::make_shared<RfftPlan>();
    plan->n = n;
    plan->split.resize(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        const double a = -kTwoPi * static_cast<double>(k) / static_cast<double>(n);
        plan->split[k] = Complex(std::cos(a), std::sin(a));
    }
    const std::size_t half = n / 2;
    plan->half = is_power_of_two(half) ? fft_plan_new(half) : fft_bluestein_plan_new(half);
    return plan;
}

// Split (real parts, imaginary parts) work space of one transform: the
// result buffer and the other half of the ping-pong, as four rows.
struct Workspace {
    std::vector<double> rows;
};

// The per-thread plan cache. It is owned through a pthread key rather than a
// thread_local object with a destructor: mingw-w64's runtime may run such
// destructors after the thread's emulated TLS block is freed.
struct PlanCache {
    std::unordered_map<std::size_t, std::shared_ptr<const RfftPlan>> plans;
    // Kept so that large transforms do not fault in fresh pages on every
    // call: one for the real transforms, one for the complex power-of-two
    // transform (which a Bluestein transform inside a real transform calls).
    Workspace real, complex;
};

pthread_key_t g_cache_key;
std::once_flag g_cache_key_once;
thread_local PlanCache* t_cache = nullptr;  // trivially destructible

void destroy_cache(void* cache) { delete static_cast<PlanCache*>(cache); }

PlanCache& thread_cache() {
    if (!t_cache) {
        std::call_once(g_cache_key_once, [] { pthread_key_create(&g_cache_key, destroy_cache); });
        t_cache = new PlanCache;
        pthread_setspecific(g_cache_key, t_cache);
    }
    return *t_cache;
}

}  // namespace

bool is_power_of_two(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

std::size_t next_power_of_two(std::size_t n) { return n <= 1 ? 1 : std::bit_ceil(n); }

std::shared_ptr<const FftPlan> fft_plan_new(std::size_t n) {
    assert(is_power_of_two(n));
    auto plan = std::make_shared<FftPlan>();
    plan->n = n;
    std::size_t len = n;
    for (; len >= 4 && len != 8; len /= 4) {
        const std::size_t m = len / 4;
        const std::size_t at = plan->twiddles.size();
        plan->twiddles.resize(at + 6 * m);
        double* row = plan->twiddles.data() + at;
        for (std::size_t p = 0; p < m; ++p) {
            for (std::size_t r = 1; r <= 3; ++r) {
                const double a = -kTwoPi * static_cast<double>(r * p) / static_cast<double>(len);
                row[(2 * r - 2) * m + p] = std::cos(a);
                row[(2 * r - 1) * m + p] = std::sin(a);
            }
        }
        ++plan->passes;
    }
    if (len == 8 || len == 2) ++plan->passes;
    return plan;
}

std::shared_ptr<const FftPlan> fft_bluestein_plan_new(std::size_t n) {
    auto plan = std::make_shared<FftPlan>();
    plan->n = n;
    plan->bluestein = true;
    plan->chirp.resize(n);
    const std::uint64_t two_n = 2 * static_cast<std::uint64_t>(n);
    for (std::size_t k = 0; k < n; ++k) {
        // k^2 reduced exactly before it becomes an angle: the phase stays
        // accurate for large k.
        const std::uint64_t kk = static_cast<std::uint64_t>(k);
        const std::uint64_t r = static_cast<std::uint64_t>((static_cast<unsigned __int128>(kk) * kk) % two_n);
        const double a = -kPi * static_cast<double>(r) / static_cast<double>(n);
        plan->chirp[k] = Complex(std::cos(a), std::sin(a));
    }
    const std::size_t m = next_power_of_two(2 * n - 1);
    plan->padded = m;
    plan->inner = fft_plan_new(m);
    std::vector<Complex> b(m, Complex(0.0, 0.0));
    b[0] = std::conj(plan->chirp[0]);
    for (std::size_t k = 1; k < n; ++k) {
        b[k] = std::conj(plan->chirp[k]);
        b[m - k] = std::conj(plan->chirp[k]);
    }
    fft_radix2(*plan->inner, b, false);
    plan->kernel = std::move(b);
    return plan;
}

namespace {

// The passes run on split real and imaginary parts, two neighbouring
// butterflies per vector operation (SSE2 on x86-64). GCC's vector types keep
// one code path for the vector and the scalar butterflies; with contraction
// off every value goes through the same roundings on every machine and thread.
typedef double Vec2 __attribute__((vector_size(16)));
typedef long long Idx2 __attribute__((vector_size(16)));

inline Vec2 load2(const double* p) {
    Vec2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store2(double* p, Vec2 v) { std::memcpy(p, &v, sizeof v); }
inline Vec2 low_halves(Vec2 a, Vec2 b) { return __builtin_shuffle(a, b, Idx2{0, 2}); }
inline Vec2 high_halves(Vec2 a, Vec2 b) { return __builtin_shuffle(a, b, Idx2{1, 3}); }

template <class T>
struct Quad {
    T r0, i0, r1, i1, r2, i2, r3, i3;
};

// Unscaled 4-point DFT of a, b, c, d: y_k = sum_j x_j (-i)^(jk).
template <class T>
inline Quad<T> dft4(T ar, T ai, T br, T bi, T cr, T ci, T dr, T di) {
    const T apcr = ar + cr, apci = ai + ci, amcr = ar - cr, amci = ai - ci;
    const T bpdr = br + dr, bpdi = bi + di, bmdr = br - dr, bmdi = bi - di;
    // y_1, y_3 = (a - c) -/+ i (b - d)
    return {apcr + bpdr, apci + bpdi, amcr + bmdi, amci - bmdr, apcr - bpdr, apci - bpdi, amcr - bmdi, amci + bmdr};
}

// One radix-4 butterfly: the 4-point DFT with y_k multiplied by w_k.
template <class T>
inline Quad<T> butterfly4(T ar, T ai, T br, T bi, T cr, T ci, T dr, T di, T w1r, T w1i, T w2r, T w2i, T w3r,
                          T w3i) {
    const Quad<T> t = dft4(ar, ai, br, bi, cr, ci, dr, di);
    return {t.r0,
            t.i0,
            w1r * t.r1 - w1i * t.i1,
            w1r * t.i1 + w1i * t.r1,
            w2r * t.r2 - w2i * t.i2,
            w2r * t.i2 + w2i * t.r2,
            w3r * t.r3 - w3i * t.i3,
            w3r * t.i3 + w3i * t.r3};
}

struct Split {
    double* re;
    double* im;
};

// Stores the four outputs of a butterfly at y + at + k * s.
inline void store_quad(Split y, std::size_t at, std::size_t s, const Quad<Vec2>& o) {
    store2(y.re + at, o.r0);
    store2(y.im + at, o.i0);
    store2(y.re + at + s, o.r1);
    store2(y.im + at + s, o.i1);
    store2(y.re + at + 2 * s, o.r2);
    store2(y.im + at + 2 * s, o.i2);
    store2(y.re + at + 3 * s, o.r3);
    store2(y.im + at + 3 * s, o.i3);
}

// One Stockham radix-4 pass of length len and stride s:
// y[q + s(4p + k)] = w^(kp) * sum_j x[q + s(p + jm)] * (-i)^(jk), m = len / 4.
void radix4_pass(Split x, Split y, std::size_t len, std::size_t s, const double* tw) {
    const std::size_t m = len / 4;
    if (s == 1 && m == 1) {
        const Quad<double> o =
            dft4<double>(x.re[0], x.im[0], x.re[1], x.im[1], x.re[2], x.im[2], x.re[3], x.im[3]);
        y.re[0] = o.r0, y.im[0] = o.i0, y.re[1] = o.r1, y.im[1] = o.i1;
        y.re[2] = o.r2, y.im[2] = o.i2, y.re[3] = o.r3, y.im[3] = o.i3;
        return;
    }
    if (s == 1) {
        // The first pass: neighbouring p share a vector, and the four
        // outputs of two butterflies are interleaved on the way out.
        for (std::size_t p = 0; p < m; p += 2) {
            const Quad<Vec2> o = butterfly4<Vec2>(
                load2(x.re + p), load2(x.im + p), load2(x.re + p + m), load2(x.im + p + m), load2(x.re + p + 2 * m),
                load2(x.im + p + 2 * m), load2(x.re + p + 3 * m), load2(x.im + p + 3 * m), load2(tw + p),
                load2(tw + m + p), load2(tw + 2 * m + p), load2(tw + 3 * m + p), load2(tw + 4 * m + p),
                load2(tw + 5 * m + p));
            double* yr = y.re + 4 * p;
            double* yi = y.im + 4 * p;
            store2(yr, low_halves(o.r0, o.r1));
            store2(yr + 2, low_halves(o.r2, o.r3));
            store2(yr + 4, high_halves(o.r0, o.r1));
            store2(yr + 6, high_halves(o.r2, o.r3));
            store2(yi, low_halves(o.i0, o.i1));
            store2(yi + 2, low_halves(o.i2, o.i3));
            store2(yi + 4, high_halves(o.i0, o.i1));
            store2(yi + 6, high_halves(o.i2, o.i3));
        }
        return;
    }
    // Later passes: s is a power of four, so the q run is a whole number of
    // vectors. At p = 0 all three twiddles are 1.
    const std::size_t sm = s * m;
    for (std::size_t q = 0; q < s; q += 2) {
        store_quad(y, q, s,
                   dft4<Vec2>(load2(x.re + q), load2(x.im + q), load2(x.re + sm + q), load2(x.im + sm + q),
                              load2(x.re + 2 * sm + q), load2(x.im + 2 * sm + q), load2(x.re + 3 * sm + q),
                              load2(x.im + 3 * sm + q)));
    }
    for (std::size_t p = 1; p < m; ++p) {
        const Vec2 w1r = Vec2{} + tw[p], w1i = Vec2{} + tw[m + p];
        const Vec2 w2r = Vec2{} + tw[2 * m + p], w2i = Vec2{} + tw[3 * m + p];
        const Vec2 w3r = Vec2{} + tw[4 * m + p], w3i = Vec2{} + tw[5 * m + p];
        const double* ar = x.re + s * p;
        const double* ai = x.im + s * p;
        for (std::size_t q = 0; q < s; q += 2) {
            store_quad(y, 4 * s * p + q, s,
                       butterfly4<Vec2>(load2(ar + q), load2(ai + q), load2(ar + sm + q), load2(ai + sm + q),
                                        load2(ar + 2 * sm + q), load2(ai + 2 * sm + q), load2(ar + 3 * sm + q),
                                        load2(ai + 3 * sm + q), w1r, w1i, w2r, w2i, w3r, w3i));
        }
    }
}

// 8-point DFT of x_j = (xr[j], xi[j]) into y: two 4-point DFTs of the even
// and the odd values joined with the eighth roots of unity.
template <class T>
inline void dft8(const T* xr, const T* xi, T* yr, T* yi) {
    constexpr double r = 0.70710678118654752440;  // sqrt(1/2)
    const Quad<T> e = dft4(xr[0], xi[0], xr[2], xi[2], xr[4], xi[4], xr[6], xi[6]);
    const Quad<T> o = dft4(xr[1], xi[1], xr[3], xi[3], xr[5], xi[5], xr[7], xi[7]);
    // W^k O_k with W = e^(-i pi/4): W (a + ib) = r((a + b) + i(b - a)),
    // W^2 (a + ib) = b - ia, W^3 (a + ib) = r((b - a) - i(a + b)).
    const T t1r = r * (o.r1 + o.i1), t1i = r * (o.i1 - o.r1);
    const T t2r = o.i2, t2i = -o.r2;
    const T t3r = r * (o.i3 - o.r3), t3i = -(r * (o.r3 + o.i3));
    yr[0] = e.r0 + o.r0, yi[0] = e.i0 + o.i0, yr[4] = e.r0 - o.r0, yi[4] = e.i0 - o.i0;
    yr[1] = e.r1 + t1r, yi[1] = e.i1 + t1i, yr[5] = e.r1 - t1r, yi[5] = e.i1 - t1i;
    yr[2] = e.r2 + t2r, yi[2] = e.i2 + t2i, yr[6] = e.r2 - t2r, yi[6] = e.i2 - t2i;
    yr[3] = e.r3 + t3r, yi[3] = e.i3 + t3i, yr[7] = e.r3 - t3r, yi[7] = e.i3 - t3i;
}

// The closing radix-8 pass (length 8, stride s = n/8) when log2(n) is odd:
// its twiddles are all 1, and it saves the separate radix-2 pass.
void radix8_pass(Split x, Split y, std::size_t s) {
    if (s == 1) {
        dft8<double>(x.re, x.im, y.re, y.im);
        return;
    }
    for (std::size_t q = 0; q < s; q += 2) {
        Vec2 xr[8], xi[8], yr[8], yi[8];
        for (std::size_t j = 0; j < 8; ++j) {
            xr[j] = load2(x.re + j * s + q);
            xi[j] = load2(x.im + j * s + q);
        }
        dft8<Vec2>(xr, xi, yr, yi);
        for (std::size_t k = 0; k < 8; ++k) {
            store2(y.re + k * s + q, yr[k]);
            store2(y.im + k * s + q, yi[k]);
        }
    }
}

// The radix-2 pass of n = 2.
void radix2_pass(Split x, Split y) {
    const double ar = x.re[0], ai = x.im[0], br = x.re[1], bi = x.im[1];
    y.re[0] = ar + br, y.im[0] = ai + bi, y.re[1] = ar - br, y.im[1] = ai - bi;
}

// Where the input of a power-of-two transform goes so that the ping-pong of
// passes ends in `out`.
Split first_buffer(const FftPlan& plan, Split out, Split work) { return plan.passes % 2 ? work : out; }

// Power-of-two transform of split data placed in first_buffer(); the result
// ends in `out`. The inverse is the forward transform with the real and
// imaginary parts trading places (swap(DFT(swap z)) is the inverse DFT of z).
void stockham(const FftPlan& plan, Split out, Split work, bool inverse) {
    assert(!plan.bluestein);
    if (inverse) {
        std::swap(out.re, out.im);
        std::swap(work.re, work.im);
    }
    Split src = first_buffer(plan, out, work);
    Split dst = plan.passes % 2 ? out : work;
    const double* tw = plan.twiddles.data();
    std::size_t len = plan.n, s = 1;
    for (; len >= 4 && len != 8; len /= 4, s *= 4) {
        radix4_pass(src, dst, len, s, tw);
        tw += 6 * (len / 4);
        std::swap(src, dst);
    }
    if (len == 8) radix8_pass(src, dst, s);
    if (len == 2) radix2_pass(src, dst);
}

// Borrows the split buffers of a transform of size n from the thread's cache.
// The four rows share one block, each shifted by one more cache line: rows a
// power of two apart would fall in the same cache sets, and a pass reads four
// places of one row and writes four of another.
std::pair<Split, Split> borrow(Workspace& ws, std::size_t n) {
    constexpr std::size_t kLine = 8;  // doubles per cache line
    const std::size_t row = n + kLine;
    if (ws.rows.size() < 4 * row) ws.rows.resize(4 * row);
    double* base = ws.rows.data();
    return {Split{base, base + row}, Split{base + 2 * row, base + 3 * row}};
}

}  // namespace

void fft_radix2(const FftPlan& plan, std::span<Complex> data, bool inverse) {
    const std::size_t n = plan.n;
    assert(data.size() == n && !plan.bluestein);
    const auto [out, work] = borrow(thread_cache().complex, n);
    const Split in = first_buffer(plan, out, work);
    for (std::size_t i = 0; i < n; ++i) {
        in.re[i] = data[i].real();
        in.im[i] = data[i].imag();
    }
    stockham(plan, out, work, inverse);
    for (std::size_t i = 0; i < n; ++i) data[i] = Complex(out.re[i], out.im[i]);
}

void fft_bluestein(const FftPlan& plan, std::span<Complex> data, bool inverse) {
    const std::size_t n = plan.n;
    const std::size_t m = plan.padded;
    assert(data.size() == n && plan.bluestein);
    std::vector<Complex> a(m, Complex(0.0, 0.0));
    for (std::size_t k = 0; k < n; ++k) {
        const Complex v = inverse ? std::conj(data[k]) : data[k];
        const Complex c = plan.chirp[k];
        a[k] = Complex(v.real() * c.real() - v.imag() * c.imag(), v.real() * c.imag() + v.imag() * c.real());
    }
    fft_radix2(*plan.inner, a, false);
    for (std::size_t k = 0; k < m; ++k) {
        const Complex v = a[k];
        const Complex c = plan.kernel[k];
        a[k] = Complex(v.real() * c.real() - v.imag() * c.imag(), v.real() * c.imag() + v.imag() * c.real());
    }
    fft_radix2(*plan.inner, a, true);
    const double scale = static_cast<double>(m);
    for (std::size_t k = 0; k < n; ++k) {
        const Complex v = a[k];
        const Complex c = plan.chirp[k];
        Complex y((v.real() * c.real() - v.imag() * c.imag()) / scale,
                  (v.real() * c.imag() + v.imag() * c.real()) / scale);
        data[k] = inverse ? std::conj(y) : y;
    }
}

void fft_complex(const FftPlan& plan, std::span<Complex> data, bool inverse) {
    if (plan.bluestein) {
        fft_bluestein(plan, data, inverse);
    } else {
        fft_radix2(plan, data, inverse);
    }
}

std::shared_ptr<const RfftPlan> rfft_plan_for(std::size_t n) {
    // One cache per thread: plans are shared only within their thread and
    // freed with it, so no lock is needed.
    auto& cache = thread_cache().plans;
    auto found = cache.find(n);
    if (found != cache.end()) return found->second;
    if (n < 2 || n % 2 != 0) throw FftLengthError();
    std::shared_ptr<const RfftPlan> plan = make_rfft_plan(n);
    cache.emplace(n, plan);
    return plan;
}

namespace {

// Complex transform of size n/2 of the packed half-length signal, answered
// in split form in the thread's buffers. `fill(in)` writes the packed input
// into the split buffer it is given.
template <class Fill>
Split half_transform(const FftPlan& plan, bool inverse, Fill fill) {
    const std::size_t half = plan.n;
    const auto [out, work] = borrow(thread_cache().real, half);
    if (!plan.bluestein) {
        fill(first_buffer(plan, out, work));
        stockham(plan, out, work, inverse);
        return out;
    }
    fill(out);
    std::vector<Complex> z(half);
    for (std::size_t j = 0; j < half; ++j) z[j] = Complex(out.re[j], out.im[j]);
    fft_bluestein(plan, z, inverse);
    for (std::size_t j = 0; j < half; ++j) {
        out.re[j] = z[j].real();
        out.im[j] = z[j].imag();
    }
    return out;
}

// Lanes k and k+1 of (re, im) as two interleaved complex values at out.
inline void store_complex2(Complex* out, Vec2 re, Vec2 im) {
    store2(reinterpret_cast<double*>(out), low_halves(re, im));
    store2(reinterpret_cast<double*>(out + 1), high_halves(re, im));
}

// W_k and W_(k+1) as a real and an imaginary lane pair.
inline void load_split2(const Complex* w, Vec2& re, Vec2& im) {
    const Vec2 a = load2(reinterpret_cast<const double*>(w)), b = load2(reinterpret_cast<const double*>(w + 1));
    re = low_halves(a, b);
    im = high_halves(a, b);
}

// Values j and j - 1 of a row, in lanes (0, 1): the mirrored partner of the
// lanes (k, k+1) when j = n/2 - k.
inline Vec2 load_mirrored2(const double* row, std::size_t j) {
    const Vec2 v = load2(row + j - 1);
    return __builtin_shuffle(v, Idx2{1, 0});
}

// X[k] from Z[k] (a) and Z[n/2-k] (b); one formula for scalars and lane pairs.
template <class T>
inline void split_bin(T ar, T ai, T br, T bi, T wr, T wi, T& xr, T& xi) {
    // H = (Z[k] + conj Z[n/2-k]) / 2, O = (Z[k] - conj Z[n/2-k]) / 2
    const T hr = 0.5 * (ar + br), hi = 0.5 * (ai - bi);
    const T or_ = 0.5 * (ar - br), oi = 0.5 * (ai + bi);
    xr = hr + oi * wr + or_ * wi;
    xi = hi + oi * wi - or_ * wr;
}

// Z[k] from X[k] (a) and X[n/2-k] (b), with v = conj(W_k):
// Z[k] = (X[k] + conj X[n/2-k]) + i v (X[k] - conj X[n/2-k]).
template <class T>
inline void merge_bin(T ar, T ai, T br, T bi, T vr, T vi, T& zr, T& zi) {
    const T sr = ar + br, si = ai - bi;
    const T dr = ar - br, di = ai + bi;
    const T pr = vr * dr - vi * di, pi = vr * di + vi * dr;
    zr = sr - pi;
    zi = si + pr;
}

}  // namespace

std::vector<Complex> rfft(const RfftPlan& plan, std::span<const double> x) {
    std::vector<Complex> out;
    rfft(plan, x, out);
    return out;
}

std::vector<double> irfft(const RfftPlan& plan, std::span<const Complex> bins) {
    std::vector<double> out;
    irfft(plan, bins, out);
    return out;
}

void rfft(const RfftPlan& plan, std::span<const double> x, std::vector<Complex>& out) {
    const std::size_t n = plan.n;
    const std::size_t half = n / 2;
    const Split z = half_transform(*plan.half, false, [&](Split in) {
        // z_j = x_2j + i x_2j+1, zeros past the end of x
        const std::size_t pairs = std::min(half, x.size() / 2);
        const double* src = x.data();
        std::size_t j = 0;
        for (; j + 2 <= pairs; j += 2) {
            const Vec2 a = load2(src + 2 * j), b = load2(src + 2 * j + 2);
            store2(in.re + j, low_halves(a, b));
            store2(in.im + j, high_halves(a, b));
        }
        for (; j < pairs; ++j) {
            in.re[j] = src[2 * j];
            in.im[j] = src[2 * j + 1];
        }
        for (; j < half; ++j) {
            in.re[j] = 2 * j < x.size() ? x[2 * j] : 0.0;
            in.im[j] = 0.0;
        }
    });
    out.resize(half + 1);
    const Complex* w = plan.split.data();
    double xr, xi;
    // Bins 0 and n/2 both pair Z[0] with itself.
    split_bin(z.re[0], z.im[0], z.re[0], z.im[0], w[0].real(), w[0].imag(), xr, xi);
    out[0] = Complex(xr, xi);
    split_bin(z.re[0], z.im[0], z.re[0], z.im[0], w[half].real(), w[half].imag(), xr, xi);
    out[half] = Complex(xr, xi);
    std::size_t k = 1;
    for (; k + 2 <= half; k += 2) {
        Vec2 wr, wi, vr, vi;
        load_split2(w + k, wr, wi);
        split_bin(load2(z.re + k), load2(z.im + k), load_mirrored2(z.re, half - k), load_mirrored2(z.im, half - k),
                  wr, wi, vr, vi);
        store_complex2(out.data() + k, vr, vi);
    }
    for (; k < half; ++k) {
        split_bin(z.re[k], z.im[k], z.re[half - k], z.im[half - k], w[k].real(), w[k].imag(), xr, xi);
        out[k] = Complex(xr, xi);
    }
}

void irfft(const RfftPlan& plan, std::span<const Complex> bins, std::vector<double>& out) {
    const std::size_t n = plan.n;
    const std::size_t half = n / 2;
    const Complex* w = plan.split.data();
    // Missing bins count as 0; the imaginary parts of bins 0 and n/2 do not count.
    auto bin = [&](std::size_t k) -> Complex {
        if (k >= bins.size()) return Complex(0.0, 0.0);
        if (k == 0 || k == half) return Complex(bins[k].real(), 0.0);
        return bins[k];
    };
    auto merge_one = [&](Split in, std::size_t k, Complex a, Complex b) {
        merge_bin(a.real(), a.imag(), b.real(), b.imag(), w[k].real(), -w[k].imag(), in.re[k], in.im[k]);
    };
    const Split z = half_transform(*plan.half, true, [&](Split in) {
        merge_one(in, 0, bin(0), bin(half));
        std::size_t k = 1;
        if (bins.size() > half) {
            const double* xs = reinterpret_cast<const double*>(bins.data());
            for (; k + 2 <= half; k += 2) {
                // Lanes k, k+1 and their partners n/2-k, n/2-k-1.
                Vec2 ar, ai, br, bi, vr, vi;
                load_split2(bins.data() + k, ar, ai);
                const Vec2 m0 = load2(xs + 2 * (half - k)), m1 = load2(xs + 2 * (half - k - 1));
                br = low_halves(m0, m1);
                bi = high_halves(m0, m1);
                load_split2(w + k, vr, vi);
                Vec2 zr, zi;
                merge_bin(ar, ai, br, bi, vr, -vi, zr, zi);
                store2(in.re + k, zr);
                store2(in.im + k, zi);
            }
        }
        for (; k < half; ++k) merge_one(in, k, bin(k), bin(half - k));
    });
    out.resize(n);
    const double scale = static_cast<double>(n);
    double* dst = out.data();
    std::size_t j = 0;
    if (is_power_of_two(n)) {
        // 1/n is exact here, so the product is the quotient.
        const Vec2 inv = Vec2{} + 1.0 / scale;
        for (; j + 2 <= half; j += 2) {
            const Vec2 re = load2(z.re + j) * inv, im = load2(z.im + j) * inv;
            store2(dst + 2 * j, low_halves(re, im));
            store2(dst + 2 * j + 2, high_halves(re, im));
        }
    }
    for (; j < half; ++j) {
        dst[2 * j] = z.re[j] / scale;
        dst[2 * j + 1] = z.im[j] / scale;
    }
}

}  // namespace qva
