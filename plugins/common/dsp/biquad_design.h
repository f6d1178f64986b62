// Second-order filter designs of the Audio EQ Cookbook, shared by both
// plug-ins and the program's response curves, so that one set of formulas
// gives every filter of the product. Double precision throughout; the caller
// narrows the result to the precision its filter runs in.
#pragma once

#include <cmath>

namespace qv::dsp {

enum class BiquadType { low_pass, high_pass, all_pass, low_shelf, peaking, high_shelf };

// b0 b1 b2 a1 a2, already divided by a0.
struct BiquadCoefs {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// cos and sin of the normalised angular frequency w0 = 2·pi·freq/fs.
struct BiquadAngle {
    double cos_w0 = 1, sin_w0 = 0;
};

inline constexpr double kPi = 3.14159265358979323846;

inline BiquadAngle biquad_angle(double freq, double fs) {
    const double w0 = 2.0 * kPi * freq / fs;
    return {std::cos(w0), std::sin(w0)};
}

// Design from the angle, so a caller that redesigns often (at a new gain)
// keeps cos and sin once. A = 10^(gain/40), alpha = sin w0 / (2·q); the
// shelves in their 2·sqrt(A)·alpha form. The gain matters only for the
// shelves and the peaking filter.
inline BiquadCoefs biquad_design(BiquadType type, BiquadAngle w, double q, double gain_db = 0.0) {
    const double cw = w.cos_w0;
    const double alpha = w.sin_w0 / (2.0 * q);
    double b0, b1, b2, a0, a1, a2;
    switch (type) {
    case BiquadType::low_pass:
        b0 = (1.0 - cw) / 2.0;
        b1 = 1.0 - cw;
        b2 = (1.0 - cw) / 2.0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cw;
        a2 = 1.0 - alpha;
        break;
    case BiquadType::high_pass:
        b0 = (1.0 + cw) / 2.0;
        b1 = -(1.0 + cw);
        b2 = (1.0 + cw) / 2.0;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cw;
        a2 = 1.0 - alpha;
        break;
    case BiquadType::all_pass:
        b0 = 1.0 - alpha;
        b1 = -2.0 * cw;
        b2 = 1.0 + alpha;
        a0 = 1.0 + alpha;
        a1 = -2.0 * cw;
        a2 = 1.0 - alpha;
        break;
    case BiquadType::peaking: {
        const double A = std::pow(10.0, gain_db / 40.0);
        b0 = 1.0 + alpha * A;
        b1 = -2.0 * cw;
        b2 = 1.0 - alpha * A;
        a0 = 1.0 + alpha / A;
        a1 = -2.0 * cw;
        a2 = 1.0 - alpha / A;
        break;
    }
    case BiquadType::low_shelf: {
        const double A = std::pow(10.0, gain_db / 40.0);
        const double k = 2.0 * std::sqrt(A) * alpha;
        b0 = A * ((A + 1.0) - (A - 1.0) * cw + k);
        b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cw);
        b2 = A * ((A + 1.0) - (A - 1.0) * cw - k);
        a0 = (A + 1.0) + (A - 1.0) * cw + k;
        a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cw);
        a2 = (A + 1.0) + (A - 1.0) * cw - k;
        break;
    }
    case BiquadType::high_shelf:
    default: {
        const double A = std::pow(10.0, gain_db / 40.0);
        const double k = 2.0 * std::sqrt(A) * alpha;
        b0 = A * ((A + 1.0) + (A - 1.0) * cw + k);
        b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cw);
        b2 = A * ((A + 1.0) + (A - 1.0) * cw - k);
        a0 = (A + 1.0) - (A - 1.0) * cw + k;
        a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cw);
        a2 = (A + 1.0) - (A - 1.0) * cw - k;
        break;
    }
    }
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

inline BiquadCoefs biquad_design(BiquadType type, double freq, double fs, double q, double gain_db = 0.0) {
    return biquad_design(type, biquad_angle(freq, fs), q, gain_db);
}

} // namespace qv::dsp
