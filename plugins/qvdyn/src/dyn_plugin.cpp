// The VST 2 face of qvdyn: entry point, dispatcher and parameter calls.
#include "dyn_plugin.h"

#include "vst_text.h"

#include <cstdlib>
#include <new>

namespace qvdyn {

namespace {

// A host gives effGetParamName room for 8 characters; none may be cut.
static_assert([] {
    for (std::string_view n : kParamNames) {
        if (n.empty() || n.size() > 8) return false;
    }
    return true;
}());

DynInstance* record(AEffect* e) { return static_cast<DynInstance*>(e->object); }

const ERect kEditorRect = {0, 0, 1, 1};

// The recompute and reset of a sample-rate change or a restart; the delay the
// host compensates follows the rate.
void recompute_and_reset(DynInstance* inst) {
    dyn_update_coefficients(&inst->dsp);
    dyn_reset(&inst->dsp);
    inst->effect.initialDelay = dyn_latency(&inst->dsp);
}

VstIntPtr dyn_dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    DynInstance* inst = record(e);
    const auto uindex = static_cast<std::uint32_t>(index);
    switch (opcode) {
    case effClose:
        delete inst;
        return 0;
    case effGetParamLabel:
        qv::vst::copy_text(ptr, "", 0);
        return 0;
    case effGetParamDisplay:
        if (uindex < kParamCount) {
            char buf[32];
            qv::vst::copy_text(ptr, qv::vst::fixed_text(buf, dyn_get_param(&inst->dsp, index), 3), 8);
        }
        return 0;
    case effGetParamName:
        if (uindex < kParamCount) qv::vst::copy_text(ptr, kParamNames[uindex], 8);
        return 0;
    case effSetSampleRate:
        dyn_set_rate(&inst->dsp, static_cast<double>(opt));
        recompute_and_reset(inst);
        return 0;
    case effMainsChanged:
        if (value != 0) recompute_and_reset(inst);
        return 0;
    case effEditGetRect:
        if (ptr) *static_cast<const ERect**>(ptr) = &kEditorRect;
        return 1;
    case effCanBeAutomated:
        return 1;
    case effGetEffectName:
        qv::vst::copy_text(ptr, "QV Dynamics", 31);
        return 1;
    case effGetVendorString:
        qv::vst::copy_text(ptr, "QV Audio", 63);
        return 1;
    case effGetProductString:
        qv::vst::copy_text(ptr, "QV Dynamics", 63);
        return 1;
    case effGetVendorVersion:
        return 1200;
    case effGetTailSize:
        return 1;
    case effGetVstVersion:
        return 2400;
    default:
        return 0;
    }
}

void dyn_set_parameter(AEffect* e, VstInt32 index, float value) { dyn_set_param(&record(e)->dsp, index, value); }

float dyn_get_parameter(AEffect* e, VstInt32 index) { return dyn_get_param(&record(e)->dsp, index); }

void dyn_process_replacing(AEffect* e, float** inputs, float** outputs, VstInt32 frames) {
    dyn_process_block(&record(e)->dsp, inputs, outputs, frames);
}

} // namespace

AEffect* dyn_create(AudioMasterCallback host) {
    // Value-initialised: every field not set below starts at zero.
    auto* inst = new (std::nothrow) DynInstance();
    if (!inst) return nullptr;
    inst->host = host;
    AEffect& e = inst->effect;
    e.magic = kEffectMagic;
    e.dispatcher = &dyn_dispatcher;
    e.process = &dyn_process_replacing;
    e.setParameter = &dyn_set_parameter;
    e.getParameter = &dyn_get_parameter;
    e.numPrograms = 1;
    e.numParams = kParamCount;
    e.numInputs = 2;
    e.numOutputs = 2;
    e.flags = effFlagsCanReplacing;
    e.object = inst;
    e.uniqueID = qv_vst_fourcc('Q', 'V', 'D', 'Y');
    e.version = 1200;
    e.processReplacing = &dyn_process_replacing;
    dyn_init(&inst->dsp);
    e.initialDelay = dyn_latency(&inst->dsp);
    return &inst->effect;
}

} // namespace qvdyn

QV_VST_EXPORT AEffect* VSTPluginMain(AudioMasterCallback host) { return qvdyn::dyn_create(host); }

#if !defined(_WIN32) && defined(QVDYN_SHARED_LIBRARY)
// The second name of the entry point; the Windows build gets it from the
// module definition file instead. Only in the library: in a program the
// symbol would take the place of the program's own main.
extern "C" __attribute__((visibility("default"))) AEffect* qvdyn_main_alias(AudioMasterCallback host) __asm__("main")
    __attribute__((alias("VSTPluginMain")));
#endif
