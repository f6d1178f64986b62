// Portable parts of the process runners: environment references, output
// decoding and the C runtime's command-line rules.
#include "process_run.h"

#include <map>
#include <mutex>

#include "json_text.h"
#include "process_run_platform.h"
#include "sys.h"

std::string expand_env(std::string_view text) {
    return expand_env(text, [](std::string_view name) { return env_var(name); });
}

// Walks from one "%" to the next, copying the text between. With A set to 1, "%A%B%" takes the
// name "A" between positions 0 and 2, adds "1" and goes on at 3; the "%" at 4 has no partner and
// is copied, giving "1B%".
std::string expand_env(std::string_view text, const EnvLookup& lookup) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (;;) {
        std::size_t open = text.find('%', at);
        if (open == std::string_view::npos) {
            out.append(text.substr(at));
            return out;
        }
        out.append(text.substr(at, open - at));
        std::size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(open));
            return out;
        }
        std::string_view name = text.substr(open + 1, close - open - 1);
        std::optional<std::string> value;
        if (!name.empty()) value = lookup(name);
        if (value && utf8_valid(*value)) out.append(*value);
        else out.append(text.substr(open, close - open + 1));
        // Continuing behind the closing "%" also means that an inserted value is not scanned
        // again: a "%" inside it stays literal and cannot cause endless expansion.
        at = close + 1;
    }
}

std::string decode_output(std::string_view bytes) { return decode_output(bytes, oem_to_utf8); }

std::string decode_output(std::string_view bytes, const OemDecoder& oem) {
    // UTF-8 has to be tried first: an OEM code page would also accept those bytes, but turn each
    // accented letter into several wrong characters.
    if (utf8_valid(bytes)) return std::string(bytes);
    std::string text = oem ? oem(bytes) : std::string();
    if (!text.empty()) return text;
    std::string latin;
    // A Latin-1 byte needs at most two bytes in UTF-8, as E9 becomes C3 A9.
    latin.reserve(bytes.size() * 2);
    // The unsigned type matters: as a signed char, bytes from 80 up would turn into negative code
    // points.
    for (unsigned char b : bytes) append_utf8(latin, b);
    return latin;
}

// Backslashes are counted and held back until the next character shows whether they need doubling.
// For a\"b the count is 1 at the quote, so 1 * 2 + 1 = 3 backslashes go before it: "a\\\"b". In
// "C:\x y" the backslash is followed by an x and stays single.
std::string quote_argument(std::string_view arg) {
    // An empty argument must take the quoted path: bare, it would vanish from the command line and
    // shift the arguments after it.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each
        // one is doubled and the quote itself escaped.
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    // The closing quote must not be escaped by a trailing backslash.
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::string build_command_line(std::string_view program, const std::vector<std::string>& args) {
    // The program's name is read up to the next quote, without escapes; a
    // path cannot hold a quote, so plain quotes around it suffice.
    std::string line = "\"" + std::string(program) + "\"";
    for (const auto& a : args) {
        line.push_back(' ');
        line += quote_argument(a);
    }
    return line;
}

// For the arguments this reverses quote_argument, so text quoted there comes back unchanged. The
// program's name is handled apart, because backslashes have no special meaning in it.
std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> argv;
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // The program's name.
    std::string first;
    if (i < n && line[i] == '"') {
        ++i;
        while (i < n && line[i] != '"') first.push_back(line[i++]);
        if (i < n) ++i;
    } else {
        while (i < n && !blank(line[i])) first.push_back(line[i++]);
    }
    // Stored even when empty, so the result has at least one element, also for an empty line.
    argv.push_back(first);
    for (;;) {
        while (i < n && blank(line[i])) ++i;
        // Blanks at the end of the line lead here and add no empty argument.
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            char c = line[i];
            if (c == '\\') {
                std::size_t count = 0;
                while (i < n && line[i] == '\\') {
                    ++count;
                    ++i;
                }
                // Backslashes count in pairs only before a quote. Three and a quote give one
                // backslash and a literal quote; two and a quote give one backslash, and the quote
                // is left for the next turn, where it opens or closes a quoted part. Before
                // anything else they are all kept.
                if (i < n && line[i] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg.push_back('"');
                        ++i;
                    }
                } else {
                    arg.append(count, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes a doubled quote stands for one and the quoted part goes on, so
                // "a""b" gives a"b.
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                    continue;
                }
                // The quote itself is dropped and only switches the state, so quoted and bare
                // parts can meet within one argument: a" "b gives "a b".
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && blank(c)) break;
            arg.push_back(c);
            ++i;
        }
        // Reached with an empty text for "", which is how an empty argument survives.
        argv.push_back(arg);
    }
    return argv;
}

