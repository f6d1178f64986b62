// Linux stand-in: the plug-in only runs inside Windows' audio engine.
#include "voz_shm_access.h"

namespace qva {

VozBlockOpener voz_block_opener_named(std::wstring) {
    return []() -> std::optional<VozMapping> { return std::nullopt; };
}

VozBlockOpener default_voz_block_opener() { return voz_block_opener_named(L""); }

}  // namespace qva
