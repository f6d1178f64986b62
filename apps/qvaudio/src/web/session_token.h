// The per-run secret that the served page sends back in x-token with every
// POST: 128 bits from the system's random generator as 32 lower-case hex
// digits. It lives only in memory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qva {

// 16 bytes from the operating system's generator (BCryptGenRandom on
// Windows, getrandom on Linux); none when the generator fails.
std::optional<std::array<std::uint8_t, 16>> system_random_16();

// 32 lower-case hexadecimal digits; none when no randomness is available
// (start-up then cannot serve a safe page and ends).
std::optional<std::string> make_session_token();

std::string hex_lower(const std::uint8_t* bytes, std::size_t n);

// Byte comparison whose time depends only on the lengths, so a page that
// guesses cannot learn the token one character at a time.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace qva
