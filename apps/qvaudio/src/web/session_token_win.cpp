/*
 * Draws 16 bytes from the system-preferred Windows generator, which needs a null algorithm handle;
 * a negative status gives nullopt.
 */
#include <windows.h>
#include <bcrypt.h>

#include "session_token.h"

namespace qva {

std::optional<std::array<std::uint8_t, 16>> system_random_16() {
    std::array<std::uint8_t, 16> out{};
    NTSTATUS st = ::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return std::nullopt;
    return out;
}

}  // namespace qva
