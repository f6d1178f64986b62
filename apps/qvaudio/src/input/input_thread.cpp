#include "input_thread.h"

#include "thread_start.h"

#include <thread>

namespace qva {

void name_current_thread(const char* name);  // per platform

bool start_named_thread(const char* name, std::function<void()> body) {
    return start_detached_thread([name, body = std::move(body)] {
        name_current_thread(name);
        body();
    });
}

}  // namespace qva
