/*
 * Names the calling thread through pthread_setname_np and ignores its result.
 */
#include <pthread.h>

#include "input_thread_platform.h"

namespace qva {

void name_current_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace qva
