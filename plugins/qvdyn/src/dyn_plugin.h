// The VST 2 face of qvdyn: the instance record the host holds and its
// creation. The signal processing lives in dyn_dsp.h.
#pragma once

#include "dyn_dsp.h"
#include "vst2.h"

namespace qvdyn {

struct DynInstance {
    AEffect effect;                     // first: the host's AEffect* is the record's address too
    AudioMasterCallback host = nullptr; // stored, never called
    DynDsp dsp;
};

// A new instance with reset state, or null when memory is short.
AEffect* dyn_create(AudioMasterCallback host);

// The signal processing record behind a header made by dyn_create.
inline DynDsp* dyn_dsp_of(AEffect* e) { return &static_cast<DynInstance*>(e->object)->dsp; }

} // namespace qvdyn
