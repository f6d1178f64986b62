/*
 * Wraps the body so that the new thread names itself first; only the name's pointer is captured,
 * so its text must outlive the start.
 */
#include "input_thread.h"

#include "input_thread_platform.h"
#include "thread_start.h"

namespace qva {

bool start_named_thread(const char* name, std::function<void()> body, std::size_t stack_bytes) {
    return start_detached_thread(
        [name, body = std::move(body)] {
            name_current_thread(name);
            body();
        },
        stack_bytes);
}

}  // namespace qva
