// Detached threads on Linux: the C++ runtime's own.
#include <thread>

#include "thread_start.h"

bool start_detached_thread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (...) {
        return false;
    }
}
