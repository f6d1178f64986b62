// Real FFT for the room renderer: cached per-thread plans, a self-sorting
// radix-4 transform for power-of-two sizes and Bluestein's chirp-z for the rest.
// Conventions follow the usual numerical libraries: the forward transform is
// unscaled with kernel e^(-2*pi*i*j*k/n); irfft scales by 1/n.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace qva {

using Complex = std::complex<double>;

// Thrown for a length the real transform does not handle (odd, or below 2).
class FftLengthError : public std::invalid_argument {
public:
    FftLengthError() : std::invalid_argument("rfft de largo impar no implementada") {}
};

struct FftPlan {
    std::size_t n = 0;
    bool bluestein = false;
    // Power of two: a self-sorting (Stockham) transform, radix-4 passes of
    // length L = n, n/4, n/16, ... while L >= 4 and L != 8, then one
    // radix-8 pass (L = 8, no twiddles) when log2(n) is odd and above 1, or a
    // radix-2 pass for n = 2. For the radix-4 pass of length L the table holds, for
    // p < L/4, w^p, w^2p and w^3p with w = e^(-2*pi*i/L), as six rows of
    // L/4 doubles (re 1, im 1, re 2, im 2, re 3, im 3); passes follow in order.
    std::vector<double> twiddles;
    std::size_t passes = 0;  // all passes together
    // Bluestein: chirp, padded size, kernel spectrum and the padded radix-2 plan.
    std::vector<Complex> chirp;
    std::size_t padded = 0;
    std::vector<Complex> kernel;
    std::shared_ptr<const FftPlan> inner;
};

struct RfftPlan {
    std::size_t n = 0;
    std::vector<Complex> split;  // W_k = e^(-2*pi*i*k/n), k = 0..n/2
    std::shared_ptr<const FftPlan> half;
};

bool is_power_of_two(std::size_t n);
// Smallest power of two >= n (1 for n <= 1).
std::size_t next_power_of_two(std::size_t n);

// Power-of-two plan; n must be a power of two (a programming error otherwise).
std::shared_ptr<const FftPlan> fft_plan_new(std::size_t n);
std::shared_ptr<const FftPlan> fft_bluestein_plan_new(std::size_t n);

// Unscaled complex transforms in place; data.size() must equal plan.n.
void fft_radix2(const FftPlan& plan, std::span<Complex> data, bool inverse);
void fft_bluestein(const FftPlan& plan, std::span<Complex> data, bool inverse);
// Dispatches on the plan's kind.
void fft_complex(const FftPlan& plan, std::span<Complex> data, bool inverse);

// The calling thread's cached plan for n (even, >= 2); throws FftLengthError.
std::shared_ptr<const RfftPlan> rfft_plan_for(std::size_t n);

// n/2 + 1 bins of x (zero-padded or cut to n).
std::vector<Complex> rfft(const RfftPlan& plan, std::span<const double> x);
// n samples; missing bins count as 0, bins beyond n/2 are ignored, and the
// imaginary parts of bins 0 and n/2 are ignored.
std::vector<double> irfft(const RfftPlan& plan, std::span<const Complex> bins);
// The same into `out`, resized to the result's length. Its storage is reused:
// results of 128 KiB and more come from fresh pages on every call otherwise
// (the C library hands such blocks back to the system when they are freed),
// which costs a large share of a transform's time.
void rfft(const RfftPlan& plan, std::span<const double> x, std::vector<Complex>& out);
void irfft(const RfftPlan& plan, std::span<const Complex> bins, std::vector<double>& out);

}  // namespace qva
