// Helpers shared by the audio tests: deterministic signals, scratch folders
// and the Python oracles (native builds only).
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"

namespace qva::test {

// The same seed gives the same signal within one build, but the standard does not fix how the
// distribution maps the generator's output. Expected values should be computed from the signal,
// not written down.
inline std::vector<double> random_signal(std::size_t n, std::uint32_t seed, double scale = 1.0) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> dist(-scale, scale);
    std::vector<double> x(n);
    for (auto& v : x) v = dist(gen);
    return x;
}

using ScratchDir = qvtest::TempDir;

// Gives the shortest text that reads back as the same double, at most 24 characters, so the buffer
// suffices. to_chars adds no terminator, hence the end pointer.
inline std::string shortest(double v) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

inline std::vector<double> parse_doubles(const std::string& text) {
    std::vector<double> out;
    std::istringstream in(text);
    std::string tok;
    while (in >> tok) {
        double v = 0;
        auto r = std::from_chars(tok.data(), tok.data() + tok.size(), v);
        // Tokens that are not numbers are skipped silently, so callers check the count.
        if (r.ec == std::errc{}) out.push_back(v);
    }
    return out;
}

#ifndef _WIN32
// Runs a command and returns its standard output; exit status in *status.
inline std::string run_command(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
    // pclose returns the wait status, where an exit code of 1 appears as 256 on Linux; compare it
    // with 0.
    const int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

inline std::string oracle_script(const std::string& name) {
    return std::string(QV_SOURCE_DIR) + "/apps/qvaudio/tests/audio/oracles/" + name;
}

// Runs an oracle script of tests/oracles with Debian's interpreter.
inline std::string run_oracle(const std::string& script, const std::string& args) {
    // The arguments reach the shell unquoted, so one string can carry several words, such as
    // "read" and a path.
    int status = 0;
    std::string out = run_command("/usr/bin/python3 " + oracle_script(script) + " " + args, &status);
    EXPECT_EQ(status, 0) << "oracle " << script << " failed: " << out;
    return out;
}

inline void write_doubles(const std::filesystem::path& path, const std::vector<double>& values) {
    std::ofstream f(path);
    // Shortest round-trip text lets the oracle work on exactly these doubles.
    for (double v : values) f << shortest(v) << '\n';
}
#endif

}  // namespace qva::test
