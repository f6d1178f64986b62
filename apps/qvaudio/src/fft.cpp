#include "fft.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <mutex>
#include <pthread.h>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The per-thread plan cache. It is owned through a pthread key rather than a
// thread_local object with a destructor: mingw-w64's runtime may run such
// destructors after the thread's emulated TLS block is freed.
struct PlanCache {
    std::unordered_map<std::size_t, std::shared_ptr<const RfftPlan>> plans;
    // Work space of the transforms, kept so that large transforms do not
    // fault in fresh pages on every call: one for the real transforms, one
    // for the complex radix-2 transform (which a Bluestein transform inside
    // a real transform calls).
    std::vector<double> real_re, real_im, complex_re, complex_im;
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
    plan->twiddles.resize(n - 1);
    for (std::size_t h = 1; h < n; h *= 2) {
        const std::size_t step = n / (2 * h);
        for (std::size_t j = 0; j < h; ++j) {
            const double a = -kTwoPi * static_cast<double>(j * step) / static_cast<double>(n);
            plan->twiddles[h - 1 + j] = Complex(std::cos(a), std::sin(a));
        }
    }
    plan->tw_re.resize(n - 1);
    plan->tw_im.resize(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        plan->tw_re[i] = plan->twiddles[i].real();
        plan->tw_im[i] = plan->twiddles[i].imag();
    }
    const int bits = std::countr_zero(n);
    plan->bitrev.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t r = 0;
        std::size_t v = i;
        for (int b = 0; b < bits; ++b) {
            r = (r << 1) | static_cast<std::uint32_t>(v & 1);
            v >>= 1;
        }
        plan->bitrev[i] = r;
    }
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

// The butterflies run on split real and imaginary parts, already in
// bit-reversed order, so that two neighbouring butterflies share one vector
// operation. Each value goes through exactly the arithmetic of the plain
// complex form: t = w * hi, then lo + t and lo - t.
#if defined(__SSE2__)
inline void butterflies2(double* lr, double* li, double* hr, double* hi, const double* wr, const double* wi) {
    const __m128d vwr = _mm_loadu_pd(wr), vwi = _mm_loadu_pd(wi);
    const __m128d br = _mm_loadu_pd(hr), bi = _mm_loadu_pd(hi);
    const __m128d tr = _mm_sub_pd(_mm_mul_pd(vwr, br), _mm_mul_pd(vwi, bi));
    const __m128d ti = _mm_add_pd(_mm_mul_pd(vwr, bi), _mm_mul_pd(vwi, br));
    const __m128d ar = _mm_loadu_pd(lr), ai = _mm_loadu_pd(li);
    _mm_storeu_pd(lr, _mm_add_pd(ar, tr));
    _mm_storeu_pd(li, _mm_add_pd(ai, ti));
    _mm_storeu_pd(hr, _mm_sub_pd(ar, tr));
    _mm_storeu_pd(hi, _mm_sub_pd(ai, ti));
}
#else
inline void butterflies2(double* lr, double* li, double* hr, double* hi, const double* wr, const double* wi) {
    for (int j = 0; j < 2; ++j) {
        const double tr = wr[j] * hr[j] - wi[j] * hi[j];
        const double ti = wr[j] * hi[j] + wi[j] * hr[j];
        const double ar = lr[j], ai = li[j];
        lr[j] = ar + tr;
        li[j] = ai + ti;
        hr[j] = ar - tr;
        hi[j] = ai - ti;
    }
}
#endif

// One radix-2 stage of half-size h (>= 2) on the blocks of 2h in [begin, end).
void radix2_stage(const FftPlan& plan, double* re, double* im, std::size_t begin, std::size_t end, std::size_t h) {
    const double* wr = plan.tw_re.data() + (h - 1);
    const double* wi = plan.tw_im.data() + (h - 1);
    for (std::size_t base = begin; base < end; base += 2 * h) {
        for (std::size_t j = 0; j < h; j += 2) {
            butterflies2(re + base + j, im + base + j, re + base + h + j, im + base + h + j, wr + j, wi + j);
        }
    }
}

// Forward radix-2 stages on bit-reversed split data of the plan's size.
// The stages whose blocks fit in the cache run block by block (all of them
// on one block, then the next block); each value still meets the same
// butterflies in the same order, so the result is bit for bit the one of
// stage-by-stage passes over the whole array.
void radix2_stages(const FftPlan& plan, double* re, double* im) {
    const std::size_t n = plan.n;
    if (n < 2) return;
    constexpr std::size_t kBlock = 4096;
    const std::size_t block = std::min(n, kBlock);
    for (std::size_t begin = 0; begin < n; begin += block) {
        const std::size_t end = begin + block;
        for (std::size_t i = begin; i < end; i += 2) {
            const double ar = re[i], ai = im[i], br = re[i + 1], bi = im[i + 1];
            re[i] = ar + br;
            im[i] = ai + bi;
            re[i + 1] = ar - br;
            im[i + 1] = ai - bi;
        }
        for (std::size_t h = 2; h < block; h *= 2) radix2_stage(plan, re, im, begin, end, h);
    }
    for (std::size_t h = block; h < n; h *= 2) radix2_stage(plan, re, im, 0, n, h);
}

