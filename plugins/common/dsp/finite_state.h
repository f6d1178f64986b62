// Recovery of filter and envelope state after non-finite samples. One NaN or
// infinite sample (a driver glitch, another plug-in upstream) would otherwise
// stay in every feedback path for good. The plug-ins check their state once
// per block and put back the initial value of whatever is not finite; finite
// state is never touched, so finite input gives the same output as ever.
#pragma once

#include <cmath>
#include <cstddef>

namespace qv::dsp {

// True when all n values are finite. A finite value times zero is zero and a
// NaN or infinity gives NaN, so four running sums of such products tell,
// without a branch per value.
template <class T> inline bool all_finite(const T* p, std::size_t n) {
    T a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        a0 += p[i] * T(0);
        a1 += p[i + 1] * T(0);
        a2 += p[i + 2] * T(0);
        a3 += p[i + 3] * T(0);
    }
    for (; i < n; ++i) a0 += p[i] * T(0);
    return (a0 + a1) + (a2 + a3) == T(0);
}

template <class T> inline bool all_finite(const T& v) { return v * T(0) == T(0); }

// Puts `initial` in place of every non-finite value; true when any was.
template <class T> inline bool scrub_nonfinite(T* p, std::size_t n, T initial) {
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(p[i])) {
            p[i] = initial;
            any = true;
        }
    }
    return any;
}

template <class T> inline bool scrub_nonfinite(T& v, T initial) {
    if (std::isfinite(v)) return false;
    v = initial;
    return true;
}

} // namespace qv::dsp
