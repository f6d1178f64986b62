/*
 * Builds the session token by writing random bytes as hex text, and compares a received token with
 * it without stopping at the first difference.
 */
#include "session_token.h"

namespace qva {

std::string hex_lower(const std::uint8_t* bytes, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        // The high half comes first: 0xA3 gives "a3".
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 15]);
    }
    return out;
}

std::optional<std::string> make_session_token() {
    auto bytes = system_random_16();
    if (!bytes) return std::nullopt;
    return hex_lower(bytes->data(), bytes->size());
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Differences are gathered with OR, so one mismatch stays set to the end; volatile keeps the
    // compiler from shortening the loop.
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
    return diff == 0;
}

}  // namespace qva
