// Detached threads on Linux, through pthread attributes for the stack size.
#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "thread_start.h"

namespace {

void* run_body(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    try {
        (*body)();
    } catch (...) {
        // As with std::thread: an escaping exception ends the program rather
        // than unwinding through the C library's frames.
        std::terminate();
    }
    return nullptr;
}

}  // namespace

bool start_detached_thread(std::function<void()> body, std::size_t stack_bytes) {
    std::unique_ptr<std::function<void()>> owned;
    try {
        owned = std::make_unique<std::function<void()>>(std::move(body));
    } catch (...) {
        return false;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
    if (ok && stack_bytes != 0)
        ok = pthread_attr_setstacksize(&attr, std::max<std::size_t>(stack_bytes, PTHREAD_STACK_MIN)) == 0;
    pthread_t id;
    ok = ok && pthread_create(&id, &attr, run_body, owned.get()) == 0;
    pthread_attr_destroy(&attr);
    if (ok) owned.release();  // the thread owns it now
    return ok;
}
