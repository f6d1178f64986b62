/*
 * Carries a thread body through a plain pointer: own_body puts it on the heap, and exactly one of
 * run_owned_body and drop_owned_body must then take it, or it leaks or is freed twice.
 */
#include "thread_start.h"

#include <exception>
#include <memory>

#include "thread_start_platform.h"

namespace thread_start_detail {

std::function<void()>* own_body(std::function<void()>&& body) noexcept {
    try {
        return new std::function<void()>(std::move(body));
    } catch (...) {
        return nullptr;
    }
}

void run_owned_body(void* body) noexcept {
    std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
    try {
        (*owned)();
    } catch (...) {
        std::terminate();
    }
}

void drop_owned_body(std::function<void()>* body) noexcept { delete body; }

}  // namespace thread_start_detail
