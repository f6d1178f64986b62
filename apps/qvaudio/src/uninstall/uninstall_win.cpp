// The uninstaller's Windows surroundings: message boxes, the end of the
// program's processes, Equalizer APO's folders from the registry, delayed
// deletion, the temporary folder and the hidden cmd.exe that deletes the
// install folder.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <functional>
#include <thread>

#include "app_log.h"
#include "autostart.h"
#include "discovery.h"
#include "eqapo_fs.h"
#include "eqapo_registry.h"
#include "plugin_deploy.h"
#include "process_run_win.h"
#include "sys.h"
#include "ui_window.h"
#include "uninstall.h"

namespace qva {

namespace {

void terminate_pid(std::uint32_t pid) {
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
        TerminateProcess(h, 0);
        CloseHandle(h);
    }
}

// Reads the process's image path and ends it when `end_it` says so, through
// one handle: the process that is ended is the one whose image was read,
// even when its pid is reused meanwhile. Nothing when the image could not be
// read.
std::optional<std::string> end_by_image(std::uint32_t pid, const std::function<bool(const std::string&)>& end_it) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
    if (!h) h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return std::nullopt;
    wchar_t buf[1024];
    DWORD n = 1024;
    std::optional<std::string> image;
    if (QueryFullProcessImageNameW(h, 0, buf, &n)) {
        image = narrow(std::wstring_view(buf, n));
        if (end_it(*image)) TerminateProcess(h, 0);
    }
    CloseHandle(h);
    return image;
}

void end_instance(std::uint32_t pid, const std::string& program) {
    (void)end_by_image(pid, [&](const std::string& image) { return image_is_program(image, program); });
}

void end_install_processes(const std::string& root) {
    const DWORD own = GetCurrentProcessId();
    // The UI window's browsers, found by their profile folder.
    for (const char* browser : {"msedge.exe", "chrome.exe", "brave.exe"})
        for (std::uint32_t pid : pids_using_profile(path_utf8(profile_dir(kUiProfileBase, browser))))
            if (pid != own) terminate_pid(pid);
    // Everything else run from the install folder, and the former
    // version's script run by Python.
    for (const ProcessEntry& p : process_list()) {
        if (p.pid == own) continue;
        auto in_folder = [&](const std::string& image) { return image_in_install_folder(image, root); };
        if (auto image = end_by_image(p.pid, in_folder); image && in_folder(*image)) continue;
        if (lower_ascii(p.exe_name).rfind("python", 0) == 0)
            if (auto cmd = command_line_of(p.pid); cmd && runs_former_script(p.exe_name, *cmd, root)) kill_process(p.pid);
    }
}

std::optional<std::string> known_folder(REFKNOWNFOLDERID id) {
    PWSTR p = nullptr;
    std::optional<std::string> out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &p)) && p) out = narrow(std::wstring_view(p));
    if (p) CoTaskMemFree(p);
    return out;
}

// Folders whose deletion would take the user's files or the system with it.
std::vector<std::string> protected_folders() {
    const KNOWNFOLDERID* ids[] = {
        &FOLDERID_Profile,        &FOLDERID_Desktop,        &FOLDERID_Documents,      &FOLDERID_Downloads,
        &FOLDERID_Music,          &FOLDERID_Pictures,       &FOLDERID_Videos,         &FOLDERID_Favorites,
        &FOLDERID_Links,          &FOLDERID_SavedGames,     &FOLDERID_Contacts,       &FOLDERID_SkyDrive,
        &FOLDERID_RoamingAppData, &FOLDERID_LocalAppData,   &FOLDERID_LocalAppDataLow, &FOLDERID_Programs,
        &FOLDERID_StartMenu,      &FOLDERID_Startup,        &FOLDERID_UserProfiles,   &FOLDERID_Public,
        &FOLDERID_PublicDesktop,  &FOLDERID_PublicDocuments, &FOLDERID_PublicDownloads, &FOLDERID_CommonPrograms,
        &FOLDERID_CommonStartMenu, &FOLDERID_ProgramData,   &FOLDERID_ProgramFiles,   &FOLDERID_ProgramFilesX86,
        &FOLDERID_ProgramFilesCommon, &FOLDERID_Windows,    &FOLDERID_System,         &FOLDERID_SystemX86,
    };
    std::vector<std::string> out;
    for (const KNOWNFOLDERID* id : ids)
        if (auto f = known_folder(*id)) out.push_back(*f);
    wchar_t tmp[MAX_PATH + 2];
    if (DWORD n = GetTempPathW(MAX_PATH + 2, tmp); n > 0 && n <= MAX_PATH + 1) out.push_back(narrow(std::wstring_view(tmp, n)));
    return out;
}

