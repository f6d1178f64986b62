// Where the tests find the built plug-in and how they look at the shared
// block from outside the plug-in, as qvaudio does.
#pragma once

#include "voz_shm_layout.h"

#include <filesystem>
#include <memory>

namespace qvvoz::test {

std::filesystem::path plugin_path();
// Folder of the running test program.
std::filesystem::path test_program_dir();

// The block opened by name (never created), or null when no instance has
// created it yet.
class BlockView {
public:
    static std::unique_ptr<BlockView> open();
    ~BlockView();
    VozShmBlock* operator->() const { return block_; }
    VozShmBlock& operator*() const { return *block_; }

private:
    BlockView(VozShmBlock* b, void* os) : block_(b), os_(os) {}
    VozShmBlock* block_;
    void* os_;
};

// Opens the block, waiting up to `ms` for a worker to create it and write the magic.
std::unique_ptr<BlockView> wait_for_block(unsigned ms);

} // namespace qvvoz::test
