/*
 * Moves one instance's meters from the audio side into the shared block and carries recordings the
 * same way. voz_shm_run opens the block, then calls attach, pass repeatedly and detach on one
 * thread, so the worker's own members need no locking. A recording spans several passes: one
 * accepts a request, allocates buffers and raises capturing; a later one finds ready set, copies
 * the samples as 16-bit values and reports the request as done.
 */
#include "voz_shm.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qvvoz {

namespace {

// The block's scalar fields are shared with other instances and with qvaudio:
// every access is a single atomic load or store, last writer wins.
template <class T> void put(T& field, T value, std::memory_order order = std::memory_order_relaxed) {
    std::atomic_ref<T>(field).store(value, order);
}
template <class T> T get(T& field) { return std::atomic_ref<T>(field).load(std::memory_order_relaxed); }

std::atomic_ref<std::uint32_t> magic_word(VozShmBlock* b) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(b->magic));
}

std::uint32_t magic_value() {
    std::uint32_t m;
    std::memcpy(&m, kVozShmMagic, 4);
    return m;
}

// The small offset keeps silence finite: 0 gives -240 dB, while 0.1 still gives -20 dB.
float to_db(float x) { return 20.0f * std::log10(x + 1e-12f); }

} // namespace

std::int16_t voz_to_i16(float x) {
    // NaN would pass through clamp, and converting it to an integer is undefined.
    if (std::isnan(x)) return 0;
    const double c = std::clamp(static_cast<double>(x), -1.0, 1.0) * 32767.0;
    return static_cast<std::int16_t>(std::nearbyint(c));
}

void VozShmWorker::attach(VozShmBlock* block) {
    blk_ = block;
    if (magic_word(blk_).load(std::memory_order_acquire) != magic_value()) {
        // The version goes in before the magic, so a reader that acquires the magic also sees the
        // version.
        put(blk_->version, kVozShmVersion);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        magic_word(blk_).store(magic_value(), std::memory_order_release);
    }
    // Other instances change this count too, so it needs an atomic addition; a separate load and
    // store could lose one.
    std::atomic_ref<std::int32_t>(blk_->ninst).fetch_add(1, std::memory_order_seq_cst);
    last_seen_ = get(blk_->rec_request);
    served_ = 0;
}

void VozShmWorker::detach() {
    if (!blk_) return;
    std::atomic_ref<std::int32_t>(blk_->ninst).fetch_sub(1, std::memory_order_seq_cst);
    blk_ = nullptr;
}

void VozShmWorker::pass(std::uint64_t now) {
    VozShmBlock* b = blk_;
    const float snap[5] = {
        sh_.det.load(std::memory_order_relaxed), sh_.in.load(std::memory_order_relaxed),
        sh_.out.load(std::memory_order_relaxed), sh_.comp.load(std::memory_order_relaxed),
        sh_.lim.load(std::memory_order_relaxed),
    };
    const float gate = sh_.gate.load(std::memory_order_relaxed);
    sh_.meter_read.fetch_add(1, std::memory_order_relaxed);
    // The audio thread restarts its maxima after a snapshot, so the next one
    // may cover only part of the 50 ms; the larger of two covers all of it.
    float pub[5];
    // Snapshots of 0.8, 0.1 and 0.1 publish 0.8, 0.8 and 0.1, so a peak shows for two passes.
    for (int i = 0; i < 5; ++i) {
        pub[i] = std::max(snap[i], prev_[i]);
        prev_[i] = snap[i];
    }
    const double rate = sh_.rate.load(std::memory_order_relaxed);
    const std::int32_t capturing = sh_.capturing.load(std::memory_order_acquire);
    put(b->det, to_db(pub[0]));
    put(b->in, to_db(pub[1]));
    put(b->out, to_db(pub[2]));
    put(b->gate, gate);
    put(b->comp, pub[3]);
    put(b->lim, pub[4]);
    put(b->inst, inst_);
    put(b->rate, static_cast<std::int32_t>(std::min(rate, 2147483647.0)));
    put(b->pick, sh_.pick.load(std::memory_order_relaxed));
    put(b->rec, capturing ? 1 : 0);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The beat is stored last: a reader that acquires a new beat sees the values of that pass or
    // later ones.
    put(b->beat, now, std::memory_order_release);

    const std::uint64_t r = get(b->rec_request);
    // The subtraction is unsigned, so a request stamped later than now wraps to a huge age and is
    // refused. A refused request is not marked as seen and can still be taken by a later pass
    // while it is young enough.
    if (r != 0 && r != last_seen_ && capturing == 0 && sh_.ready.load(std::memory_order_acquire) == 0 &&
        now - r < kVozRequestMaxAgeMs) {
        // Five seconds of samples, 240000 at 48 kHz, unless the block's limit is lower.
        const std::int32_t count =
            static_cast<std::int32_t>(std::min(5.0 * rate, static_cast<double>(kVozShmMaxSamples)));
        std::free(sh_.before);
        std::free(sh_.after);
        sh_.before = static_cast<float*>(std::calloc(static_cast<std::size_t>(count), sizeof(float)));
        sh_.after = static_cast<float*>(std::calloc(static_cast<std::size_t>(count), sizeof(float)));
        // If either allocation fails, no capture starts, yet the request counts as seen and is not
        // retried.
        if (sh_.before && sh_.after) {
            sh_.capacity = count;
            sh_.filled.store(0, std::memory_order_relaxed);
            sh_.ready.store(0, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            // Raised last, once the buffers, capacity and counters are in place for the audio
            // thread.
            sh_.capturing.store(1, std::memory_order_seq_cst);
            served_ = r;
        }
        last_seen_ = r;
    }

    if (sh_.ready.load(std::memory_order_acquire)) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const std::int32_t n = std::min<std::int32_t>(sh_.capacity, kVozShmMaxSamples);
        for (std::int32_t i = 0; i < n; ++i) {
            b->before[i] = voz_to_i16(sh_.before[i]);
            b->after[i] = voz_to_i16(sh_.after[i]);
        }
        put(b->rec_n, n);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        // Samples and length come first, so whoever sees this request's number here finds them
        // complete. Clearing ready afterwards lets the next request in.
        put(b->rec_done, served_, std::memory_order_release);
        sh_.ready.store(0, std::memory_order_release);
    }
}

void voz_shm_run(VozShared& shared, std::int32_t instance_id, VozShmPlatform& platform,
                 const std::atomic<std::int32_t>& stop) {
    const VozShmMapping mapping = platform.open_block();
    if (!mapping.block) return;
    VozShmWorker worker(shared, instance_id);
    worker.attach(mapping.block);
    while (!stop.load(std::memory_order_acquire)) {
        worker.pass(platform.now_ms());
        platform.sleep_ms(50);
    }
    // Must precede close_block, because detach still writes to the mapping.
    worker.detach();
    platform.close_block(mapping);
}

} // namespace qvvoz
