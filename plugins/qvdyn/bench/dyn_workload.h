// Workloads shared by the benchmark and the callgrind driver: qvdyn on
// 480-frame blocks (one stereo instance per channel pair, as Equalizer APO
// runs it), and the floor: a bare loop of the same number of float biquads
// per frame (15 crossover and 4 EQ sections per channel).
#pragma once

#include "dyn_plugin.h"

#include <cstdint>
#include <vector>

namespace qvdyn_bench {

inline constexpr int kBlock = 480;
inline constexpr int kBiquadsPerChannel = qvdyn::kXoverBiquads + qvdyn::kBands;

class DynWorkload {
public:
    DynWorkload(double rate, int channels) : channels_(channels) {
        for (int p = 0; p < channels / 2; ++p) {
            AEffect* e = qvdyn::dyn_create(nullptr);
            e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
            e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0.0f);
            effects_.push_back(e);
        }
        buffers_.assign(static_cast<std::size_t>(channels), std::vector<float>(kBlock));
        std::uint32_t x = 1;
        for (auto& ch : buffers_) {
            for (float& v : ch) {
                x = x * 1664525u + 1013904223u;
                v = static_cast<float>(static_cast<std::int32_t>(x) >> 8) / 8388608.0f * 0.1f;
            }
        }
        out_.assign(static_cast<std::size_t>(channels), std::vector<float>(kBlock));
    }
    ~DynWorkload() {
        for (AEffect* e : effects_) e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    }
    DynWorkload(const DynWorkload&) = delete;
    DynWorkload& operator=(const DynWorkload&) = delete;

    void block() {
        for (std::size_t p = 0; p < effects_.size(); ++p) {
            float* in[2] = {buffers_[2 * p].data(), buffers_[2 * p + 1].data()};
            float* out[2] = {out_[2 * p].data(), out_[2 * p + 1].data()};
            effects_[p]->processReplacing(effects_[p], in, out, kBlock);
        }
    }
    float sink() const { return out_[0][kBlock - 1]; }

private:
    int channels_;
    std::vector<AEffect*> effects_;
    std::vector<std::vector<float>> buffers_, out_;
};

class BiquadFloor {
public:
    explicit BiquadFloor(int channels) : channels_(channels) {
        qvdyn::dyn_design_crossover(&coef_, 0, 1000.0, 48000.0);
        z_.assign(static_cast<std::size_t>(channels * kBiquadsPerChannel * 2), 0.0f);
        in_.assign(static_cast<std::size_t>(channels), std::vector<float>(kBlock, 0.01f));
        out_ = in_;
    }
    void block() {
        for (int i = 0; i < kBlock; ++i) {
            for (int c = 0; c < channels_; ++c) {
                float v = in_[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)];
                float* z = &z_[static_cast<std::size_t>(c * kBiquadsPerChannel * 2)];
                for (int b = 0; b < kBiquadsPerChannel; ++b) v = qvdyn::biquad_tick(coef_, z + 2 * b, v);
                out_[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = v;
            }
        }
    }
    float sink() const { return out_[0][kBlock - 1]; }

private:
    int channels_;
    qvdyn::Biquad coef_;
    std::vector<float> z_;
    std::vector<std::vector<float>> in_, out_;
};

} // namespace qvdyn_bench
