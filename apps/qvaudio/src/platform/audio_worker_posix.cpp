/*
 * Names the calling thread "qva-com"; no COM is set up here.
 */
#include "audio_worker.h"

#include <pthread.h>

namespace qva {

void audio_worker_thread_setup() { pthread_setname_np(pthread_self(), "qva-com"); }

}  // namespace qva
