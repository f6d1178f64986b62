// Linux stand-in for the native build and its tests: the block is a POSIX
// shared-memory object, the worker a std::thread.
#include "voz_os.h"
#include "voz_shm.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace qvvoz {

namespace {

class PosixShmPlatform final : public VozShmPlatform {
public:
    // Each failure path returns an empty mapping and leaves no descriptor open.
    VozShmMapping open_block() override {
        const char* env = std::getenv("QVVOZ_SHM_NAME");
        // An unset variable and an empty one both select the default name.
        const std::string name = env && *env ? env : "/QVVozShm";
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0666);
        if (fd < 0) return {};
        // A newly created object has length 0, and touching a mapped page beyond the end raises
        // SIGBUS, so the size is set before mapping. Setting the same size again leaves existing
        // contents alone.
        if (ftruncate(fd, static_cast<off_t>(kVozShmSize)) != 0) {
            close(fd);
            return {};
        }
        void* p = mmap(nullptr, kVozShmSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // The mapping stays valid without the descriptor, which is why the second member returned
        // is null and close_block only unmaps.
        close(fd);
        if (p == MAP_FAILED) return {};
        return {static_cast<VozShmBlock*>(p), nullptr};
    }
    void close_block(const VozShmMapping& m) override { munmap(m.block, kVozShmSize); }
    std::uint64_t now_ms() override {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    }
    void sleep_ms(unsigned ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

struct PosixThread {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::thread thread;
};

} // namespace

VozShmPlatform& voz_system_platform() {
    static PosixShmPlatform platform;
    return platform;
}

void* voz_thread_start(VozThreadProc proc, void* arg) {
    // The thread's lambda and the returned handle each hold a reference, so the mutex and flag
    // outlive whichever side finishes first.
    auto state = std::make_shared<PosixThread>();
    try {
        state->thread = std::thread([state, proc, arg] {
            proc(arg);
            std::lock_guard<std::mutex> lock(state->mu);
            state->done = true;
            state->cv.notify_all();
        });
    } catch (...) {
        return nullptr;
    }
    // The opaque handle is a heap-allocated shared_ptr, which voz_thread_close deletes; it must
    // not be used after that.
    return new std::shared_ptr<PosixThread>(std::move(state));
}

bool voz_thread_wait(void* thread, unsigned ms) {
    auto& state = *static_cast<std::shared_ptr<PosixThread>*>(thread);
    std::unique_lock<std::mutex> lock(state->mu);
    // The predicate covers a thread that finished before the wait began, as well as spurious
    // wake-ups.
    return state->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return state->done; });
}

void voz_thread_close(void* thread) {
    auto* holder = static_cast<std::shared_ptr<PosixThread>*>(thread);
    bool done;
    {
        std::lock_guard<std::mutex> lock((*holder)->mu);
        done = (*holder)->done;
    }
    // Destroying a joinable std::thread terminates the process, so it is joined or detached first.
    // With done set, proc has already returned and the join is short.
    if (done)
        (*holder)->thread.join();
    else
        (*holder)->thread.detach();
    delete holder;
}

std::uint32_t voz_process_id() { return static_cast<std::uint32_t>(getpid()); }

} // namespace qvvoz
