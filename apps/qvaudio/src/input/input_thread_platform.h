// What the named threads need of each system.
#pragma once

#include <cstddef>

namespace qva {

void name_current_thread(const char* name);

// Runs entry(arg) on a new detached thread; a stack_bytes of 0 keeps the
// system's default. False when the thread could not be started (entry is
// then never called).
bool spawn_detached_thread(void (*entry)(void*), void* arg, std::size_t stack_bytes);

}  // namespace qva
