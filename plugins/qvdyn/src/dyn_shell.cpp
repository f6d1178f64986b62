// The VST 2 face of qvdyn: entry point, dispatcher and parameter calls.
#include "dyn_internal.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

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

// Copies at most max_chars characters of text and a terminating zero.
void copy_text(void* ptr, const char* text, std::size_t max_chars) {
  if (!ptr) return;
  char* dst = static_cast<char*>(ptr);
  std::size_t n = std::strlen(text);
  if (n > max_chars) n = max_chars;
  std::memcpy(dst, text, n);
  dst[n] = '\0';
}

const ERect kEditorRect = {0, 0, 1, 1};

VstIntPtr dyn_dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                         float opt) {
  DynInstance* d = record(e);
  const auto uindex = static_cast<std::uint32_t>(index);
  switch (opcode) {
    case effClose:
      std::free(d);
      return 0;
    case effGetParamLabel:
      copy_text(ptr, "", 0);
      return 0;
    case effGetParamDisplay:
      if (uindex < kParamCount) {
        // Fixed three decimals, correctly rounded and locale-free.
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf - 1, static_cast<double>(d->params[uindex]),
                               std::chars_format::fixed, 3);
        *r.ptr = '\0';
        copy_text(ptr, buf, 8);
      }
      return 0;
    case effGetParamName:
      if (uindex < kParamCount) {
        const std::string_view name = kParamNames[uindex];
        char buf[16] = {};
        std::memcpy(buf, name.data(), name.size());
        copy_text(ptr, buf, 8);
      }
      return 0;
    case effSetSampleRate:
      d->sample_rate = static_cast<double>(opt);
      d->dirty = 1;
      dyn_update_coefficients(d);
      dyn_reset(d);
      return 0;
    case effMainsChanged:
      if (value != 0) {
        dyn_update_coefficients(d);
        dyn_reset(d);
      }
      return 0;
    case effEditGetRect:
      if (ptr) *static_cast<const ERect**>(ptr) = &kEditorRect;
      return 1;
    case effCanBeAutomated:
      return 1;
    case effGetEffectName:
      copy_text(ptr, "QV Dynamics", 31);
      return 1;
    case effGetVendorString:
      copy_text(ptr, "QV Audio", 63);
      return 1;
    case effGetProductString:
      copy_text(ptr, "QV Dynamics", 63);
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

void dyn_set_parameter(AEffect* e, VstInt32 index, float value) {
  const auto uindex = static_cast<std::uint32_t>(index);
  if (uindex >= kParamCount) return;
  DynInstance* d = record(e);
  // NaN fails both comparisons and would be stored as is; it reads as 0.
  d->params[uindex] = value > 1.0f ? 1.0f : (value >= 0.0f ? value : 0.0f);
  d->dirty = 1;
}

float dyn_get_parameter(AEffect* e, VstInt32 index) {
  const auto uindex = static_cast<std::uint32_t>(index);
  return uindex < kParamCount ? record(e)->params[uindex] : 0.0f;
}

void dyn_process_replacing(AEffect* e, float** inputs, float** outputs, VstInt32 frames) {
  dyn_process_block(record(e), inputs, outputs, frames);
}

}  // namespace

AEffect* dyn_create(AudioMasterCallback host) {
  auto* d = static_cast<DynInstance*>(std::calloc(1, sizeof(DynInstance)));
  if (!d) return nullptr;
  d->host = host;
  d->sample_rate = 48000.0;
  for (int i = 0; i < kParamCount; ++i) d->params[i] = kParamDefaults[static_cast<std::size_t>(i)];
  AEffect& e = d->effect;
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
  e.object = d;
  e.uniqueID = qv_vst_fourcc('Q', 'V', 'D', 'Y');
  e.version = 1200;
  e.processReplacing = &dyn_process_replacing;
  dyn_update_coefficients(d);
  dyn_reset(d);
  return &d->effect;
}

}  // namespace qvdyn

QV_VST_EXPORT AEffect* VSTPluginMain(AudioMasterCallback host) { return qvdyn::dyn_create(host); }

#if !defined(_WIN32) && defined(QVDYN_SHARED_LIBRARY)
// The second name of the entry point; the Windows build gets it from the
// module definition file instead. Only in the library: in a program the
// symbol would take the place of the program's own main.
extern "C" __attribute__((visibility("default"))) AEffect* qvdyn_main_alias(AudioMasterCallback host)
    __asm__("main") __attribute__((alias("VSTPluginMain")));
#endif
