// Detached worker threads with a name the debugger and the crash log show.
#pragma once

#include <functional>

namespace qva {

// Starts body on a detached thread named `name` (ASCII, at most 15
// characters); false when the thread could not be started.
bool start_named_thread(const char* name, std::function<void()> body);

}  // namespace qva
