#include <limits.h>
#include <pthread.h>

#include <algorithm>

#include "input_thread_platform.h"

namespace qva {

void name_current_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

namespace {

void* thread_main(void* arg) {
    run_named_thread(arg);
    return nullptr;
}

}  // namespace

bool spawn_detached_thread(void* arg, std::size_t stack_bytes) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
    if (ok && stack_bytes != 0)
        ok = pthread_attr_setstacksize(&attr, std::max<std::size_t>(stack_bytes, PTHREAD_STACK_MIN)) == 0;
    pthread_t id;
    ok = ok && pthread_create(&id, &attr, thread_main, arg) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}

}  // namespace qva
