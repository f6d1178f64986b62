// Second process for the Wine test: maps Global\QVVozShm as qvaudio does and
// reports whether the heartbeat moves. Exit codes: 0 moving, 2 no block or no
// magic, 3 heartbeat still.
#include "voz_shm_layout.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>

int wmain() {
    using namespace qvvoz;
    HANDLE h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kVozShmName);
    if (!h) return 2;
    auto* b = static_cast<VozShmBlock*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, kVozShmSize));
    if (!b || std::memcmp(b->magic, kVozShmMagic, 4) != 0) return 2;
    const std::uint64_t first = std::atomic_ref<std::uint64_t>(b->beat).load();
    // The worker moves the beat every 50 ms; a minute leaves room for a
    // machine too busy to run it that often.
    const ULONGLONG until = GetTickCount64() + 60000;
    while (GetTickCount64() < until) {
        Sleep(20);
        if (std::atomic_ref<std::uint64_t>(b->beat).load() > first) {
            std::printf("beat %llu -> moved, ninst %d\n", static_cast<unsigned long long>(first), b->ninst);
            return 0;
        }
    }
    return 3;
}
