/*
 * Supplies the Windows key query, the wait between polls and the thread start used by the
 * push-to-talk loop. The wait tries a waitable timer first and falls through to Sleep when
 * creating, arming or waiting on it fails.
 */
#include "ptt.h"

#include "input_thread.h"

#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace qva {
namespace {

// 15 ms on a high-resolution waitable timer; where Windows has none, Sleep(15)
// topped up by one more millisecond when the coarse tick fell short.
bool wait_poll_period() {
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
    if (timer) {
        LARGE_INTEGER due;
        // Negative means relative to now, in units of 100 ns: 150000 x 100 ns = 15 ms.
        due.QuadPart = -150000;
        const bool ok = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
                        WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
        CloseHandle(timer);
        if (ok) return true;
    }
    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&t0);
    Sleep(15);
    QueryPerformanceCounter(&t1);
    // Cross-multiplying avoids a rounding division: at 10,000,000 ticks per second, 140,000
    // elapsed ticks (14 ms) give 140,000,000 < 150,000,000, so one more Sleep follows.
    if (freq.QuadPart > 0 && (t1.QuadPart - t0.QuadPart) * 1000 < 15 * freq.QuadPart) Sleep(1);
    return true;
}

}  // namespace

PttEnv default_ptt_env() {
    PttEnv env;
    env.key_down = [](std::uint32_t code) {
        // The high bit tells whether the key is down now; the other bits are masked off.
        return (static_cast<unsigned short>(GetAsyncKeyState(static_cast<int>(code))) & 0x8000) != 0;
    };
    env.wait = wait_poll_period;
    env.start_thread = [](std::function<void()> body) { return start_named_thread("qva-ptt", std::move(body)); };
    return env;
}

}  // namespace qva
