// The few operating-system services of the plug-in shell besides the block:
// the worker thread and the process id.
#pragma once

#include <cstdint>

namespace qvvoz {

using VozThreadProc = void (*)(void* arg);

// Starts proc(arg) on a new thread. On Windows the thread holds its own
// reference to this module and ends through FreeLibraryAndExitThread, so a
// host may unload the plug-in while the thread is still finishing. Null when
// the thread cannot be started.
void* voz_thread_start(VozThreadProc proc, void* arg);
// True when the thread has ended within `ms` milliseconds.
bool voz_thread_wait(void* thread, unsigned ms);
// Releases the handle; the thread itself keeps running if it has not ended.
void voz_thread_close(void* thread);

std::uint32_t voz_process_id();

} // namespace qvvoz
