#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "manual_pdf_platform.h"
#include "sys.h"

namespace fs = std::filesystem;

namespace qva::pdf_platform {

// The demo on Linux prints with the Chromium-family browser found first on
// PATH, so its user gets a real PDF too.
std::vector<fs::path> browser_candidates() {
    std::vector<fs::path> found;
    std::string path = env_var("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    for (const char* name : {"chromium", "google-chrome"}) {
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t colon = path.find(':', start);
            std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            start = colon == std::string::npos ? path.size() + 1 : colon + 1;
            if (dir.empty() || dir.front() != '/') continue;  // relative PATH entries name nothing fixed
            fs::path candidate = fs::path(dir) / name;
            if (::access(candidate.c_str(), X_OK) == 0) {
                found.push_back(candidate);
                break;
            }
        }
    }
    return found;
}

std::optional<fs::path> known_downloads_folder() {
    if (auto dir = env_var("XDG_DOWNLOAD_DIR"); dir && !dir->empty()) return utf8_path(*dir);
    return std::nullopt;
}

std::optional<fs::path> profile_folder() {
    auto home = env_var("HOME");
    if (!home || home->empty()) return std::nullopt;
    return utf8_path(*home);
}

// No file manager to select the file in on the demo platform.
void reveal(const fs::path&) {}

}  // namespace qva::pdf_platform
