// Text answers of the VST 2 dispatcher (names, displays, vendor strings),
// written into the host's buffers the way hosts expect them.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace qv::vst {

// At most max_chars characters of text, then a terminating zero; nothing
// when the host passed no buffer.
inline void copy_text(void* ptr, std::string_view text, std::size_t max_chars) {
    if (!ptr) return;
    char* dst = static_cast<char*>(ptr);
    const std::size_t n = text.size() < max_chars ? text.size() : max_chars;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

// The 8 characters of a parameter text zero-padded, then a zero at byte 8
// (the form of strncpy into the host's 9 bytes).
inline void put_param_text(void* ptr, std::string_view text) {
    if (!ptr) return;
    char* dst = static_cast<char*>(ptr);
    std::size_t n = 0;
    for (; n < 8 && n < text.size() && text[n] != '\0'; ++n) dst[n] = text[n];
    for (; n < 8; ++n) dst[n] = '\0';
    dst[8] = '\0';
}

// The text zero-filled to the whole buffer of `size` bytes (one is kept for
// the terminating zero).
inline void put_zero_filled(void* ptr, std::string_view text, std::size_t size) {
    if (!ptr || size == 0) return;
    std::memset(ptr, 0, size);
    std::memcpy(ptr, text.data(), text.size() < size - 1 ? text.size() : size - 1);
}

// A value in fixed notation with `decimals` digits, correctly rounded and
// free of the C library's locale (the text "%.Nf" gives in the C locale).
// Returns a zero-terminated text inside buf; an empty one when it does not fit.
template <std::size_t N> const char* fixed_text(char (&buf)[N], double value, int decimals) {
    static_assert(N >= 2);
    auto r = std::to_chars(buf, buf + N - 1, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) r.ptr = buf;
    *r.ptr = '\0';
    return buf;
}

} // namespace qv::vst
