// Detached threads on Windows, made by CreateThread and never suspended: the
// C++ runtime's thread made suspended and then detached was seen never to
// start when the machine was busy, and a request or worker thread lost that
// way holds its caller until its time runs out.
#include <windows.h>

#include "thread_start.h"
#include "thread_start_platform.h"

namespace {

DWORD WINAPI thread_main(void* body) {
    thread_start_detail::run_owned_body(body);
    return 0;
}

}  // namespace

bool start_detached_thread(std::function<void()> body, std::size_t stack_bytes) {
    auto* owned = thread_start_detail::own_body(std::move(body));
    if (!owned) return false;
    // The size is a reservation; pages are committed as the stack grows.
    const DWORD flags = stack_bytes != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
    HANDLE h = CreateThread(nullptr, stack_bytes, thread_main, owned, flags, nullptr);
    if (!h) {
        thread_start_detail::drop_owned_body(owned);
        return false;
    }
    CloseHandle(h);
    return true;
}
