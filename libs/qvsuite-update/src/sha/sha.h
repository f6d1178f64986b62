// Hash functions of the update library: SHA-256 (fed piece by piece while a
// package downloads), SHA-512 (inside the signature check) and SHA-1 (names
// of plug-in copies derived from their content; a name, not a security check).
// Our own code, so the program links no crypto library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qvu {

using ByteSpan = std::span<const std::uint8_t>;

inline ByteSpan as_bytes(std::string_view s) {
    return ByteSpan(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// ---- SHA-256 ----------------------------------------------------------------

// Running state of one SHA-256 computation.
struct Sha256 {
    std::array<std::uint32_t, 8> h;
    std::array<std::uint8_t, 64> pending;  // bytes waiting for a whole block
    std::size_t pending_len = 0;           // always below 64
    std::uint64_t total = 0;               // bytes fed so far
};

// A fresh state.
Sha256 sha256_new();
// Feeds any number of bytes (none included); whole blocks are compressed at once.
void sha256_update(Sha256& state, ByteSpan bytes);
inline void sha256_update(Sha256& state, std::string_view bytes) { sha256_update(state, as_bytes(bytes)); }
// Pads, compresses the rest and returns the digest. The state is used up.
std::array<std::uint8_t, 32> sha256_finish(Sha256& state);
// Digest of one byte string.
std::array<std::uint8_t, 32> sha256(ByteSpan bytes);
inline std::array<std::uint8_t, 32> sha256(std::string_view bytes) { return sha256(as_bytes(bytes)); }

// Compresses `blocks` whole 64-byte blocks into h. sha256_compress uses the
// processor's SHA instructions when it has them; the portable form is the
// same function in plain C++ (kept callable so both can be checked).
void sha256_compress(std::uint32_t h[8], const std::uint8_t* data, std::size_t blocks);
void sha256_compress_portable(std::uint32_t h[8], const std::uint8_t* data, std::size_t blocks);
// True when sha256_compress uses the SHA instructions on this processor.
bool sha256_hardware();

// ---- SHA-512 ----------------------------------------------------------------

// Digest of one byte string (inputs are small: a manifest and 64 bytes).
std::array<std::uint8_t, 64> sha512(ByteSpan bytes);
inline std::array<std::uint8_t, 64> sha512(std::string_view bytes) { return sha512(as_bytes(bytes)); }

// ---- SHA-1 ------------------------------------------------------------------

// Running state of one SHA-1 computation.
struct Sha1 {
    std::array<std::uint32_t, 5> h;
    std::array<std::uint8_t, 64> pending;
    std::size_t pending_len = 0;
    std::uint64_t total = 0;
};

Sha1 sha1_new();
void sha1_update(Sha1& state, ByteSpan bytes);
inline void sha1_update(Sha1& state, std::string_view bytes) { sha1_update(state, as_bytes(bytes)); }
std::array<std::uint8_t, 20> sha1_finish(Sha1& state);
std::array<std::uint8_t, 20> sha1(ByteSpan bytes);
inline std::array<std::uint8_t, 20> sha1(std::string_view bytes) { return sha1(as_bytes(bytes)); }

// ---- Text -------------------------------------------------------------------

// Lower-case hexadecimal text of bytes, high nibble first.
std::string hex_lower(ByteSpan bytes);

}  // namespace qvu
