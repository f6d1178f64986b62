// Helpers of the value-core tests: fixture folders and the Python oracle.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "sys.h"

namespace value_test {

// A folder of the source tree (under Wine reached through drive Z:).
inline std::filesystem::path source_tree_path(std::string d) {
#ifdef _WIN32
    if (!d.empty() && d[0] == '/') d = "Z:" + d;
#endif
    return utf8_path(d);
}

// The tests' data folder (a Linux path; under Wine reached through drive Z:).
inline std::filesystem::path data_dir() {
    std::string d = QV_TEST_DATA_DIR;
#ifdef _WIN32
    if (!d.empty() && d[0] == '/') d = "Z:" + d;
#endif
    return utf8_path(d) / "value";
}

// A fresh empty folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        auto base = std::filesystem::temp_directory_path();
        for (;;) {
            path_ = base / ("qva_value_" + std::to_string(rd()) + "_" + std::to_string(rd()));
            std::error_code ec;
            if (std::filesystem::create_directory(path_, ec)) break;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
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

// The Python interpreter that owns the oracle modules.
inline std::string python() {
    const char* p = std::getenv("QV_PYTHON");
    return p && *p ? p : "/usr/bin/python3";
}

// Runs a command line through the shell; true when it exits with 0.
inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

inline std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace value_test

#ifdef _WIN32
#include <windows.h>
#endif

namespace value_test {

// Sets (or with nullptr removes) an environment variable of this process,
// the way the product reads it (the wide API on Windows).
inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
    SetEnvironmentVariableW(wide(name).c_str(), value ? wide(value).c_str() : nullptr);
#else
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
#endif
}

}  // namespace value_test
