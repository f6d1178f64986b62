// libFuzzer target of the DEFLATE decoder: the first two bytes choose the
// declared size (up to 1 MiB), the rest is the stream. Besides crashes and
// sanitizer reports it checks that output never passes the declared size
// and that every stream zlib unpacks within that size unpacks here to the
// same bytes.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "inflate.h"

namespace {

// zlib's raw inflate of the stream, or false when zlib refuses it or it
// needs more than `limit` bytes.
bool zlib_inflate(const std::uint8_t* data, std::size_t size, std::size_t limit, std::string& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.assign(limit + 1, '\0');
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END && out.size() <= limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t limit = std::size_t(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;
    const qvu::InflateResult r = qvu::inflate(std::span<const std::uint8_t>(data, size), limit);
    if (r.ok() && r.bytes.size() > limit) std::abort();
    if (!r.ok() && !r.bytes.empty()) std::abort();
    std::string expected;
    if (zlib_inflate(data, size, limit, expected) && (!r.ok() || r.bytes != expected)) std::abort();
    return 0;
}