// Split work space of one transform, borrowed from the thread's cache.
struct SplitBuffer {
    double* re;
    double* im;
    SplitBuffer(std::vector<double>& r, std::vector<double>& i, std::size_t n) {
        if (r.size() < n) {
            r.resize(n);
            i.resize(n);
        }
        re = r.data();
        im = i.data();
    }
};

}  // namespace

void fft_radix2(const FftPlan& plan, std::span<Complex> data, bool inverse) {
    const std::size_t n = plan.n;
    assert(data.size() == n && !plan.bluestein);
    // An inverse transform is the forward one of the conjugate, conjugated.
    const double sign = inverse ? -1.0 : 1.0;
    PlanCache& cache = thread_cache();
    SplitBuffer buf(cache.complex_re, cache.complex_im, n);
    const std::uint32_t* rev = plan.bitrev.data();
    for (std::size_t p = 0; p < n; ++p) {
        buf.re[p] = data[rev[p]].real();
        buf.im[p] = sign * data[rev[p]].imag();
    }
    radix2_stages(plan, buf.re, buf.im);
    for (std::size_t i = 0; i < n; ++i) data[i] = Complex(buf.re[i], sign * buf.im[i]);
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

// Forward complex transform of the packed half-length signal, answered in
// split form; the radix-2 path packs straight into bit-reversed order.
template <class Fill>
SplitBuffer half_transform(const FftPlan& plan, Fill fill) {
    const std::size_t half = plan.n;
    PlanCache& cache = thread_cache();
    SplitBuffer buf(cache.real_re, cache.real_im, half);
    if (!plan.bluestein) {
        const std::uint32_t* rev = plan.bitrev.data();
        // Bit reversal is its own inverse: gathering into sequential places
        // misses the cache far less often than scattering would.
        for (std::size_t p = 0; p < half; ++p) fill(rev[p], buf.re[p], buf.im[p]);
        radix2_stages(plan, buf.re, buf.im);
        return buf;
    }
    std::vector<Complex> z(half);
    for (std::size_t j = 0; j < half; ++j) {
        double re = 0, im = 0;
        fill(j, re, im);
        z[j] = Complex(re, im);
    }
    fft_bluestein(plan, z, false);
    for (std::size_t j = 0; j < half; ++j) {
        buf.re[j] = z[j].real();
        buf.im[j] = z[j].imag();
    }
    return buf;
}

}  // namespace

std::vector<Complex> rfft(const RfftPlan& plan, std::span<const double> x) {
    const std::size_t n = plan.n;
    const std::size_t half = n / 2;
    const std::size_t full_pairs = std::min(half, x.size() / 2);
    const SplitBuffer z = half_transform(*plan.half, [&](std::size_t j, double& re, double& im) {
        if (j < full_pairs) {
            re = x[2 * j];
            im = x[2 * j + 1];
        } else {
            re = 2 * j < x.size() ? x[2 * j] : 0.0;
            im = 0.0;
        }
    });
    std::vector<Complex> out(half + 1);
    const double* zr = z.re;
    const double* zi = z.im;
    for (std::size_t k = 0; k <= half; ++k) {
        const std::size_t a = k == half ? 0 : k;
        const std::size_t b = k == 0 ? 0 : half - k;
        // H = (Z[k] + conj Z[n/2-k]) / 2, O = (Z[k] - conj Z[n/2-k]) / 2
        const double hr = 0.5 * (zr[a] + zr[b]), hi = 0.5 * (zi[a] + -zi[b]);
        const double or_ = 0.5 * (zr[a] - zr[b]), oi = 0.5 * (zi[a] - -zi[b]);
        const double wr = plan.split[k].real(), wi = plan.split[k].imag();
        out[k] = Complex(hr + oi * wr + or_ * wi, hi + oi * wi - or_ * wr);
    }
    return out;
}

std::vector<double> irfft(const RfftPlan& plan, std::span<const Complex> bins) {
    const std::size_t n = plan.n;
    const std::size_t half = n / 2;
    auto bin = [&](std::size_t k) -> Complex {
        if (k >= bins.size()) return Complex(0.0, 0.0);
        if (k == 0 || k == half) return Complex(bins[k].real(), 0.0);
        return bins[k];
    };
    // Z[k] = (X[k] + conj X[n/2-k]) + i conj(W_k) (X[k] - conj X[n/2-k]),
    // conjugated on the way in and out for the inverse transform.
    const SplitBuffer z = half_transform(*plan.half, [&](std::size_t k, double& re, double& im) {
        const Complex a = bin(k);
        const Complex b = std::conj(bin(half - k));
        const double sr = a.real() + b.real(), si = a.imag() + b.imag();
        const double dr = a.real() - b.real(), di = a.imag() - b.imag();
        const double wr = plan.split[k].real(), wi = -plan.split[k].imag();
        const double pr = wr * dr - wi * di, pi = wr * di + wi * dr;
        re = sr - pi;
        im = -(si + pr);
    });
    std::vector<double> out(n);
    const double scale = static_cast<double>(n);
    for (std::size_t j = 0; j < half; ++j) {
        out[2 * j] = z.re[j] / scale;
        out[2 * j + 1] = -z.im[j] / scale;
    }
    return out;
}

}  // namespace qva
