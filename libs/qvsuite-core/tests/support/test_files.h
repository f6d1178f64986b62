// Files and folders of the family's tests: paths of the source tree as the
// test program sees them, throwaway folders, and whole-file reads and writes.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "sys.h"

namespace qvtest {

// A Linux path of the source or build tree as the test program sees it:
// under Wine the Linux root is drive Z:.
inline std::filesystem::path host_path(std::string p) {
#ifdef _WIN32
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
#endif
    return utf8_path(p);
}

// A fresh empty folder under the system's temporary folder, removed with
// everything in it at the end (also after a test made parts read-only).
class TempDir {
public:
    explicit TempDir(std::string_view tag = "qv_test") {
        std::random_device rd;
        const auto base = std::filesystem::temp_directory_path();
        for (;;) {
            path_ = base / (std::string(tag) + "_" + std::to_string(rd()) + "_" + std::to_string(rd()));
            std::error_code ec;
            if (std::filesystem::create_directory(path_, ec)) break;
            // Without a usable temporary folder there is nothing to test in.
            if (ec) throw std::filesystem::filesystem_error("temporary test folder", path_, ec);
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

// The whole file, or an empty text when it cannot be read.
inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Replaces the file with the bytes given, making its folder when missing.
inline void write_all(const std::filesystem::path& p, std::string_view bytes) {
    std::error_code ec;
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qvtest
