// Flush-to-zero for the length of one audio block: decaying filter states and
// envelopes would otherwise turn denormal and slow the audio thread down many
// times over. Rounding is set to nearest, which the plug-ins' fast exp2 needs;
// the host's own floating-point mode comes back when the guard ends.
#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define QV_DSP_HAVE_MXCSR 1
#endif

namespace qv::dsp {

class FlushDenormals {
public:
    FlushDenormals() {
#ifdef QV_DSP_HAVE_MXCSR
        saved_ = _mm_getcsr();
        // Rounding bits cleared (to nearest); flush-to-zero and denormals-are-zero set.
        _mm_setcsr((saved_ & ~0x6000u) | 0x8040u);
#endif
    }
    ~FlushDenormals() {
#ifdef QV_DSP_HAVE_MXCSR
        _mm_setcsr(saved_);
#endif
    }
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
    unsigned saved_ = 0;
};

} // namespace qv::dsp
