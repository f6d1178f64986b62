#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <new>

#include "input_thread_platform.h"

namespace qva {

void name_current_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

namespace {

struct Start {
    void (*entry)(void*);
    void* arg;
};

void* thread_main(void* p) {
    const Start s = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    s.entry(s.arg);
    return nullptr;
}

}  // namespace

bool spawn_detached_thread(void (*entry)(void*), void* arg, std::size_t stack_bytes) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
    if (ok && stack_bytes != 0)
        ok = pthread_attr_setstacksize(&attr, std::max<std::size_t>(stack_bytes, PTHREAD_STACK_MIN)) == 0;
    Start* s = ok ? new (std::nothrow) Start{entry, arg} : nullptr;
    pthread_t id;
    if (s && pthread_create(&id, &attr, thread_main, s) != 0) {
        delete s;
        s = nullptr;
    }
    pthread_attr_destroy(&attr);
    return s != nullptr;
}

}  // namespace qva
