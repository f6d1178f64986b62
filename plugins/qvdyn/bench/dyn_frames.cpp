// Callgrind driver: qvdyn_frames dyn|floor RATE CHANNELS BLOCKS runs that
// many 480-frame blocks of one workload (the script subtracts two runs to
// get instructions per frame without the set-up).
#include "dyn_workload.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: qvdyn_frames dyn|floor RATE CHANNELS BLOCKS\n", stderr);
        return 2;
    }
    const std::string kind = argv[1];
    const double rate = std::atof(argv[2]);
    const int channels = std::atoi(argv[3]);
    const long blocks = std::atol(argv[4]);
    if (channels < 2 || channels % 2 || blocks < 0 || !(rate > 0)) return 2;
    float sink = 0.0f;
    if (kind == "dyn") {
        qvdyn_bench::DynWorkload w(rate, channels);
        for (long i = 0; i < blocks; ++i) w.block();
        sink = w.sink();
    } else {
        qvdyn_bench::BiquadFloor f(channels);
        for (long i = 0; i < blocks; ++i) f.block();
        sink = f.sink();
    }
    std::printf("%g\n", static_cast<double>(sink));
    return 0;
}
