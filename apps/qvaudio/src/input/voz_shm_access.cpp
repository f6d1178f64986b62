/*
 * Exchanges data with a plug-in through a mapped memory block: requests are written in, status and
 * recordings are read out. voz_status_for and voz_recording_for take the slot lock, get the block
 * from open_voz_block and pass it to a decoder, which returns copies. The slot lock orders only
 * the callers that share the slot, not the plug-in, so the fields of one status can come from
 * slightly different moments.
 */
#include "voz_shm_access.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "voz_shm_layout.h"

namespace qva {
namespace {

namespace off = qvvoz::shm_off;

// The plug-in writes the block at any moment without a lock: every field is
// loaded exactly once, through a volatile access the compiler cannot repeat
// or split. Offsets are naturally aligned and the view is page-aligned.
template <class T>
T load(const unsigned char* block, std::size_t offset) {
    return *reinterpret_cast<const volatile T*>(block + offset);
}

template <class T>
void store(unsigned char* block, std::size_t offset, T value) {
    *reinterpret_cast<volatile T*>(block + offset) = value;
}

// The expected bytes are copied into a word in native byte order, so both sides compare equal
// without a byte swap and the block is still read in a single load.
bool has_magic(const unsigned char* block) {
    const auto word = load<std::uint32_t>(block, off::magic);
    std::uint32_t magic;
    std::memcpy(&magic, qvvoz::kVozShmMagic, sizeof magic);
    return word == magic;
}

// The bits are loaded as an integer and then reinterpreted as a float. NaN and infinity have no
// JSON number form, so they become null.
JsonValue meter_value(const unsigned char* block, std::size_t offset) {
    const double v = std::bit_cast<float>(load<std::uint32_t>(block, offset));
    if (!std::isfinite(v)) return nullptr;
    return v;
}

JsonValue u32_value(const unsigned char* block, std::size_t offset) {
    return static_cast<std::uint64_t>(load<std::uint32_t>(block, offset));
}

}  // namespace

unsigned char* open_voz_block(VozShmSlot& slot) {
    // A failed open is not remembered, so the next call tries again. A view without the magic is
    // kept as well, and the block is accepted once the magic appears.
    if (!slot.mapping) {
        auto mapped = slot.opener ? slot.opener() : std::nullopt;
        if (!mapped || !mapped->view) return nullptr;
        slot.mapping = mapped;
    }
    return has_magic(slot.mapping->view) ? slot.mapping->view : nullptr;
}

JsonValue decode_voz_status(const unsigned char* block) {
    JsonValue o = JsonValue::object();
    o["beat"] = load<std::uint64_t>(block, off::beat);
    o["rec_done"] = load<std::uint64_t>(block, off::rec_done);
    o["inst"] = u32_value(block, off::inst);
    o["rate"] = u32_value(block, off::rate);
    o["pick"] = u32_value(block, off::pick);
    o["rec_n"] = u32_value(block, off::rec_n);
    o["rec"] = load<std::uint32_t>(block, off::rec) != 0;
    o["det"] = meter_value(block, off::det);
    o["in"] = meter_value(block, off::in);
    o["out"] = meter_value(block, off::out);
    o["gate"] = meter_value(block, off::gate);
    o["comp"] = meter_value(block, off::comp);
    o["lim"] = meter_value(block, off::lim);
    o["ninst"] = u32_value(block, off::ninst);
    return o;
}

std::optional<VozRecording> copy_voz_recording(const unsigned char* block, bool after) {
    const std::uint32_t rec_n = load<std::uint32_t>(block, off::rec_n);
    if (rec_n == 0) return std::nullopt;
    // This one cut value sizes both the buffer and the copy, so they stay equal even if the
    // plug-in changes the count meanwhile.
    const std::size_t n = std::min<std::size_t>(rec_n, qvvoz::kVozShmMaxSamples);
    const std::uint32_t rate = load<std::uint32_t>(block, off::rate);
    // A rate no plug-in can run at would only make a broken WAV header.
    if (rate < kVozMinRate || rate > kVozMaxRate) return std::nullopt;
    VozRecording rec;
    rec.rate = rate;
    rec.samples.resize(n);
    std::memcpy(rec.samples.data(), block + (after ? off::after : off::before), n * sizeof(std::int16_t));
    return rec;
}

std::optional<JsonValue> voz_status_for(VozShmSlot& slot, std::uint64_t keepalive_ms,
                                        std::optional<std::uint64_t> rec_request) {
    std::lock_guard<std::mutex> g(slot.lock);
    unsigned char* block = open_voz_block(slot);
    if (!block) return std::nullopt;
    store<std::uint64_t>(block, off::keepalive_ms, keepalive_ms);
    // Without a request the field is left alone and keeps the last value written.
    if (rec_request) store<std::uint64_t>(block, off::rec_request, *rec_request);
    return decode_voz_status(block);
}

std::optional<VozRecording> voz_recording_for(VozShmSlot& slot, bool after) {
    std::lock_guard<std::mutex> g(slot.lock);
    const unsigned char* block = open_voz_block(slot);
    if (!block) return std::nullopt;
    return copy_voz_recording(block, after);
}

}  // namespace qva
