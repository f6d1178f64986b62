/*
 * Polls until the named block exists and carries the magic, so a test does not start on a block
 * that no worker has set up.
 */
#include "plugin_env.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace qvvoz::test {

std::unique_ptr<BlockView> wait_for_block(unsigned ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto view = BlockView::open();
        if (view) {
            char magic[4];
            std::uint32_t word =
                std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>((**view).magic)).load();
            std::memcpy(magic, &word, 4);
            if (std::memcmp(magic, kVozShmMagic, 4) == 0) return view;
        }
        // Checked after the attempt, so even a wait of 0 ms looks once.
        if (std::chrono::steady_clock::now() > end) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace qvvoz::test
