// Detached threads on Linux, through pthread attributes for the stack size.
#include <limits.h>
#include <pthread.h>

#include <algorithm>

#include "thread_start.h"
#include "thread_start_platform.h"

namespace {

void* thread_main(void* body) {
    thread_start_detail::run_owned_body(body);
    return nullptr;
}

}  // namespace

bool start_detached_thread(std::function<void()> body, std::size_t stack_bytes) {
    auto* owned = thread_start_detail::own_body(std::move(body));
    if (!owned) return false;
    pthread_attr_t attr;
    bool ok = pthread_attr_init(&attr) == 0;
    if (ok) {
        // Detached, so the system frees the thread's resources when it ends, as nobody joins it.
        ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
        // A size below PTHREAD_STACK_MIN would be refused, so small requests are raised to it.
        if (ok && stack_bytes != 0)
            ok = pthread_attr_setstacksize(&attr, std::max<std::size_t>(stack_bytes, PTHREAD_STACK_MIN)) == 0;
        pthread_t id;
        ok = ok && pthread_create(&id, &attr, thread_main, owned) == 0;
        pthread_attr_destroy(&attr);
    }
    // Once pthread_create succeeds, the new thread owns the body and may already have freed it, so
    // it is dropped only on failure.
    if (!ok) thread_start_detail::drop_owned_body(owned);
    return ok;
}
