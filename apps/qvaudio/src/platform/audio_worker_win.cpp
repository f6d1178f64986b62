#include "audio_worker.h"

#include <windows.h>
#include <objbase.h>

#include "core_audio_com_win.h"

namespace qva {

void audio_worker_thread_setup() {
    ensure_com_initialized();
    // SetThreadDescription exists from Windows 10 1607; look it up so the
    // program still starts where it is missing.
    using SetDesc = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    if (HMODULE k = GetModuleHandleW(L"kernel32.dll")) {
        auto fn = reinterpret_cast<SetDesc>(
            reinterpret_cast<void*>(GetProcAddress(k, "SetThreadDescription")));
        if (fn) fn(GetCurrentThread(), L"qva-com");
    }
}

}  // namespace qva
