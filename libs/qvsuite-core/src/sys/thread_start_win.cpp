// Detached threads on Windows, made by CreateThread and never suspended: the
// C++ runtime's thread made suspended and then detached was seen never to
// start when the machine was busy, and a request or worker thread lost that
// way holds its caller until its time runs out.
#include <windows.h>

#include <exception>
#include <memory>

#include "thread_start.h"

namespace {

DWORD WINAPI run_body(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    try {
        (*body)();
    } catch (...) {
        // As with std::thread: an escaping exception ends the program rather
        // than unwinding into the system's frames.
        std::terminate();
    }
    return 0;
}

}  // namespace

bool start_detached_thread(std::function<void()> body, std::size_t stack_bytes) {
    std::unique_ptr<std::function<void()>> owned;
    try {
        owned = std::make_unique<std::function<void()>>(std::move(body));
    } catch (...) {
        return false;
    }
    // The size is a reservation; pages are committed as the stack grows.
    const DWORD flags = stack_bytes != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
    HANDLE h = CreateThread(nullptr, stack_bytes, run_body, owned.get(), flags, nullptr);
    if (!h) return false;
    owned.release();  // the thread owns it now
    CloseHandle(h);
    return true;
}
