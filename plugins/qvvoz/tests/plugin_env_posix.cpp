#include "plugin_env.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace qvvoz::test {

namespace {
// Every test program gets its own block name, so parallel runs and blocks
// left over from earlier runs never meet; removed when the program ends.
struct ShmName {
    std::string name = "/qvvoz-test-" + std::to_string(getpid());
    ShmName() { setenv("QVVOZ_SHM_NAME", name.c_str(), 1); }
    ~ShmName() { shm_unlink(name.c_str()); }
};
ShmName g_name;
} // namespace

std::filesystem::path plugin_path() { return QVVOZ_PLUGIN_FILE; }

std::filesystem::path test_program_dir() { return std::filesystem::canonical("/proc/self/exe").parent_path(); }

std::unique_ptr<BlockView> BlockView::open() {
    const int fd = shm_open(g_name.name.c_str(), O_RDWR, 0);
    if (fd < 0) return nullptr;
    void* p = mmap(nullptr, kVozShmSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return nullptr;
    return std::unique_ptr<BlockView>(new BlockView(static_cast<VozShmBlock*>(p), nullptr));
}

BlockView::~BlockView() { munmap(block_, kVozShmSize); }

} // namespace qvvoz::test
