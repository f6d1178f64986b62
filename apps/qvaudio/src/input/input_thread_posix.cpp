#include <pthread.h>

namespace qva {

void name_current_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace qva