bool confirm(std::string_view text) {
    const std::wstring t = wide(text);
    const std::wstring c = wide(kUninstallCaption);
    return MessageBoxW(nullptr, t.c_str(), c.c_str(), MB_YESNO | MB_ICONWARNING | MB_TOPMOST | MB_SETFOREGROUND) == IDYES;
}

std::optional<std::filesystem::path> temp_folder() {
    std::optional<std::filesystem::path> windows_temp, user_temp;
    const bool admin = running_as_administrator();
    if (admin) {
        wchar_t windows[MAX_PATH];
        const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
        std::error_code ec;
        if (n > 0 && n < MAX_PATH) {
            const std::filesystem::path system_temp = std::filesystem::path(std::wstring(windows, n)) / L"Temp";
            if (std::filesystem::is_directory(std::filesystem::symlink_status(system_temp, ec))) windows_temp = system_temp;
        }
    } else {
        wchar_t buf[MAX_PATH + 2];
        const DWORD n = GetTempPathW(MAX_PATH + 2, buf);
        if (n > 0 && n <= MAX_PATH + 1) user_temp = std::filesystem::path(std::wstring(buf, n));
    }
    return command_file_folder(admin, windows_temp, user_temp);
}

std::optional<std::filesystem::path> system_folder() {
    wchar_t buf[MAX_PATH];
    const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::nullopt;
    return std::filesystem::path(std::wstring(buf, n));
}

// cmd.exe from the system folder, never one found beside the program or in
// the current folder, with the system tools' environment rather than the
// user's.
bool start_cmd(const std::filesystem::path& command_file, const std::filesystem::path& folder) {
    const std::optional<std::filesystem::path> tools = system_folder();
    if (!tools) return false;
    const std::wstring cmd = (*tools / L"cmd.exe").wstring();
    std::wstring line = wide(uninstall_cmd_line(path_utf8(*tools / L"cmd.exe"), path_utf8(command_file)));
    std::vector<wchar_t> env = environment_block(system_tool_environment());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                        env.data(), folder.c_str(), &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

}  // namespace

bool delete_at_reboot(const std::filesystem::path& path) {
    return MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
}

UninstallSystem system_uninstall() {
    UninstallSystem s;
    s.full_path = eqapo_fs::full_path;
    s.is_regular_file = [](const std::filesystem::path& p) {
        const DWORD a = GetFileAttributesW(p.c_str());
        return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    };
    s.protected_folders = protected_folders;
    s.confirm = confirm;
    s.info_box = [](std::string_view text, std::string_view caption) { info_box(text, caption); };
    s.log = [](std::string_view text) { log_line(text); };
    s.own_pid = [] { return static_cast<std::uint32_t>(GetCurrentProcessId()); };
    s.end_instance = end_instance;
    s.end_install_processes = end_install_processes;
    s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    s.eqapo_paths = [] {
        return read_eqapo_paths(EqapoLocator{make_windows_registry(), [] { return known_folder(FOLDERID_ProgramFiles); },
                                             folder_exists_utf8});
    };
    s.delete_at_reboot = delete_at_reboot;
    // The system's own ProgramData, not a value of the user's environment,
    // which would name any folder for an administrator's delete.
    s.program_data = []() -> std::optional<std::filesystem::path> {
        if (auto f = known_folder(FOLDERID_ProgramData)) return utf8_path(*f);
        return std::nullopt;
    };
    s.autostart_disable = autostart_disable;
    s.powershell = run_powershell;
    s.temp_folder = temp_folder;
    s.system_folder = system_folder;
    s.start_cmd = start_cmd;
    return s;
}

}  // namespace qva
