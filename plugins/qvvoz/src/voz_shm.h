// The block worker of one plug-in instance: publishes meters and a heartbeat
// in the shared block and serves recording requests. The operating system is
// reached only through VozShmPlatform, so one pass runs in tests against a
// block in ordinary memory and a fake clock.
#pragma once

#include "voz_dsp.h"
#include "voz_shm_layout.h"

#include <atomic>
#include <cstdint>

namespace qvvoz {

// A mapped block and the platform's handle behind it.
struct VozShmMapping {
    VozShmBlock* block = nullptr; // null when the block could not be opened
    void* os = nullptr;
};

class VozShmPlatform {
public:
    virtual ~VozShmPlatform() = default;
    // Creates or opens the named block and maps all of it.
    virtual VozShmMapping open_block() = 0;
    virtual void close_block(const VozShmMapping& mapping) = 0;
    // Milliseconds since 1970-01-01 UTC.
    virtual std::uint64_t now_ms() = 0;
    virtual void sleep_ms(unsigned ms) = 0;
};

// The real block of this build (Windows: Global\QVVozShm; elsewhere a POSIX
// shared-memory stand-in named by QVVOZ_SHM_NAME, default "/QVVozShm").
VozShmPlatform& voz_system_platform();

// 16-bit sample of a float in [-1, 1]: clamped, scaled by 32767, nearest with
// ties to even; NaN gives 0.
std::int16_t voz_to_i16(float x);

class VozShmWorker {
public:
    VozShmWorker(VozShared& shared, std::int32_t instance_id) : sh_(shared), inst_(instance_id) {}

    // Takes over a mapped block: writes version and magic when absent, counts
    // itself in, and treats the request already present as seen.
    void attach(VozShmBlock* block);
    // One worker pass at time `now` (ms since 1970), without sleeping.
    void pass(std::uint64_t now);
    // Counts itself out; the block keeps its contents.
    void detach();

    std::uint64_t last_seen() const { return last_seen_; }

private:
    VozShared& sh_;
    std::int32_t inst_;
    VozShmBlock* blk_ = nullptr;
    std::uint64_t last_seen_ = 0;
    std::uint64_t served_ = 0;
    float prev_[5] = {}; // det, in, out, comp, lim of the previous snapshot
};

// The whole worker: attach, a pass every 50 ms until `stop`, detach. Returns
// at once when the block cannot be opened.
void voz_shm_run(VozShared& shared, std::int32_t instance_id, VozShmPlatform& platform,
                 const std::atomic<std::int32_t>& stop);

} // namespace qvvoz
