// The whole code page 437 table against Python's codec.
#include <gtest/gtest.h>

#include <cstdio>

#include "cp437.h"

namespace {

// Python decodes all 256 byte values in order, and its UTF-8 must equal one cp437_to_utf8 call
// over the same bytes.
TEST(Cp437, EveryByteMatchesPythonsCodec) {
    FILE* p = ::popen("/usr/bin/python3 -c \"import sys; "
                      "sys.stdout.buffer.write(bytes(range(256)).decode('cp437').encode('utf-8'))\"",
                      "r");
    ASSERT_NE(p, nullptr);
    std::string expected;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) expected.append(buf, n);
    // A missing or failing interpreter shows only here: popen itself still succeeds.
    ASSERT_EQ(::pclose(p), 0);

    std::string all;
    // An int, since an unsigned char would wrap before 256.
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(cp437_to_utf8(all), expected);
}

}  // namespace
