#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "manual_pdf_platform.h"
#include "process_run.h"
#include "sys.h"

namespace fs = std::filesystem;

namespace qva::pdf_platform {

// Edge's two installation folders. A variable that is not set names no
// folder, so its candidate is left out rather than tried as a relative path.
std::vector<fs::path> browser_candidates() {
    std::vector<fs::path> found;
    for (const char* var : {"ProgramFiles(x86)", "ProgramFiles"}) {
        auto base = env_var(var);
        if (!base || base->empty()) continue;
        found.push_back(utf8_path(*base + "\\Microsoft\\Edge\\Application\\msedge.exe"));
    }
    return found;
}

std::optional<fs::path> known_downloads_folder() {
    PWSTR raw = nullptr;
    std::optional<fs::path> folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &raw)) && raw) folder = fs::path(raw);
    CoTaskMemFree(raw);
    return folder;
}

std::optional<fs::path> profile_folder() {
    auto profile = env_var("USERPROFILE");
    if (!profile) return std::nullopt;
    return utf8_path(*profile);
}

void reveal(const fs::path& file) { (void)start_system_tool(SystemTool::explorer, {"/select,", path_utf8(file)}); }

}  // namespace qva::pdf_platform
