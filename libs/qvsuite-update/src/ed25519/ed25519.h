// Ed25519 signature verification (edwards25519 with SHA-512) for update
// manifests. Verification only, never signing. Choices where the signature
// scheme leaves room: the cofactorless equation [S]B = R + [k]A, points with
// a non-canonical y (y >= p) and x = 0 with the sign bit set are refused,
// S >= L is refused (never reduced), no small-order or subgroup test of A or
// R. Not constant time: every input is public.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qvu {

// True only when `signature` (exactly 64 bytes: R then S) is a valid
// signature of `message` under the 32-byte public key; every refusal is false.
bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);
bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::string_view message,
                    std::string_view signature);

// ---- Arithmetic the check is made of (exposed for its tests) ----------------

// Element of GF(2^255 - 19): five 51-bit limbs, reduced lazily.
struct Fe {
    std::uint64_t v[5];
};
Fe fe_mul(const Fe& a, const Fe& b);
// Equality of the canonical encodings.
bool fe_equal(const Fe& a, const Fe& b);
Fe fe_from_bytes(const std::uint8_t bytes[32]);  // bit 255 ignored
void fe_to_bytes(std::uint8_t out[32], const Fe& a);  // canonical, little-endian

// Point in extended coordinates: x = X/Z, y = Y/Z, T = XY/Z.
struct EdPoint {
    Fe X, Y, Z, T;
};
// The point of a 32-byte encoding, or nothing (y >= p, no square root, or
// x = 0 with the sign bit set).
std::optional<EdPoint> ed25519_point_decompress(const std::uint8_t bytes[32]);
// x for a given y and sign bit, or nothing.
std::optional<Fe> ed25519_recover_x(const Fe& y, int sign);
// Sum of two points (the unified formula, also right for doubling).
EdPoint ed25519_point_add(const EdPoint& p, const EdPoint& q);
std::array<std::uint8_t, 32> ed25519_point_encode(const EdPoint& p);

// Curve constants, made once on first use and shared by every thread.
struct Ed25519Constants {
    Fe d, d2, sqrt_m1;
    EdPoint base;
};
const Ed25519Constants& ed25519_constants();

}  // namespace qvu
