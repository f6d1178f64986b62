// A small zip writer for the tests: entries with stored or given deflated
// data and every header field open to tampering.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inflate.h"

namespace upd_test {

struct BuildEntry {
    std::string name;
    std::string data;        // the entry's content
    std::string compressed;  // for method 8: the DEFLATE stream of `data`
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::int64_t crc = -1;    // -1: the right CRC
    std::int64_t usize = -1;  // -1: the real size
};

inline void put16(std::string& b, unsigned v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// The archive bytes: local headers with data, the central directory, the end
// record. `prefix` goes in front (offsets stay as if it were not there).
inline std::string build_zip(const std::vector<BuildEntry>& entries, const std::string& prefix = "") {
    std::string body, dir;
    for (const BuildEntry& e : entries) {
        const std::string& payload = e.method == 8 ? e.compressed : e.data;
        const std::uint32_t crc = e.crc >= 0 ? static_cast<std::uint32_t>(e.crc) : qvu::crc32(e.data);
        const std::uint32_t usize = e.usize >= 0 ? static_cast<std::uint32_t>(e.usize) : static_cast<std::uint32_t>(e.data.size());
        const std::uint32_t offset = static_cast<std::uint32_t>(body.size());
        put32(body, 0x04034b50);
        put16(body, 20);
        put16(body, e.flags);
        put16(body, e.method);
        put32(body, 0);
        put32(body, crc);
        put32(body, static_cast<std::uint32_t>(payload.size()));
        put32(body, usize);
        put16(body, static_cast<unsigned>(e.name.size()));
        put16(body, 0);
        body += e.name;
        body += payload;

        put32(dir, 0x02014b50);
        put16(dir, 20);
        put16(dir, 20);
        put16(dir, e.flags);
        put16(dir, e.method);
        put32(dir, 0);
        put32(dir, crc);
        put32(dir, static_cast<std::uint32_t>(payload.size()));
        put32(dir, usize);
        put16(dir, static_cast<unsigned>(e.name.size()));
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, 0);
        put32(dir, offset);
        dir += e.name;
    }
    std::string out = prefix + body + dir;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<unsigned>(entries.size()));
    put16(out, static_cast<unsigned>(entries.size()));
    put32(out, static_cast<std::uint32_t>(dir.size()));
    put32(out, static_cast<std::uint32_t>(body.size()));
    put16(out, 0);
    return out;
}

}  // namespace upd_test
