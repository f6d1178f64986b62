// The value rules lean on std::to_chars/from_chars for doubles and on an
// insertion-ordered JSON object; mingw's C runtime is not trusted for either.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

TEST(Toolchain, ShortestDoubleTextRoundTrips) {
    struct Case { double v; const char* text; };
    const Case cases[] = {{0.1, "0.1"}, {1e23, "1e+23"}, {5e-324, "5e-324"}, {123456.789, "123456.789"}};
    for (const auto& c : cases) {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, c.v);
        ASSERT_EQ(r.ec, std::errc{});
        EXPECT_EQ(std::string(buf, r.ptr), c.text);
        double back = 0;
        auto p = std::from_chars(buf, r.ptr, back);
        ASSERT_EQ(p.ec, std::errc{});
        EXPECT_EQ(std::memcmp(&back, &c.v, sizeof back), 0);
    }
}

TEST(Toolchain, OrderedJsonKeepsInsertionOrder) {
    nlohmann::ordered_json j;
    j["z"] = 1;
    j["a"] = 2;
    EXPECT_EQ(j.begin().key(), "z");
}

TEST(Toolchain, FilesystemWorks) {
    auto dir = std::filesystem::temp_directory_path();
    EXPECT_TRUE(std::filesystem::exists(dir));
}
