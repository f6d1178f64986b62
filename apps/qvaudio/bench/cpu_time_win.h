// CPU time of this process and of one of its threads, for the benchmarks
// that measure a background cost under Wine.
#pragma once

#include <windows.h>

namespace qvbench {

inline double filetime_seconds(const FILETIME& f) {
    return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) * 1e-7;
}

// User and kernel time of the whole process, in seconds.
inline double cpu_seconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return filetime_seconds(kernel) + filetime_seconds(user);
}

// User and kernel time of one thread, in seconds (0 without a handle).
inline double thread_seconds(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    if (!thread || !GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0.0;
    return filetime_seconds(kernel) + filetime_seconds(user);
}

}  // namespace qvbench
