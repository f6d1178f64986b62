// Linux stand-in of discovery: browsers on PATH, processes from /proc, no
// window list.
#include <dirent.h>

#include <filesystem>
#include <fstream>

#include "discovery.h"
#include "process_run.h"
#include "sys.h"

namespace {

// The error_code overload turns a missing path or a failed lookup into false instead of an
// exception, so callers can test a candidate path without catching anything.
bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Reads until the stream ends, because files under /proc report no useful size. A file that cannot
// be opened, such as that of a process that has just ended, gives nothing; one that opens but
// holds no bytes gives an empty string.
std::optional<std::string> read_proc(std::uint32_t pid, const char* what) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

const DiscoverySystem& system_discovery() {
    // The members are filled by position, so their order here must follow DiscoverySystem. The
    // first is null because Linux has no App Paths registry to read.
    static const DiscoverySystem sys{nullptr, [](std::string_view n) { return env_var(n); }, is_regular_file,
                                     process_list, command_line_of};
    return sys;
}

std::optional<BrowserInfo> find_browser() { return find_path_browser(system_discovery()); }

const std::vector<std::string>& browser_process_names() {
    static const std::vector<std::string> names = {"chromium", "chrome", "google-chrome", "brave", "brave-browser"};
    return names;
}

std::vector<ProcessEntry> process_list() {
    std::vector<ProcessEntry> list;
    DIR* d = ::opendir("/proc");
    if (!d) return list;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(e->d_name, &end, 10);
        // A process folder's name is digits to its end: "1234" passes, while "self" stops at its
        // first character and "12ab" at the "a".
        if (end == e->d_name || *end != '\0') continue;
        std::error_code ec;
        // The link cannot be read for kernel threads or, without the rights, for other users'
        // processes; the name then comes from comm, which ends in a line break and which the
        // kernel cuts to 15 characters.
        auto exe = std::filesystem::read_symlink("/proc/" + std::string(e->d_name) + "/exe", ec);
        std::string name = ec ? read_proc(static_cast<std::uint32_t>(pid), "comm").value_or("") : exe.filename().string();
        while (!name.empty() && name.back() == '\n') name.pop_back();
        list.push_back({name, static_cast<std::uint32_t>(pid)});
    }
    ::closedir(d);
    return list;
}

std::optional<std::string> command_line_of(std::uint32_t pid) {
    auto raw = read_proc(pid, "cmdline");
    if (!raw || raw->empty()) return std::nullopt;
    // NUL-separated arguments, joined the way a Windows command line quotes them.
    std::vector<std::string> args;
    std::size_t at = 0;
    while (at < raw->size()) {
        std::size_t nul = raw->find('\0', at);
        // A last argument without its terminator runs to the end of the data. For "a", NUL, "b c",
        // NUL the pieces are "a" (0 to 1) and "b c" (2 to 5); the position then equals the size,
        // so the last NUL adds no empty argument.
        if (nul == std::string::npos) nul = raw->size();
        args.push_back(raw->substr(at, nul - at));
        at = nul + 1;
    }
    // front() is valid because the data was not empty, so the loop stored at least one argument.
    std::string line = quote_argument(args.front());
    for (std::size_t i = 1; i < args.size(); ++i) line += " " + quote_argument(args[i]);
    return line;
}

// Without a window list, a running process of the profile stands for its
// window; the handle carries that process's id.
std::optional<WindowHandle> enum_windows_match(std::string_view, std::string_view,
                                               const std::vector<std::uint32_t>& pids) {
    if (pids.empty()) return std::nullopt;
    return reinterpret_cast<WindowHandle>(static_cast<std::uintptr_t>(pids.front()));
}
