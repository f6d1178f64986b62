/*
 * Connects a VST 2 host to the DSP chain and gives each instance a worker thread for the shared
 * block. voz_create sets up the chain before it starts that thread, then returns the AEffect
 * inside the record; later host calls find the record again through effect->object. Host calls and
 * the worker meet in inst->dsp, so the record must outlive both, which its two references ensure:
 * voz_close drops one, the ending worker the other.
 */
#include "voz_plugin.h"

#include "voz_os.h"
#include "vst_text.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace qvvoz {

namespace {

std::atomic<std::int32_t> g_instance_counter{0};

VozInstance* instance_of(AEffect* e) { return static_cast<VozInstance*>(e->object); }

// fetch_sub returns the count before the drop, so 1 marks the last holder. acq_rel makes the other
// thread's writes visible before the memory goes. The capture buffers come from calloc in the
// worker, hence free; they may still be null.
void release(VozInstance* inst) {
    if (inst->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::free(inst->dsp.shared.before);
    std::free(inst->dsp.shared.after);
    delete inst;
}

void worker_main(void* arg) {
    auto* inst = static_cast<VozInstance*>(arg);
    voz_shm_run(inst->dsp.shared, inst->instance_id, *inst->platform, inst->stop);
    release(inst);
}

void voz_process_replacing(AEffect* e, float** inputs, float** outputs, VstInt32 frames) {
    const float* left = inputs[0];
    // With a single input, the left channel feeds both sides.
    const float* right = e->numInputs >= 2 ? inputs[1] : inputs[0];
    voz_process(instance_of(e)->dsp, left, right, outputs[0], e->numOutputs > 1 ? outputs[1] : nullptr, frames);
}

void voz_set_parameter(AEffect* e, VstInt32 index, float value) { voz_set_param(instance_of(e)->dsp, index, value); }

float voz_get_parameter(AEffect* e, VstInt32 index) { return voz_get_param(instance_of(e)->dsp, index); }

// The cast turns a negative index into a huge one (-1 becomes 4294967295), so one comparison
// rejects both ends.
bool param_index_ok(VstInt32 index) { return static_cast<std::uint32_t>(index) < kVozParamCount; }

void recompute_and_reset(VozInstance* inst) {
    voz_update_parameters(inst->dsp);
    voz_reset(inst->dsp);
}

} // namespace

AEffect* voz_create(AudioMasterCallback host, VozShmPlatform& platform) {
    auto* inst = new (std::nothrow) VozInstance();
    if (!inst) return nullptr;
    inst->host = host;
    inst->platform = &platform;
    voz_init(inst->dsp); // rate 48000, defaults, pick 0, recompute, reset

    AEffect& e = inst->effect;
    e.magic = kEffectMagic;
    e.dispatcher = voz_dispatcher;
    e.process = voz_process_replacing;
    e.setParameter = voz_set_parameter;
    e.getParameter = voz_get_parameter;
    e.numPrograms = 1;
    e.numParams = static_cast<VstInt32>(kVozParamCount);
    e.numInputs = 2;
    e.numOutputs = 2;
    e.flags = effFlagsCanReplacing;
    e.initialDelay = 0;
    e.object = inst;
    e.uniqueID = kVozUniqueId;
    e.version = kVozVersion;
    e.processReplacing = voz_process_replacing;
    e.processDoubleReplacing = nullptr;

    const std::int32_t n = g_instance_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    // Mixes in the process id, because instances in several processes can share one block: process
    // 0x1234 with n = 1 gives 0x123401.
    inst->instance_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(n) ^ (voz_process_id() << 8));

    // Both references must exist before the thread starts. A worker that cannot open the block
    // ends at once, and with a count of 1 it would free the record while this function still uses
    // it.
    inst->refs.store(2, std::memory_order_relaxed);
    inst->worker = voz_thread_start(worker_main, inst);
    // Without a worker the instance still processes, without meters or recordings.
    if (!inst->worker) inst->refs.store(1, std::memory_order_relaxed);
    return &inst->effect;
}

void voz_close(VozInstance* inst, unsigned wait_ms) {
    if (inst->worker) {
        inst->stop.store(1, std::memory_order_release);
        // The wait may time out. The worker then still holds its reference, so the release below
        // only lowers the count from 2 to 1.
        voz_thread_wait(inst->worker, wait_ms);
        voz_thread_close(inst->worker);
        inst->worker = nullptr;
    }
    release(inst);
}

VstIntPtr voz_dispatcher(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    VozInstance* inst = instance_of(effect);
    switch (opcode) {
    case effClose:
        voz_close(inst, kVozCloseWaitMs);
        return 0;
    case effGetParamLabel:
        // Clears nine bytes, so the host's buffer must be at least that long.
        if (ptr) std::memset(ptr, 0, 9);
        return 0;
    case effGetParamDisplay:
        if (param_index_ok(index)) {
            const float v = voz_param_value(static_cast<std::size_t>(index), voz_get_param(inst->dsp, index));
            char buf[32];
            qv::vst::put_param_text(ptr, qv::vst::fixed_text(buf, v, 1));
        }
        return 0;
    case effGetParamName:
        if (param_index_ok(index)) qv::vst::put_param_text(ptr, kVozParamSpecs[static_cast<std::size_t>(index)].name);
        return 0;
    case effSetSampleRate:
        voz_set_rate(inst->dsp, opt);
        // The derived values depend on the rate, so they are recomputed before the state is
        // cleared.
        recompute_and_reset(inst);
        return 0;
    case effMainsChanged:
        if (value != 0) recompute_and_reset(inst);
        return 0;
    case effEditGetRect: {
        // Static because the host receives its address and reads it after this call returns.
        static ERect rect{0, 0, 1, 1};
        if (ptr) *static_cast<ERect**>(ptr) = &rect;
        return 1;
    }
    case effCanBeAutomated:
        return 1;
    case effGetEffectName:
        qv::vst::put_zero_filled(ptr, "QV Voz", kVstMaxEffectNameLen);
        return 1;
    case effGetVendorString:
        qv::vst::put_zero_filled(ptr, "QV Audio", kVstMaxVendorStrLen);
        return 1;
    case effGetProductString:
        qv::vst::put_zero_filled(ptr, "QV Voz", kVstMaxProductStrLen);
        return 1;
    case effGetVendorVersion:
        return 1000;
    case effGetTailSize:
        return 1;
    case effGetVstVersion:
        return 2400;
    default:
        return 0;
    }
}

} // namespace qvvoz
