// Access to the microphone plug-in's shared block Global\QVVozShm: the
// keep-alive time and recording requests go in, the status and the before /
// after recordings come out.
//
// The block is open to every local account, so everything read from it is
// treated as untrusted: the magic is checked at every call, each field is
// loaded exactly once, the sample count is cut to the sample area and a
// recording with an impossible sample rate is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "audio_platform.h"

namespace qva {

// A mapped view of the whole block (kVozShmSize bytes), kept until the
// process ends.
struct VozMapping {
    void* handle = nullptr;        // the mapping handle (owned by the opener)
    unsigned char* view = nullptr;  // start of the block, suitably aligned
};

// Opens the existing named block; none when it is absent or cannot be mapped.
using VozBlockOpener = std::function<std::optional<VozMapping>()>;

// OpenFileMappingW + MapViewOfFile of Global\QVVozShm on Windows; elsewhere
// never finds a block.
VozBlockOpener default_voz_block_opener();
// The same for a block of another name (tests running beside the plug-in's).
VozBlockOpener voz_block_opener_named(std::wstring name);

// The shared-block slot of the platform record.
struct VozShmSlot {
    explicit VozShmSlot(VozBlockOpener o = default_voz_block_opener()) : opener(std::move(o)) {}

    const VozBlockOpener opener;
    std::mutex lock;
    std::optional<VozMapping> mapping;
};

// Sample rates a recording may carry; anything else is a corrupt block.
inline constexpr std::uint32_t kVozMinRate = 8000;
inline constexpr std::uint32_t kVozMaxRate = 384000;

// The block's start when mapped and its magic is present (slot locked by the
// caller); maps it on first success.
unsigned char* open_voz_block(VozShmSlot& slot);

std::optional<JsonValue> voz_status_for(VozShmSlot& slot, std::uint64_t keepalive_ms,
                                        std::optional<std::uint64_t> rec_request);

std::optional<VozRecording> voz_recording_for(VozShmSlot& slot, bool after);

// Decoding of a mapped block (exposed for tests and the two operations).
JsonValue decode_voz_status(const unsigned char* block);
std::optional<VozRecording> copy_voz_recording(const unsigned char* block, bool after);

}  // namespace qva
