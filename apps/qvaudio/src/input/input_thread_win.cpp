#include <string>

#include <windows.h>
#include <process.h>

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

namespace {

unsigned __stdcall thread_main(void* arg) {
    run_named_thread(arg);
    return 0;
}

}  // namespace

bool spawn_detached_thread(void* arg, std::size_t stack_bytes) {
    // The size is the reservation; pages are committed as the stack grows.
    const unsigned flags = stack_bytes != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
    const uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_main, arg, flags, nullptr);
    if (h == 0) return false;
    CloseHandle(reinterpret_cast<HANDLE>(h));
    return true;
}

}  // namespace qva
