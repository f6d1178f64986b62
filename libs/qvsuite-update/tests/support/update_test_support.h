// Helpers of the update library's tests: data folders, temporary folders,
// hexadecimal texts, seeded random bytes and the Python oracle.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "sys.h"

namespace upd_test {

// A Linux path as the test program sees it (drive Z: under Wine).
inline std::filesystem::path host_path(std::string p) {
#ifdef _WIN32
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
#endif
    return utf8_path(p);
}

inline std::filesystem::path data_dir() { return host_path(QVU_TEST_DATA); }

// Debian's test vectors (RFC 8032 and NIST files), when installed.
inline std::filesystem::path vectors_dir() {
    return host_path("/usr/lib/python3/dist-packages/cryptography_vectors");
}

// A fresh empty folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            path_ = base / ("qvu_test_" + std::to_string(rd()) + "_" + std::to_string(rd()));
            std::error_code ec;
            if (std::filesystem::create_directory(path_, ec)) break;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / utf8_path(name); }

private:
    std::filesystem::path path_;
};

inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void write_all(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

template <class Bytes>
std::string hex_of(const Bytes& b) {
    return hex(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

inline std::string unhex(std::string_view h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

// Bytes from a seeded generator; `alphabet` > 0 limits them to that many
// values, which makes compressible data.
inline std::string random_bytes(std::mt19937_64& gen, std::size_t n, int alphabet = 256) {
    std::string out(n, '\0');
    std::uniform_int_distribution<int> d(0, alphabet - 1);
    for (char& c : out) c = static_cast<char>(d(gen));
    return out;
}

// The Python interpreter that owns the oracle modules.
inline std::string python() {
    const char* p = std::getenv("QV_PYTHON");
    return p && *p ? p : "/usr/bin/python3";
}

inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace upd_test
