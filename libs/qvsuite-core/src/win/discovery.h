// Browser and process discovery: the installed Chromium-family browser, the
// browser processes that use a given profile folder, and their top-level
// window. Everything here only reads the system.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The browser to start: its executable's full path and its file name as the
// browser table writes it ("msedge.exe", "chrome.exe" ...; on Linux the
// program's name, "chromium" ...).
struct BrowserInfo {
    std::string path;
    std::string exe_name;
};

// One entry of a process snapshot.
struct ProcessEntry {
    std::string exe_name;
    std::uint32_t pid = 0;
};

// A top-level window (an HWND on Windows).
using WindowHandle = void*;

// The system as discovery sees it; the platform fills it, tests fake it.
struct DiscoverySystem {
    // Default value of the App Paths key of `exe_name` under HKEY_LOCAL_MACHINE
    // (machine = true) or HKEY_CURRENT_USER; none when missing or not text.
    std::function<std::optional<std::string>(bool machine, std::string_view exe_name)> app_path;
    std::function<std::optional<std::string>(std::string_view name)> env;
    // An existing regular file (links followed; folders do not count).
    std::function<bool(const std::string& path)> is_file;
    std::function<std::vector<ProcessEntry>()> processes;
    std::function<std::optional<std::string>(std::uint32_t pid)> command_line;
};
// The running system's seams.
const DiscoverySystem& system_discovery();

// Windows' browser search: for each browser of the table in order (Edge,
// Chrome, Brave, Vivaldi, Opera), its App Paths values (machine, then user)
// and then its folder under ProgramFiles(x86), ProgramFiles and LOCALAPPDATA;
// the first candidate that is a file wins.
std::optional<BrowserInfo> find_windows_browser(const DiscoverySystem& sys);
// Linux: chromium, google-chrome and brave-browser, in that order, on PATH.
std::optional<BrowserInfo> find_path_browser(const DiscoverySystem& sys);
// The platform's search over the running system.
std::optional<BrowserInfo> find_browser();

// The executable names of browser processes that count (compared without
// regard to case).
const std::vector<std::string>& browser_process_names();

// Ids of the browser processes whose command line names `folder` in its
// --user-data-dir option, in snapshot order.
std::vector<std::uint32_t> pids_using_profile(const std::string& folder, const DiscoverySystem& sys);
std::vector<std::uint32_t> pids_using_profile(const std::string& folder);

// The value of the first --user-data-dir= (ASCII case ignored) of a command
// line: up to the next quote when it starts with one, else up to " --" with
// white space trimmed; none without the option.
std::optional<std::string> user_data_dir_value(std::string_view command_line);

// Folder text for comparison: leading and trailing quotes removed, then
// trailing backslashes, then every "/" turned into "\".
std::string normalize_path_text(std::string_view text);

// Platform pieces: a process snapshot (empty when it cannot be taken), the
// command line of a process, and the first top-level window whose class and
// title begin with the given prefixes (case-sensitive) and whose process is
// one of `pids` (Linux has no window list: the first of `pids` stands for its
// window).
std::vector<ProcessEntry> process_list();
std::optional<std::string> command_line_of(std::uint32_t pid);
std::optional<WindowHandle> enum_windows_match(std::string_view class_prefix, std::string_view title_prefix,
                                               const std::vector<std::uint32_t>& pids);