std::optional<std::string> find_in_search_path(std::string_view folders, std::string_view name,
                                               const std::function<bool(const std::string&)>& usable) {
    for (;;) {
        const std::size_t colon = folders.find(':');
        // Without a further colon the length is npos, which takes the whole rest, so the last
        // folder is tested before the search gives up below.
        std::string_view dir = folders.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') {
            while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
            // The root is the one folder that still ends in a slash after the trimming, so it gets
            // no second one: "/" and "sh" give "/sh", "/usr/bin//" and "sh" give "/usr/bin/sh".
            std::string candidate = std::string(dir) + (dir == "/" ? "" : "/") + std::string(name);
            if (usable(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        folders.remove_prefix(colon + 1);
    }
}

RunResult run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit) {
    runplat::Captured c = runplat::run_captured(program, args, limit);
    if (c.start_error) return {-1, *c.start_error};
    // Each stream is decoded by itself, so bytes that are not UTF-8 in one do not change how the
    // other is read.
    return {c.code, decode_output(c.out) + decode_output(c.err), c.timed_out};
}

RunResult run_and_wait(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds limit, const std::optional<EnvList>& env) {
    runplat::Captured c = runplat::run_captured(program, args, limit, env);
    if (c.start_error) return {-1, *c.start_error};
    // Unlike run_with_timeout, this does not try the OEM code page: the output counts as UTF-8 and
    // only its invalid parts are replaced.
    return {c.code, utf8_sanitize(c.out) + utf8_sanitize(c.err), c.timed_out};
}

std::string tool_timeout_text(const std::filesystem::path& program, std::chrono::milliseconds limit) {
    // Rounds up to whole seconds: 20000 ms gives 20, 1500 gives 2 and 1 gives 1, so a positive
    // limit never reads as 0.
    const auto seconds = (limit.count() + 999) / 1000;
    return path_utf8(program.filename()) + " no respondi\xC3\xB3 en " + std::to_string(seconds) +
           " s y se detuvo.";
}

namespace {

// One tool's replacement. Without a `limit` the tool keeps its usual one; `pass` holds names of
// variables, whose values are read at each start.
struct ToolOverride {
    std::filesystem::path program;
    std::optional<std::chrono::milliseconds> limit;
    std::vector<std::string> pass;
};

// Guards the map behind tool_overrides(); whoever calls that function must hold this lock for as
// long as the reference or an iterator is in use.
std::mutex g_tools_mu;
std::map<SystemTool, ToolOverride>& tool_overrides() {
    static std::map<SystemTool, ToolOverride> overrides;
    return overrides;
}

std::chrono::milliseconds tool_limit(SystemTool tool) {
    {
        std::lock_guard lock(g_tools_mu);
        if (auto it = tool_overrides().find(tool); it != tool_overrides().end() && it->second.limit)
            return *it->second.limit;
    }
    // Reached with the lock released, when there is no override or it sets no limit. Tools other
    // than schtasks share the PowerShell limit.
    return tool == SystemTool::schtasks ? kSchtasksTimeLimit : kPowerShellTimeLimit;
}

// The tool's environment: the system's own, what the caller adds, and what a
// test passes on to its stand-in.
EnvList tool_environment(SystemTool tool, const EnvList& extra) {
    // Order decides here, since a later pair replaces an earlier one of the same name: the
    // caller's additions win over the system's values, and passed variables win over both.
    EnvList env = system_tool_environment();
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<std::string> pass;
    {
        std::lock_guard lock(g_tools_mu);
        if (auto it = tool_overrides().find(tool); it != tool_overrides().end()) pass = it->second.pass;
    }
    // Works on a copy of the names, so the lock is not held while the environment is read. A
    // variable that is not set is left out rather than passed as empty.
    for (const std::string& name : pass)
        if (auto value = env_var(name)) env.emplace_back(name, *value);
    return env;
}

RunResult run_tool(SystemTool tool, const std::vector<std::string>& args, const EnvList& extra = {}) {
    const std::filesystem::path program = system_tool_path(tool);
    if (program.empty()) return {-1, std::string(kToolMissingText)};
    const auto limit = tool_limit(tool);
    RunResult r = run_and_wait(path_utf8(program), args, limit, tool_environment(tool, extra));
    // A hung tool's partial output explains nothing; the caller shows why
    // it has no answer. A tool whose output was still held open at the limit
    // (by something it started) gave no whole answer either.
    if (r.timed_out) {
        r.code = -1;
        r.output = tool_timeout_text(program, limit);
    }
    return r;
}

}  // namespace

std::filesystem::path system_tool_path(SystemTool tool) {
    {
        std::lock_guard lock(g_tools_mu);
        // An entry in the map has a program that is not empty, because set_system_tool_for_tests
        // erases the entry when given an empty path.
        if (auto it = tool_overrides().find(tool); it != tool_overrides().end()) return it->second.program;
    }
    return runplat::default_tool_path(tool);
}

void set_system_tool_for_tests(SystemTool tool, std::filesystem::path program,
                               std::optional<std::chrono::milliseconds> limit, std::vector<std::string> pass) {
    std::lock_guard lock(g_tools_mu);
    if (program.empty()) tool_overrides().erase(tool);
    else tool_overrides()[tool] = {std::move(program), limit, std::move(pass)};
}

EnvList system_tool_environment(const SystemToolFacts& f) {
    EnvList env;
    // Leaves a variable out when its value is empty, so a child sees it as unset.
    auto put = [&](const char* name, const std::string& value) {
        if (!value.empty()) env.emplace_back(name, value);
    };
    // Drops trailing separators but stops at three characters: "C:\Temp\" becomes "C:\Temp", while
    // "C:\" stays whole, since "C:" alone would mean the current folder on that drive.
    auto bare = [](std::string folder) {
        while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
        return folder;
    };
    const std::string windows = bare(f.windows_folder), system = bare(f.system_folder);
    put("SystemRoot", windows);
    put("windir", windows);
    // Takes "C:" from "C:\Windows"; a folder without a drive letter gives no SystemDrive.
    if (windows.size() >= 2 && windows[1] == ':') put("SystemDrive", windows.substr(0, 2));
    // Without the system folder neither ComSpec nor PATH is set, as both are built from it.
    if (!system.empty()) {
        put("ComSpec", system + "\\cmd.exe");
        // The folders a fresh Windows puts on the system's own PATH.
        std::string path = system;
        if (!windows.empty()) path += ";" + windows;
        path += ";" + system + "\\Wbem;" + system + "\\WindowsPowerShell\\v1.0\\";
        put("PATH", path);
    }
    put("PATHEXT", ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC");
    put("OS", "Windows_NT");
    put("PROCESSOR_ARCHITECTURE", f.processor_architecture);
    put("COMPUTERNAME", f.computer_name);
    put("USERNAME", f.user_name);
    put("USERPROFILE", bare(f.user_profile));
    put("APPDATA", bare(f.roaming_app_data));
    put("LOCALAPPDATA", bare(f.local_app_data));
    put("ProgramData", bare(f.program_data));
    put("ProgramFiles", bare(f.program_files));
    put("TEMP", bare(f.temp_folder));
    put("TMP", bare(f.temp_folder));
    return env;
}

EnvList system_tool_environment() { return runplat::system_tool_environment(); }

// Does not wait, so no time limit applies and the result tells only whether the start worked. An
// override's program and its passed variables still count.
std::optional<std::string> start_system_tool(SystemTool tool, const std::vector<std::string>& args) {
    const std::filesystem::path program = system_tool_path(tool);
    if (program.empty()) return std::string(kToolMissingText);
    return start_program(path_utf8(program), args, {}, tool_environment(tool, {}));
}

RunResult run_powershell(const std::vector<std::string>& args) {
    // The fixed switches must precede the caller's arguments, because PowerShell hands everything
    // after -File or -Command to the script or command.
    std::vector<std::string> all = {"-NoProfile", "-ExecutionPolicy", "Bypass"};
    all.insert(all.end(), args.begin(), args.end());
    const std::filesystem::path program = system_tool_path(SystemTool::powershell);
    // Tested here as well as in run_tool, since the modules folder below is derived from this
    // path.
    if (program.empty()) return {-1, std::string(kToolMissingText)};
    // The user's module folders come first in the inherited module path, and
    // a module of the same name planted there would load with our rights.
    return run_tool(SystemTool::powershell, all, {{"PSModulePath", path_utf8(program.parent_path() / "Modules")}});
}

RunResult run_schtasks(const std::vector<std::string>& args) { return run_tool(SystemTool::schtasks, args); }
