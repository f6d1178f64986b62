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
        // A detached body has nobody to report to; like std::thread, an
        // escaping exception must not unwind into the system's frames.
        std::terminate();
    }
    return 0;
}

}  // namespace

bool start_detached_thread(std::function<void()> body) {
    std::unique_ptr<std::function<void()>> owned;
    try {
        owned = std::make_unique<std::function<void()>>(std::move(body));
    } catch (...) {
        return false;
    }
    HANDLE h = CreateThread(nullptr, 0, run_body, owned.get(), 0, nullptr);
    if (!h) return false;
    owned.release();  // the thread owns it now
    CloseHandle(h);
    return true;
}
