// Temporary application roots holding manual sources, for the manual tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace qva::manualtest {

// Owns a directory with an empty "manual" folder inside, and deletes the whole tree when it goes
// out of scope.
class TempRoot {
public:
    explicit TempRoot(const std::string& name) {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = std::filesystem::temp_directory_path() / ("qva_manual_" + name + "_" + std::to_string(stamp));
        std::filesystem::create_directories(path_ / "manual");
    }
    ~TempRoot() {
        // A destructor must not throw, so removal errors are dropped.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    // rel must be relative, since an absolute path would replace the root when joined. Binary mode
    // keeps line endings exactly as given.
    void write(const std::filesystem::path& rel, const std::string& bytes) const {
        std::filesystem::create_directories((path_ / rel).parent_path());
        std::ofstream(path_ / rel, std::ios::binary) << bytes;
    }
    void manual(const std::string& lang, const std::string& text) const { write("manual/manual_" + lang + ".md", text); }

private:
    std::filesystem::path path_;
};

}  // namespace qva::manualtest
