#include <string>

#include <windows.h>

#include "input_thread_platform.h"

namespace qva {

void name_current_thread(const char* name) {
    // SetThreadDescription exists from Windows 10 1607; looked up so the
    // program still starts where it is missing.
    using SetDesc = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE k = GetModuleHandleW(L"kernel32.dll");
    if (!k) return;
    auto fn = reinterpret_cast<SetDesc>(reinterpret_cast<void*>(GetProcAddress(k, "SetThreadDescription")));
    if (!fn) return;
    const std::wstring wname(name, name + std::char_traits<char>::length(name));
    fn(GetCurrentThread(), wname.c_str());
}

}  // namespace qva
