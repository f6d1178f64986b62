// Reference form of the microphone chain for the bench's --verify mode.
#pragma once

#include "voz_dsp.h"

namespace qvvoz {

void voz_process_reference(VozDsp& d, const float* left, const float* right, float* out0, float* out1,
                           std::int32_t frames);

} // namespace qvvoz
