// The VST 2 shell of the microphone filter: the instance record, its
// creation and its close. The exported entry points sit in voz_entry.cpp.
#pragma once

#include "voz_dsp.h"
#include "voz_shm.h"
#include "vst2.h"

#include <atomic>
#include <cstdint>

namespace qvvoz {

inline constexpr VstInt32 kVozUniqueId = qv_vst_fourcc('Q', 'V', 'V', 'Z');
inline constexpr VstInt32 kVozVersion = 1000;
// How long effClose waits for the worker, which ends within one 50 ms pass.
inline constexpr unsigned kVozCloseWaitMs = 2000;

struct VozInstance {
    AEffect effect;                     // first: hosts hand back the AEffect pointer
    AudioMasterCallback host = nullptr; // kept, never called
    VozDsp dsp;
    VozShmPlatform* platform = nullptr;
    std::atomic<std::int32_t> stop{0};
    // One reference for the host (dropped by effClose) and one for the worker
    // while it runs; whoever drops the last frees the record.
    std::atomic<std::int32_t> refs{1};
    void* worker = nullptr;
    std::int32_t instance_id = 0;
};

// A new instance using `platform` for its block worker; null when out of memory.
AEffect* voz_create(AudioMasterCallback host, VozShmPlatform& platform);
// effClose: stops the worker, waits at most wait_ms for it, drops the host's
// reference. The record is freed here when the worker has ended, else by the
// worker as it ends.
void voz_close(VozInstance* inst, unsigned wait_ms);

VstIntPtr voz_dispatcher(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

} // namespace qvvoz
