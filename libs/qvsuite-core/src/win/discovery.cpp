// Portable parts of browser and process discovery: the browser table, the
// search order, the profile match on command lines.
#include "discovery.h"

#include <algorithm>

#include "json_text.h"
#include "process_run.h"

namespace {

// The exe name serves three times: as the App Paths key, as the file name inside the folder, and
// as the exe_name reported to the caller. The folder is relative to an install root.
struct BrowserRow {
    const char* exe;
    const char* folder;
};
constexpr BrowserRow kBrowsers[] = {
    {"msedge.exe", "Microsoft\\Edge\\Application"},
    {"chrome.exe", "Google\\Chrome\\Application"},
    {"brave.exe", "BraveSoftware\\Brave-Browser\\Application"},
    {"vivaldi.exe", "Vivaldi\\Application"},
    {"opera.exe", "Programs\\Opera"},
};
constexpr const char* kInstallRoots[] = {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"};
constexpr const char* kPathBrowsers[] = {"chromium", "google-chrome", "brave-browser"};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Unicode White_Space at either end of UTF-8 text.
std::size_t white_prefix(std::string_view s) {
    static const std::string_view kMulti[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                              "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    // Returns the byte length of the white-space character that starts the text, or 0 if there is
    // none. The empty case must leave before s[0] is read.
    if (s.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    for (auto m : kMulti)
        if (s.starts_with(m)) return m.size();
    if (s.size() >= 3 && s.substr(0, 2) == "\xE2\x80" && static_cast<unsigned char>(s[2]) >= 0x80 &&
        static_cast<unsigned char>(s[2]) <= 0x8A)
        return 3;  // U+2000..U+200A
    return 0;
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim_white(std::string_view s) {
    while (std::size_t n = white_prefix(s)) s.remove_prefix(n);
    for (;;) {
        bool cut = false;
        for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
            std::string_view tail = s.substr(s.size() - n);
            // The tail must be exactly one white-space character, hence the equality. For a text
            // ending in the bytes E3 80 80, lengths 1 and 2 give 0 and length 3 matches. A tail
            // such as " x" gives 1 at length 2 and isn't cut.
            if (white_prefix(tail) == n) {
                s.remove_suffix(n);
                cut = true;
                break;
            }
        }
        if (!cut) return s;
    }
}

}  // namespace

// Candidates are gathered in order of preference and tested for existence afterwards. Browser
// order outranks location: Edge under LOCALAPPDATA beats Chrome's App Paths entry. The app_path
// and env functions may be unset, but is_file is needed.
std::optional<BrowserInfo> find_windows_browser(const DiscoverySystem& sys) {
    std::vector<BrowserInfo> candidates;
    for (const auto& b : kBrowsers) {
        for (bool machine : {true, false}) {
            auto value = sys.app_path ? sys.app_path(machine, b.exe) : std::nullopt;
            if (!value) continue;
            std::string_view v = *value;
            while (!v.empty() && v.front() == '"') v.remove_prefix(1);
            while (!v.empty() && v.back() == '"') v.remove_suffix(1);
            // The registered path is taken as it stands apart from its outer quotes, which would
            // otherwise make the file test look for a name containing them.
            candidates.push_back({std::string(v), b.exe});
        }
        for (const char* root : kInstallRoots) {
            auto base = sys.env ? sys.env(root) : std::nullopt;
            if (!base || !utf8_valid(*base)) continue;
            candidates.push_back({*base + "\\" + b.folder + "\\" + b.exe, b.exe});
        }
    }
    for (auto& c : candidates)
        if (sys.is_file(c.path)) return c;
    return std::nullopt;
}

std::optional<BrowserInfo> find_path_browser(const DiscoverySystem& sys) {
    auto path = sys.env ? sys.env("PATH") : std::nullopt;
    if (!path) return std::nullopt;
    // The name decides before the directory does: chromium in the last PATH folder is preferred to
    // google-chrome in the first.
    for (const char* name : kPathBrowsers)
        if (auto found = find_in_search_path(*path, name, [&](const std::string& p) { return sys.is_file(p); }))
            return BrowserInfo{*found, name};
    return std::nullopt;
}

std::optional<std::string> user_data_dir_value(std::string_view line) {
    static constexpr std::string_view kOption = "--user-data-dir=";
    // The lowered copy serves only to locate the option. ASCII folding keeps every byte position,
    // so the offset is valid in the original line and the value keeps its own case.
    std::string lower = ascii_lower(line);
    std::size_t at = lower.find(kOption);
    if (at == std::string::npos) return std::nullopt;
    std::string_view value = line.substr(at + kOption.size());
    if (!value.empty() && value.front() == '"') {
        value.remove_prefix(1);
        // Without a closing quote, find gives npos and the rest of the line is taken.
        return std::string(value.substr(0, value.find('"')));
    }
    // Cutting at " --" and not at a space keeps unquoted folders with spaces whole:
    // "--user-data-dir=C:\My Data --x" gives "C:\My Data". If the quotes surround the whole
    // option, the closing one stays in the value and normalize_path_text removes it later.
    return std::string(trim_white(value.substr(0, value.find(" --"))));
}

// Quotes must go first, since a backslash just before a closing quote is only at the end once that
// quote is gone. Letter case is kept.
std::string normalize_path_text(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
    std::string out(text);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

// Both sides of the comparison go through normalize_path_text, so quoting and slash direction
// don't matter, while letter case does. The processes and command_line functions must be set.
std::vector<std::uint32_t> pids_using_profile(const std::string& folder, const DiscoverySystem& sys) {
    const std::string target = normalize_path_text(folder);
    const auto& names = browser_process_names();
    std::vector<std::uint32_t> pids;
    for (const auto& p : sys.processes()) {
        std::string exe = ascii_lower(p.exe_name);
        // Only the snapshot's name is lowered, so the list must hold lower-case names to match.
        // Filtering here also avoids asking for the command line of unrelated processes.
        if (std::find(names.begin(), names.end(), exe) == names.end()) continue;
        auto line = sys.command_line(p.pid);
        // A process whose command line can't be obtained is left out, so an empty result doesn't
        // prove that the folder is unused.
        if (!line) continue;
        auto value = user_data_dir_value(*line);
        if (value && normalize_path_text(*value) == target) pids.push_back(p.pid);
    }
    return pids;
}

std::vector<std::uint32_t> pids_using_profile(const std::string& folder) {
    return pids_using_profile(folder, system_discovery());
}
