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
#include "test_files.h"

namespace upd_test {

using qvtest::host_path;
using qvtest::read_all;
using qvtest::TempDir;
using qvtest::write_all;

inline std::filesystem::path data_dir() { return host_path(QVU_TEST_DATA); }

// Debian's test vectors (RFC 8032 and NIST files), when installed.
inline std::filesystem::path vectors_dir() {
    return host_path("/usr/lib/python3/dist-packages/cryptography_vectors");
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
