// Callgrind driver: qvdyn_frames dyn|lanes|scalar RATE CHANNELS BLOCKS runs
// that many 480-frame blocks of one workload (qvdyn, the lane floor or the
// scalar floor); the script subtracts two runs to get instructions per frame
// without the set-up.
#include "dyn_workload.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

template <class W> float run(W& w, long blocks) {
    for (long i = 0; i < blocks; ++i) w.block();
    return w.sink();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: qvdyn_frames dyn|lanes|scalar RATE CHANNELS BLOCKS\n", stderr);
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
        sink = run(w, blocks);
    } else if (kind == "lanes") {
        qvdyn_bench::LaneFloor f(channels);
        sink = run(f, blocks);
    } else if (kind == "scalar") {
        qvdyn_bench::ScalarFloor f(channels);
        sink = run(f, blocks);
    } else {
        return 2;
    }
    std::printf("%g\n", static_cast<double>(sink));
    return 0;
}
