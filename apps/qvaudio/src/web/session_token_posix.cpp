/*
 * Fills 16 bytes from the kernel's random source, looping over short reads until the array is
 * full; errors other than EINTR give nullopt.
 */
#include <sys/random.h>

#include <cerrno>

#include "session_token.h"

namespace qva {

std::optional<std::array<std::uint8_t, 16>> system_random_16() {
    std::array<std::uint8_t, 16> out{};
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t r = ::getrandom(out.data() + got, out.size() - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        got += static_cast<std::size_t>(r);
    }
    return out;
}

}  // namespace qva
