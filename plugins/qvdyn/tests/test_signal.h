// Deterministic stereo test material, bit-identical on every platform:
// integer noise and plain arithmetic only (no libm in the generator).
#pragma once

#include <cstdint>
#include <vector>

namespace qvdyn_test {

struct Stereo {
    std::vector<float> l, r;
};

// Quiet noise bed with footstep-like bursts, a loud low thump and a few
// hot peaks that drive the limiter. Amplitudes are exact binary fractions.
inline Stereo game_like(std::size_t frames, std::uint32_t seed = 12345u) {
    Stereo s;
    s.l.resize(frames);
    s.r.resize(frames);
    std::uint32_t x = seed;
    auto noise = [&x]() {
        x = x * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<std::int32_t>(x) >> 8) / 8388608.0f; // [-1, 1)
    };
    float lp = 0.0f, thump = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t t = i % 9600;
        float l = 0.002f * noise();
        float r = 0.002f * noise();
        if (t >= 2000 && t < 2600) { // burst of brighter noise, louder on the left
            const float env = static_cast<float>(2600 - t) / 600.0f;
            const float n = noise();
            l += 0.05f * env * n;
            r += 0.02f * env * n;
        }
        if (t >= 6000 && t < 7200) { // low thump: heavily low-passed noise
            lp += 0.01f * (noise() - lp);
            thump = 6.0f * lp * static_cast<float>(7200 - t) / 1200.0f;
            l += thump;
            r += thump;
        }
        if (t == 8000 || t == 8001) { // hot samples for the limiter
            l += 1.5f;
            r -= 1.2f;
        }
        s.l[i] = l;
        s.r[i] = r;
    }
    return s;
}

} // namespace qvdyn_test
