// Exported entry points of the plug-in library.
#include "voz_plugin.h"

QV_VST_EXPORT AEffect* VSTPluginMain(AudioMasterCallback host) {
    return qvvoz::voz_create(host, qvvoz::voz_system_platform());
}

// Older hosts look for "main". C++ reserves that name, so the function has
// another one and is exported as "main" (qvvoz.def on Windows, an assembler
// name elsewhere).
#if defined(_WIN32)
extern "C" AEffect* voz_main(AudioMasterCallback host) { return VSTPluginMain(host); }
#else
extern "C" __attribute__((visibility("default"))) AEffect* voz_main(AudioMasterCallback host) __asm__("main");
extern "C" AEffect* voz_main(AudioMasterCallback host) { return VSTPluginMain(host); }
#endif
