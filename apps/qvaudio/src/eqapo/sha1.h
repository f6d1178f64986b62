// SHA-1 of a byte string. Used only to name plug-in copies after their
// content (a name, not a security check), so no external crypto library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qva {

class Sha1 {
public:
    Sha1();
    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // The 20-byte digest; the object must not be updated afterwards.
    std::array<std::uint8_t, 20> finish();

private:
    void block(const std::uint8_t* p);
    std::array<std::uint32_t, 5> h_;
    std::array<std::uint8_t, 64> buf_{};
    std::size_t buf_len_ = 0;
    std::uint64_t total_ = 0;
};

std::array<std::uint8_t, 20> sha1(std::string_view bytes);

// Lower-case hexadecimal text of bytes.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace qva
