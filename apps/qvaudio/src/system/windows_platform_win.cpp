// The real seams of WindowsPlatform.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "shell_open.h"
#include "sys.h"
#include "windows_platform.h"

namespace qva {

namespace {

// Program Files from the shell's known folder: unlike %ProgramFiles%, the
// user cannot point it elsewhere, and an elevated qvaudio starts what is
// found there.
std::optional<std::string> program_files_folder() {
    PWSTR p = nullptr;
    std::optional<std::string> out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &p)) && p) out = narrow(std::wstring_view(p));
    if (p) CoTaskMemFree(p);
    return out;
}

std::optional<std::string> load_check_vst(const std::string& path) {
    const std::wstring w = wide(path);
    HMODULE lib = LoadLibraryExW(w.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!lib) {
        const DWORD err = GetLastError();
        return "Windows no pudo cargar " + path + " (error " + std::to_string(err) + ")";
    }
    const bool has_main = GetProcAddress(lib, "VSTPluginMain") != nullptr;
    FreeLibrary(lib);
    if (has_main) return std::nullopt;
    return std::string("la DLL no tiene VSTPluginMain");
}

}  // namespace

WindowsPlatformSeams windows_seams() {
    WindowsPlatformSeams s;
    s.audio = make_com_core_audio();
    s.registry = make_windows_registry();
    s.starter = default_process_starter();
    s.program_files = program_files_folder;
    s.check_vst_dll = load_check_vst;
    s.shell_open = open_with_shell;
    return s;
}

std::shared_ptr<AudioPlatform> make_windows_platform(const std::filesystem::path& data_dir) {
    return std::make_shared<WindowsPlatform>(start_audio_worker(), data_dir, windows_seams());
}

}  // namespace qva
