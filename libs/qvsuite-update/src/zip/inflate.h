// DEFLATE decoder and CRC-32 of the update library, so unpacking an update
// package needs no outside library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qvu {

// Unpacked bytes, or the error text (zlib-style "Error -3 while
// decompressing data: ..." texts).
struct InflateResult {
    std::string bytes;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};

// Decodes a raw DEFLATE stream (no zlib or gzip wrapper). `expected_size` is
// the size the archive declares for the entry: the output buffer is reserved
// for it up front (at most 256 MiB; it grows as needed), and output beyond it
// stops the decoding with an error, so a small entry cannot unpack into an
// unbounded amount of memory. Bytes after the final block are ignored.
InflateResult inflate(std::span<const std::uint8_t> compressed, std::uint64_t expected_size);
InflateResult inflate(std::string_view compressed, std::uint64_t expected_size);

// The error texts, for callers and tests that compare them.
inline constexpr std::string_view kInflateIncomplete = "Error -3 while decompressing data: datos incompletos";
inline constexpr std::string_view kInflateBadBlockType = "Error -3 while decompressing data: invalid block type";
inline constexpr std::string_view kInflateBadStored = "Error -3 while decompressing data: invalid stored block lengths";
inline constexpr std::string_view kInflateBadCode = "Error -3 while decompressing data: invalid code";
inline constexpr std::string_view kInflateTooFar = "Error -3 while decompressing data: invalid distance too far back";
inline constexpr std::string_view kInflateTooLong =
    "Error -3 while decompressing data: los datos superan el tamaño declarado";

// CRC-32 of zip and zlib (reflected polynomial 0xEDB88320, initial value and
// final complement 0xFFFFFFFF); the empty input gives 0. crc32_update
// continues a CRC over more bytes: crc32(ab) = crc32_update(crc32(a), b).
std::uint32_t crc32(std::span<const std::uint8_t> bytes);
std::uint32_t crc32(std::string_view bytes);
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace qvu
