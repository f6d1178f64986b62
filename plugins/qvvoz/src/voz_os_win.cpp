// Windows body of the block and the worker thread. Only KERNEL32 is linked:
// advapi32 is loaded at run time for the block's security descriptor.
#include "voz_os.h"
#include "voz_shm.h"

#include <windows.h>

namespace qvvoz {

namespace {

// Full access for the local system, the administrators, the local service
// (the audio engine's account) and interactive users; no integrity label.
constexpr char kSddl[] = "D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;LS)(A;;GA;;;IU)";
constexpr DWORD kSddlRevision1 = 1;

using ConvertSddlProc = BOOL(WINAPI*)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);

class WinShmPlatform final : public VozShmPlatform {
public:
    VozShmMapping open_block() override {
        // Stays null when advapi32, the function or the conversion fails; the block is then
        // created with the default security of the process.
        PSECURITY_DESCRIPTOR sd = nullptr;
        HMODULE advapi = LoadLibraryW(L"advapi32.dll");
        if (advapi) {
            auto convert = reinterpret_cast<ConvertSddlProc>(reinterpret_cast<void*>(
                GetProcAddress(advapi, "ConvertStringSecurityDescriptorToSecurityDescriptorA")));
            if (convert && !convert(kSddl, kSddlRevision1, &sd, nullptr)) sd = nullptr;
        }
        SECURITY_ATTRIBUTES sa{};
        sa.nLength = sizeof sa;
        sa.lpSecurityDescriptor = sd;
        sa.bInheritHandle = FALSE;
        const unsigned long long size = kVozShmSize;
        // INVALID_HANDLE_VALUE backs the block with the paging file instead of a disk file. If the
        // name already exists, the call opens that block, so separate callers share the same
        // memory.
        HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, sd ? &sa : nullptr, PAGE_READWRITE,
                                            static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), kVozShmName);
        // The conversion allocates the descriptor with LocalAlloc, and it has to last until the
        // mapping call has used it.
        if (sd) LocalFree(sd);
        if (advapi) FreeLibrary(advapi);
        if (!mapping) return {};
        void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kVozShmSize);
        if (!view) {
            CloseHandle(mapping);
            return {};
        }
        return {static_cast<VozShmBlock*>(view), mapping};
    }
    void close_block(const VozShmMapping& m) override {
        UnmapViewOfFile(m.block);
        CloseHandle(static_cast<HANDLE>(m.os));
    }
    std::uint64_t now_ms() override {
        FILETIME ft;
        GetSystemTimeAsFileTime(&ft);
        // FILETIME counts 100 ns steps since 1601. Dividing by 10000 gives milliseconds, and the
        // subtraction moves the origin to 1970: t = 116444736000000000 becomes 11644473600000,
        // then 0. This matches the epoch of the POSIX clock.
        const std::uint64_t t = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
        return t / 10000 - 11644473600000ULL;
    }
    void sleep_ms(unsigned ms) override { Sleep(ms); }
};

// Start arguments, allocated by voz_thread_start and owned by the new thread once CreateThread
// succeeds.
struct ThreadStart {
    VozThreadProc proc;
    void* arg;
    HMODULE module;
};

DWORD WINAPI thread_main(LPVOID p) {
    // Copied and freed before proc runs, because the thread exits without returning here and needs
    // module at the very end.
    ThreadStart start = *static_cast<ThreadStart*>(p);
    HeapFree(GetProcessHeap(), 0, p);
    start.proc(start.arg);
    // Returning would run code of a module the host may already have freed.
    FreeLibraryAndExitThread(start.module, 0);
}

} // namespace

VozShmPlatform& voz_system_platform() {
    static WinShmPlatform platform;
    return platform;
}

void* voz_thread_start(VozThreadProc proc, void* arg) {
    HMODULE self = nullptr;
    // Looking the module up by an address inside it also raises its reference count; the thread
    // gives that reference back on exit.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&thread_main)), &self))
        return nullptr;
    auto* start = static_cast<ThreadStart*>(HeapAlloc(GetProcessHeap(), 0, sizeof(ThreadStart)));
    if (!start) {
        FreeLibrary(self);
        return nullptr;
    }
    *start = {proc, arg, self};
    HANDLE h = CreateThread(nullptr, 0, thread_main, start, 0, nullptr);
    // No thread exists to take over the arguments and the module reference, so both are released
    // here.
    if (!h) {
        HeapFree(GetProcessHeap(), 0, start);
        FreeLibrary(self);
        return nullptr;
    }
    return h;
}

bool voz_thread_wait(void* thread, unsigned ms) {
    // A timeout and a failed wait both give false; ms = 0 only polls.
    return WaitForSingleObject(static_cast<HANDLE>(thread), ms) == WAIT_OBJECT_0;
}

void voz_thread_close(void* thread) { CloseHandle(static_cast<HANDLE>(thread)); }

std::uint32_t voz_process_id() { return GetCurrentProcessId(); }

} // namespace qvvoz
