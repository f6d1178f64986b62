// Layout of the block that every qvvoz instance shares with qvaudio through
// the named file mapping Global\QVVozShm. Both sides include this header, so
// the offsets below are the wire format: change nothing without bumping the
// version. All fields are little-endian (both sides run on x86-64 Windows).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvvoz {

// Wide name for CreateFileMappingW / OpenFileMappingW.
inline constexpr wchar_t kVozShmName[] = L"Global\\QVVozShm";
inline constexpr char kVozShmMagic[4] = {'Q', 'V', 'V', 'Z'};
inline constexpr std::uint32_t kVozShmVersion = 1;
inline constexpr std::uint32_t kVozShmMaxSamples = 480000;
inline constexpr std::size_t kVozShmSize = 1920128;
// How long a recording request stays servable (ms; a request this old or
// older is ignored).
inline constexpr std::uint64_t kVozRequestMaxAgeMs = 15000;

struct VozShmBlock {
    char magic[4];              // "QVVZ" while the block is usable
    std::uint32_t version;      // 1, written before the magic
    std::uint64_t beat;         // heartbeat: ms since 1970 of the last worker pass
    std::uint64_t keepalive_ms; // written by qvaudio, never read by the plug-in
    std::uint64_t rec_request;  // written by qvaudio: request id (its time in ms), 0 = none
    std::uint64_t rec_done;     // request id whose recording is published
    std::int32_t inst;          // instance id of the last writer
    std::int32_t rate;          // sample rate, whole Hz
    std::int32_t pick;          // 0 left, 1 right, 2 both
    std::int32_t rec_n;         // samples per area of the published recording
    std::int32_t rec;           // 1 while a recording is being captured
    float det;                  // detector level, dB
    float in;                   // input peak, dB
    float out;                  // output peak, dB
    float gate;                 // gate gain 0..1 (1 when the gate is off)
    float comp;                 // compressor gain reduction, dB
    float lim;                  // limiter gain reduction, dB
    std::int32_t ninst;         // attached instances; only locked inc/dec
    std::uint8_t reserved[40];
    std::int16_t before[kVozShmMaxSamples]; // picked input
    std::int16_t after[kVozShmMaxSamples];  // processed output
};

static_assert(sizeof(float) == 4);
static_assert(offsetof(VozShmBlock, magic) == 0);
static_assert(offsetof(VozShmBlock, version) == 4);
static_assert(offsetof(VozShmBlock, beat) == 8);
static_assert(offsetof(VozShmBlock, keepalive_ms) == 16);
static_assert(offsetof(VozShmBlock, rec_request) == 24);
static_assert(offsetof(VozShmBlock, rec_done) == 32);
static_assert(offsetof(VozShmBlock, inst) == 40);
static_assert(offsetof(VozShmBlock, rate) == 44);
static_assert(offsetof(VozShmBlock, pick) == 48);
static_assert(offsetof(VozShmBlock, rec_n) == 52);
static_assert(offsetof(VozShmBlock, rec) == 56);
static_assert(offsetof(VozShmBlock, det) == 60);
static_assert(offsetof(VozShmBlock, in) == 64);
static_assert(offsetof(VozShmBlock, out) == 68);
static_assert(offsetof(VozShmBlock, gate) == 72);
static_assert(offsetof(VozShmBlock, comp) == 76);
static_assert(offsetof(VozShmBlock, lim) == 80);
static_assert(offsetof(VozShmBlock, ninst) == 84);
static_assert(offsetof(VozShmBlock, reserved) == 88);
static_assert(offsetof(VozShmBlock, before) == 128);
static_assert(offsetof(VozShmBlock, after) == 960128);
static_assert(sizeof(VozShmBlock) == kVozShmSize);

// Byte offsets, for readers that work on a raw view rather than the struct.
namespace shm_off {
inline constexpr std::size_t magic = 0, version = 4, beat = 8, keepalive_ms = 16, rec_request = 24, rec_done = 32,
                             inst = 40, rate = 44, pick = 48, rec_n = 52, rec = 56, det = 60, in = 64, out = 68,
                             gate = 72, comp = 76, lim = 80, ninst = 84, before = 128, after = 960128;
} // namespace shm_off

} // namespace qvvoz
