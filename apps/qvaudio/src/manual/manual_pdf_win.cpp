#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "manual_pdf_platform.h"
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

std::uint32_t process_id() { return GetCurrentProcessId(); }

void reveal(const fs::path& file) {
    std::wstring command = L"explorer /select, \"" + file.wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

bool is_link(const fs::path& p) {
    DWORD attrs = GetFileAttributesW(p.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A directory junction or link is removed as a directory entry; the folder it
// points to is not touched.
void remove_link(const fs::path& p) {
    DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW(p.c_str());
    else DeleteFileW(p.c_str());
}

}  // namespace qva::pdf_platform
