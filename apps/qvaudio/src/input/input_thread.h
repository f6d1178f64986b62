// Detached worker threads with a name the debugger and the crash log show.
#pragma once

#include <cstddef>
#include <functional>

namespace qva {

// Starts body on a detached thread named `name` (ASCII, at most 15
// characters) with the system's default stack, or with `stack_bytes` of
// stack when that is not 0; false when the thread could not be started.
bool start_named_thread(const char* name, std::function<void()> body, std::size_t stack_bytes = 0);

}  // namespace qva
