#include "voz_shm_access.h"

#include <windows.h>

#include "voz_shm_layout.h"

namespace qva {

// Only the plug-in creates the block; it is opened here for reading and
// writing and stays mapped until the process ends.
VozBlockOpener voz_block_opener_named(std::wstring name) {
    return [name = std::move(name)]() -> std::optional<VozMapping> {
        HANDLE h = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str());
        if (!h) return std::nullopt;
        void* view = MapViewOfFile(h, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, qvvoz::kVozShmSize);
        if (!view) {
            CloseHandle(h);
            return std::nullopt;
        }
        return VozMapping{h, static_cast<unsigned char*>(view)};
    };
}

VozBlockOpener default_voz_block_opener() { return voz_block_opener_named(qvvoz::kVozShmName); }

}  // namespace qva
