/*
 * Checks the real and complex Fourier transforms against a direct sum, against their own inverse
 * and, except on Windows, against a Python script. A plan is made or fetched for a length first
 * and then passed to each transform. A real plan of length n works through a complex plan of
 * length n / 2, which is radix-2 for powers of two and Bluestein otherwise, so the lengths are
 * chosen to reach both kinds. Independent results are compared within a tolerance, while calls
 * that should do the same arithmetic must agree exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "audio_test_util.h"
#include "fft.h"

namespace qva {
namespace {

// Direct DFT in long double as the reference.
std::vector<Complex> direct_dft(const std::vector<Complex>& x, bool inverse) {
    const std::size_t n = x.size();
    std::vector<Complex> out(n);
    const long double pi = 3.141592653589793238462643383279502884L;
    for (std::size_t k = 0; k < n; ++k) {
        long double re = 0, im = 0;
        for (std::size_t j = 0; j < n; ++j) {
            // The factor repeats after n steps, so j * k is reduced first: for n = 8, j = 3 and k
            // = 5, 15 becomes 7. This keeps the angle below one turn, where sine and cosine lose
            // no digits to its size. Neither direction divides by n.
            const long double a = (inverse ? 2 : -2) * pi * static_cast<long double>((j * k) % n) / n;
            const long double c = std::cos(a), s = std::sin(a);
            re += x[j].real() * c - x[j].imag() * s;
            im += x[j].real() * s + x[j].imag() * c;
        }
        out[k] = Complex(static_cast<double>(re), static_cast<double>(im));
    }
    return out;
}

// A size mismatch is recorded as a failure, and the loop then stays within the shorter list.
double max_abs_diff(const std::vector<Complex>& a, const std::vector<Complex>& b) {
    EXPECT_EQ(a.size(), b.size());
    double m = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

std::vector<Complex> real_to_complex(const std::vector<double>& x) {
    return std::vector<Complex>(x.begin(), x.end());
}

TEST(Fft, SmallKnownTransforms) {
    auto p4 = rfft_plan_for(4);
    const std::vector<double> x{1, 2, 3, 4};
    auto X = rfft(*p4, x);
    ASSERT_EQ(X.size(), 3u);
    // Bin 0 is the sum 10, bin 1 is (1 - 3) + i(4 - 2) = -2 + 2i, and bin 2 is 1 - 2 + 3 - 4 = -2.
    const Complex want[] = {{10, 0}, {-2, 2}, {-2, 0}};
    for (int k = 0; k < 3; ++k) EXPECT_LT(std::abs(X[k] - want[k]), 1e-14) << k;

    // n = 2 runs a radix-2 transform of size 1: no butterflies at all.
    auto p2 = rfft_plan_for(2);
    EXPECT_FALSE(p2->half->bluestein);
    EXPECT_EQ(p2->half->n, 1u);
    auto Y = rfft(*p2, std::vector<double>{3, 5});
    EXPECT_EQ(Y[0], Complex(8, 0));
    EXPECT_NEAR(Y[1].real(), -2, 1e-15);
    EXPECT_NEAR(Y[1].imag(), 0, 1e-15);
}

TEST(Fft, MatchesDirectDftForPowerOfTwoAndBluesteinSizes) {
    // Even lengths whose half is and is not a power of two (12 -> 6 -> Bluestein, M = 16).
    for (std::size_t n : {4u, 8u, 12u, 18u, 30u, 154u, 1000u, 1024u}) {
        auto plan = rfft_plan_for(n);
        const bool want_bluestein = !is_power_of_two(n / 2);
        EXPECT_EQ(plan->half->bluestein, want_bluestein) << n;
        if (n == 12) {
            // Bluestein needs at least 2 * 6 - 1 = 11 points for a half length of 6, and the next
            // power of two is 16.
            EXPECT_EQ(plan->half->padded, 16u);
        }
        const auto x = test::random_signal(n, static_cast<std::uint32_t>(n));
        auto X = rfft(*plan, x);
        auto ref = direct_dft(real_to_complex(x), false);
        // The direct sum gives n bins. For real input the upper ones mirror the lower, so rfft
        // returns only the first n / 2 + 1.
        ref.resize(n / 2 + 1);
        EXPECT_LT(max_abs_diff(X, ref), 1e-12 * std::sqrt(double(n)) * 4) << n;
    }
}

TEST(Fft, ComplexTransformsBothDirections) {
    // The odd lengths 3 and 5 are valid here: the refusal of odd lengths concerns only the real
    // transform.
    for (std::size_t n : {1u, 2u, 8u, 64u, 3u, 5u, 6u, 100u}) {
        auto plan = is_power_of_two(n) ? fft_plan_new(n) : fft_bluestein_plan_new(n);
        std::vector<Complex> x(n);
        const auto re = test::random_signal(n, 7), im = test::random_signal(n, 8);
        for (std::size_t i = 0; i < n; ++i) x[i] = Complex(re[i], im[i]);
        // One plan serves both directions. fft_complex works in place, so each run starts from a
        // fresh copy of x, and its inverse is unscaled like the direct sum.
        for (bool inverse : {false, true}) {
            auto y = x;
            fft_complex(*plan, y, inverse);
            EXPECT_LT(max_abs_diff(y, direct_dft(x, inverse)), 1e-12 * double(n) + 1e-14) << n << inverse;
        }
    }
}

TEST(Fft, InverseRestoresInputUpTo2To18) {
    // Apart from 2, these lengths have halves that are no powers of two, such as 3, 5 and 500, and
    // so take the Bluestein path. The loop below adds the powers of two. The result equals x
    // without further scaling, so irfft has to include the division by n.
    std::vector<std::size_t> sizes{2, 6, 10, 12, 1000, 3 * 1024, 6000};
    for (std::size_t n = 8; n <= (1u << 18); n *= 2) sizes.push_back(n);
    for (std::size_t n : sizes) {
        auto plan = rfft_plan_for(n);
        const auto x = test::random_signal(n, static_cast<std::uint32_t>(n) + 1);
        const auto back = irfft(*plan, rfft(*plan, x));
        ASSERT_EQ(back.size(), n);
        double err = 0;
        for (std::size_t i = 0; i < n; ++i) err = std::max(err, std::abs(back[i] - x[i]));
        EXPECT_LT(err, 1e-12) << n;
    }
}

// The buffer-reusing calls must not let what the caller's vector held before
// leak into the result, whatever its old length.
TEST(Fft, ReusedOutputBuffersGiveTheSameResult) {
    // Length 12 runs through Bluestein and 4096 through radix-2. The old buffer sizes are empty,
    // too short and too long: 0, 4 and 36 for n = 12.
    for (std::size_t n : {std::size_t{12}, std::size_t{4096}}) {
        auto plan = rfft_plan_for(n);
        const auto x = test::random_signal(n, static_cast<std::uint32_t>(n) + 7);
        const auto bins = rfft(*plan, x);
        const auto back = irfft(*plan, bins);
        for (std::size_t stale : {std::size_t{0}, n / 3, 3 * n}) {
            // The huge fill value makes even one element left over from before stand out.
            std::vector<Complex> bins_out(stale, Complex(1e300, -1e300));
            rfft(*plan, x, bins_out);
            ASSERT_EQ(bins_out.size(), bins.size());
            for (std::size_t i = 0; i < bins.size(); ++i) EXPECT_EQ(bins_out[i], bins[i]) << n << " bin " << i;
            std::vector<double> back_out(stale, 1e300);
            irfft(*plan, bins, back_out);
            ASSERT_EQ(back_out.size(), back.size());
            for (std::size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back_out[i], back[i]) << n << " sample " << i;
        }
    }
}

TEST(Fft, InputLengthsAndIgnoredBinParts) {
    auto plan = rfft_plan_for(16);
    // A short input is zero-padded, a long one cut.
    std::vector<double> x = test::random_signal(10, 3);
    std::vector<double> padded = x;
    padded.resize(16, 0.0);
    EXPECT_EQ(rfft(*plan, x), rfft(*plan, padded));
    std::vector<double> longer = padded;
    longer.push_back(99.0);
    EXPECT_EQ(rfft(*plan, longer), rfft(*plan, padded));

    auto X = rfft(*plan, padded);
    const auto base = irfft(*plan, X);
    // Imaginary parts of bin 0 and bin n/2 do not count.
    auto Xi = X;
    Xi[0] += Complex(0, 5);
    Xi[8] += Complex(0, -3);
    EXPECT_EQ(irfft(*plan, Xi), base);
    // Bins beyond n/2 are ignored; missing bins count as 0.
    auto Xlong = X;
    Xlong.push_back(Complex(7, 7));
    EXPECT_EQ(irfft(*plan, Xlong), base);
    auto Xshort = X;
    // Five of the nine bins remain, so bins 5 to 8 have to act like the zeros in Xzero.
    Xshort.resize(5);
    auto Xzero = X;
    for (std::size_t k = 5; k < Xzero.size(); ++k) Xzero[k] = 0;
    EXPECT_EQ(irfft(*plan, Xshort), irfft(*plan, Xzero));
    EXPECT_EQ(irfft(*plan, {}), std::vector<double>(16, 0.0));
}

TEST(Fft, PlansAreCachedPerThread) {
    auto a = rfft_plan_for(4096);
    auto b = rfft_plan_for(4096);
    EXPECT_EQ(a.get(), b.get());
    const RfftPlan* other = nullptr;
    std::thread t([&] {
        auto c = rfft_plan_for(4096);
        other = c.get();
        EXPECT_EQ(rfft_plan_for(4096).get(), other);
    });
    // The join makes the write to other visible before it is read below.
    t.join();
    // Plan a is still held here, so its address cannot have been reused for the other thread's
    // plan.
    EXPECT_NE(other, a.get());
}

TEST(Fft, RefusesOddAndZeroLengths) {
    for (std::size_t n : {0u, 1u, 7u, 1025u}) {
        // Written out instead of EXPECT_THROW so that the message can be checked too. Length 0 is
        // even but is refused like the odd ones.
        try {
            rfft_plan_for(n);
            ADD_FAILURE() << n;
        } catch (const FftLengthError& e) {
            EXPECT_STREQ(e.what(), "rfft de largo impar no implementada");
        }
    }
}

#ifndef _WIN32
TEST(Fft, AgreesWithNumpy) {
    test::ScratchDir dir("fft");
    for (std::size_t n : {12u, 1000u, 4096u}) {
        const auto x = test::random_signal(n, 99, 3.0);
        test::write_doubles(dir.path() / "x.txt", x);
        const auto ref = test::parse_doubles(test::run_oracle("fft_oracle.py", (dir.path() / "x.txt").string() + " " + std::to_string(n)));
        // The script prints real and imaginary parts in turn, so bin k sits at 2k and 2k + 1:
        // length 12 gives 7 bins and 14 numbers.
        ASSERT_EQ(ref.size(), 2 * (n / 2 + 1));
        const auto X = rfft(*rfft_plan_for(n), x);
        double err = 0;
        for (std::size_t k = 0; k < X.size(); ++k) err = std::max(err, std::abs(X[k] - Complex(ref[2 * k], ref[2 * k + 1])));
        EXPECT_LT(err, 1e-10) << n;
    }
}
#endif

}  // namespace
}  // namespace qva
