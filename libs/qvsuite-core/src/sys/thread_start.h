// Starting a thread that nobody joins (request threads, workers, waits).
#pragma once

#include <cstddef>
#include <functional>

// Runs `body` on a new thread of its own and returns at once; false when the
// thread could not be made (body is then not run). `stack_bytes` of 0 keeps
// the system's default stack; threads that need little ask for less, since
// freeing big stacks costs every processor a flush. On Windows the thread is
// made by the system directly: the C++ runtime's detached thread there was
// seen never to start when the machine was busy.
bool start_detached_thread(std::function<void()> body, std::size_t stack_bytes = 0);
