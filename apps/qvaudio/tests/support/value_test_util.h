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
#include "test_files.h"

namespace value_test {

using qvtest::read_all;
using qvtest::TempDir;
using qvtest::write_all;

// The tests' data folder.
inline std::filesystem::path data_dir() { return qvtest::host_path(QV_TEST_DATA_DIR) / "value"; }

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
