// What the named threads need of each system.
#pragma once

#include <cstddef>

namespace qva {

void name_current_thread(const char* name);

// The body of every named thread (input_thread.cpp); owns arg.
void run_named_thread(void* arg);

// Runs run_named_thread(arg) on a new detached thread; a stack_bytes of 0
// keeps the system's default. False when the thread could not be started
// (arg is then still the caller's).
bool spawn_detached_thread(void* arg, std::size_t stack_bytes);

}  // namespace qva
