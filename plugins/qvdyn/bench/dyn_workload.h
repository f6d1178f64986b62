// Workloads shared by the benchmark and the callgrind driver, all over the
// same 480-frame blocks of noise: qvdyn (one stereo instance per channel
// pair, as Equalizer APO runs it) and two floors, bare loops of the 19 float
// biquads per channel that qvdyn runs (15 crossover and 4 EQ sections):
// - the lane floor runs them as qvdyn does, transposed direct form II with
//   left and right in the lanes of one SSE register: the fair reference;
// - the scalar floor runs them one channel at a time in one serial chain,
//   twice the filter work of qvdyn's lanes, kept to compare with older runs.
#pragma once

#include "dyn_plugin.h"

#include "denormals.h"

#include <cstdint>
#include <vector>

#include <xmmintrin.h>

namespace qvdyn_bench {

inline constexpr int kBlock = 480;
inline constexpr int kBiquadsPerChannel = qvdyn::kXoverBiquads + qvdyn::kBands;

// Quiet noise (about -20 dBFS), different per channel.
class BlockInput {
public:
    explicit BlockInput(int channels) : in_(static_cast<std::size_t>(channels), std::vector<float>(kBlock)) {
        std::uint32_t x = 1;
        for (auto& ch : in_) {
            for (float& v : ch) {
                x = x * 1664525u + 1013904223u;
                v = static_cast<float>(static_cast<std::int32_t>(x) >> 8) / 8388608.0f * 0.1f;
            }
        }
        out_ = in_;
    }
    int channels() const { return static_cast<int>(in_.size()); }
    const float* in(int c) const { return in_[static_cast<std::size_t>(c)].data(); }
    float* out(int c) { return out_[static_cast<std::size_t>(c)].data(); }
    float sink() const { return out_[0][kBlock - 1]; }

private:
    std::vector<std::vector<float>> in_, out_;
};

class DynWorkload {
public:
    DynWorkload(double rate, int channels) : io_(channels) {
        for (int p = 0; p < channels / 2; ++p) {
            AEffect* e = qvdyn::dyn_create(nullptr);
            e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
            e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
            effects_.push_back(e);
        }
    }
    ~DynWorkload() {
        for (AEffect* e : effects_) e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    }
    DynWorkload(const DynWorkload&) = delete;
    DynWorkload& operator=(const DynWorkload&) = delete;

    void block() {
        for (std::size_t p = 0; p < effects_.size(); ++p) {
            const int c = static_cast<int>(2 * p);
            float* in[2] = {const_cast<float*>(io_.in(c)), const_cast<float*>(io_.in(c + 1))};
            float* out[2] = {io_.out(c), io_.out(c + 1)};
            effects_[p]->processReplacing(effects_[p], in, out, kBlock);
        }
    }
    float sink() const { return io_.sink(); }

private:
    BlockInput io_;
    std::vector<AEffect*> effects_;
};

// The coefficient sets of qvdyn's 19 sections at 48 kHz and default settings.
inline std::vector<qvdyn::Biquad> qvdyn_sections() {
    AEffect* e = qvdyn::dyn_create(nullptr);
    const qvdyn::DynDsp* d = qvdyn::dyn_dsp_of(e);
    using namespace qvdyn;
    // In the order of the tree: band 3's path is the longest chain.
    const XoverSet tree[kXoverBiquads] = {kLpX2, kLpX2, kHpX2, kHpX2, kApX3, kLpX1, kLpX1,  kHpX1,
                                          kHpX1, kApX1, kLpX3, kLpX3, kHpX3, kHpX3, kLp6500};
    std::vector<Biquad> s;
    for (XoverSet k : tree) s.push_back(d->xover[k]);
    for (const DynEqSection& q : d->eq) s.push_back(q.c);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    return s;
}

// Both floors chain their sections in series: every section filters the
// previous one's output, so none can be skipped or merged.
class ScalarFloor {
public:
    explicit ScalarFloor(int channels)
        : io_(channels), coef_(qvdyn_sections()), z_(static_cast<std::size_t>(channels * kBiquadsPerChannel * 2)) {}
    void block() {
        qv::dsp::FlushDenormals ftz;
        for (int i = 0; i < kBlock; ++i) {
            for (int c = 0; c < io_.channels(); ++c) {
                float v = io_.in(c)[i];
                float* z = &z_[static_cast<std::size_t>(c * kBiquadsPerChannel * 2)];
                for (int b = 0; b < kBiquadsPerChannel; ++b)
                    v = qvdyn::biquad_tick(coef_[static_cast<std::size_t>(b)], z + 2 * b, v);
                io_.out(c)[i] = v;
            }
        }
    }
    float sink() const { return io_.sink(); }

private:
    BlockInput io_;
    std::vector<qvdyn::Biquad> coef_;
    std::vector<float> z_;
};

// Its own code, not qvdyn's, so the reference stays put while qvdyn changes.
class LaneFloor {
public:
    explicit LaneFloor(int channels) : io_(channels), z_(static_cast<std::size_t>(channels / 2)) {
        const auto s = qvdyn_sections();
        for (int b = 0; b < kBiquadsPerChannel; ++b) {
            const qvdyn::Biquad& c = s[static_cast<std::size_t>(b)];
            const float v[5] = {c.b0, c.b1, c.b2, c.a1, c.a2};
            for (int j = 0; j < 5; ++j) {
                for (int k = 0; k < 4; ++k) coef_[b].c[j][k] = v[j];
            }
        }
    }
    void block() {
        qv::dsp::FlushDenormals ftz;
        for (int p = 0; p < io_.channels() / 2; ++p) {
            PairState& st = z_[static_cast<std::size_t>(p)];
            const float* in_l = io_.in(2 * p);
            const float* in_r = io_.in(2 * p + 1);
            float* out_l = io_.out(2 * p);
            float* out_r = io_.out(2 * p + 1);
            for (int i = 0; i < kBlock; ++i) {
                __m128 x = _mm_setr_ps(in_l[i], in_r[i], 0.0f, 0.0f);
#pragma GCC unroll 19
                for (int b = 0; b < kBiquadsPerChannel; ++b) {
                    const auto& c = coef_[b].c;
                    float(&z)[2][4] = st.z[b];
                    // transposed direct form II: y = b0 x + s1; s1 = b1 x - a1 y + s2; s2 = b2 x - a2 y
                    const __m128 y = _mm_add_ps(_mm_mul_ps(x, _mm_load_ps(c[0])), _mm_load_ps(z[0]));
                    const __m128 s1 = _mm_sub_ps(_mm_mul_ps(x, _mm_load_ps(c[1])), _mm_mul_ps(y, _mm_load_ps(c[3])));
                    _mm_store_ps(z[0], _mm_add_ps(s1, _mm_load_ps(z[1])));
                    _mm_store_ps(z[1], _mm_sub_ps(_mm_mul_ps(x, _mm_load_ps(c[2])), _mm_mul_ps(y, _mm_load_ps(c[4]))));
                    x = y;
                }
                alignas(16) float o[4];
                _mm_store_ps(o, x);
                out_l[i] = o[0];
                out_r[i] = o[1];
            }
        }
    }
    float sink() const { return io_.sink(); }

private:
    struct alignas(16) Section {
        float c[5][4]; // b0 b1 b2 a1 a2, one per lane
    };
    struct PairState {
        alignas(16) float z[kBiquadsPerChannel][2][4] = {};
    };
    BlockInput io_;
    Section coef_[kBiquadsPerChannel];
    std::vector<PairState> z_;
};

} // namespace qvdyn_bench
