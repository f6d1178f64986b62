// Starting a thread that nobody joins (request threads, workers, waits).
#pragma once

#include <functional>

// Runs `body` on a new thread of its own and returns at once; false when the
// thread could not be made (body is then not run). On Windows the thread is
// made by the system directly: the C++ runtime's detach there can leave a
// thread made under heavy load that never starts.
bool start_detached_thread(std::function<void()> body);
