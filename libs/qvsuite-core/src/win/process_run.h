// Process runners of the core library: a program run with captured output and
// a time limit, PowerShell and schtasks, a plain child start, and the shell's
// "open" verb.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What a run gives back: the exit code (-1 when the program did not start,
// was ended at its time limit or its exit state could not be read) and its
// decoded output (standard output first, then standard error).
struct RunResult {
    std::int32_t code = -1;
    std::string output;
    // The limit ended the run: the program itself (its code is then -1) or
    // the wait for output still held open by what it started (its own code
    // stays).
    bool timed_out = false;
};

// A child's whole environment, (name, value) pairs; a later pair replaces an
// earlier one of the same name.
using EnvList = std::vector<std::pair<std::string, std::string>>;

// ---- Texts (portable)

// Replaces each %NAME% whose environment variable is set (and valid Unicode)
// by its value; unknown references, a lone "%" and "%%" stay as written. A
// closing "%" never opens the next reference.
std::string expand_env(std::string_view text);
// The same with the variable lookup given by the caller.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::string expand_env(std::string_view text, const EnvLookup& lookup);

// Output bytes of a child as UTF-8 text: valid UTF-8 as it is, else the OEM
// code page, else (when that conversion yields nothing) Latin-1.
std::string decode_output(std::string_view bytes);
// The same with the OEM conversion given by the caller (empty = nothing).
using OemDecoder = std::function<std::string(std::string_view bytes)>;
std::string decode_output(std::string_view bytes, const OemDecoder& oem);
// The system's OEM code page to UTF-8 (code page 437 on Linux); empty when
// the conversion yields nothing.
std::string oem_to_utf8(std::string_view bytes);

// One argument quoted by the C runtime's rules, so that the child's argv
// holds exactly this text: arguments without blanks, tabs, line breaks or
// quotes stay bare; others are enclosed in quotes, with embedded quotes and
// the backslashes before them (or before the closing quote) escaped.
std::string quote_argument(std::string_view arg);
// A whole command line: the program in quotes, then each quoted argument,
// separated by one blank.
std::string build_command_line(std::string_view program, const std::vector<std::string>& args);
// Splits a command line the way the C runtime builds argv (the program's name
// up to its closing quote or the first blank; then the argument rules above,
// "" inside quotes giving one quote).
std::vector<std::string> split_command_line(std::string_view line);

// The first "<folder>/<name>" that `usable` accepts, over the folders of a
// colon-separated search list (PATH on Linux). Only absolute folders count:
// an empty or relative entry names the current folder or one below it, which
// is wherever the program happened to be started.
std::optional<std::string> find_in_search_path(std::string_view folders, std::string_view name,
                                               const std::function<bool(const std::string&)>& usable);

// ---- Running programs (platform bodies)

// How long run_with_timeout lets a program run.
inline constexpr std::chrono::milliseconds kRunTimeLimit{90'000};

// Runs `program` with `args` without a console window, standard input
// connected to nothing, both output pipes drained by reader threads; ends it
// (and what it started) when it runs longer than `limit`. Start failures give
// -1 and the system's message + " (os error N)".
RunResult run_with_timeout(const std::string& program, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit = kRunTimeLimit);

// At quit: ends what run_with_timeout runs at that moment, with everything
// it started. On Windows the job object's kill-on-close limit does the same
// when the process ends in any way; on Linux the runs' process groups are
// ended here.
void end_running_programs();

// ---- System tools

// The program runs with more rights than the other programs of its user,
// who can write its own folder and the current folder: a system tool is
// started by its full path, never by a bare name the search order could
// resolve to one of those folders.
enum class SystemTool { powershell, schtasks, control, explorer };
// What a system tool's environment is made of, each value from the system's
// own calls. The program runs as administrator with its user's environment,
// which every program of that user may write: a .NET profiler named there
// (COR_PROFILER ...), a first PATH entry or a planted ComSpec would be loaded
// or run by the tool with our rights. An empty fact leaves its variables out.
struct SystemToolFacts {
    std::string windows_folder;  // GetWindowsDirectoryW
    std::string system_folder;   // GetSystemDirectoryW
    std::string user_name;       // GetUserNameW: a planted USERNAME would name another account
    std::string computer_name;
    std::string processor_architecture;  // "AMD64"
    std::string user_profile;    // the known folders below
    std::string roaming_app_data;
    std::string local_app_data;
    std::string program_data;
    std::string program_files;
    std::string temp_folder;     // GetTempPathW (the list drops its trailing separator)
};
// The short list of variables a system tool and the scripts we hand it
// read (Windows names): SystemRoot, windir, SystemDrive, ComSpec, a PATH of
// the system's folders only, PATHEXT, OS and the rest from the facts.
// Nothing else of the program's own environment passes.
EnvList system_tool_environment(const SystemToolFacts& facts);
// This system's: on Windows from the facts; on Linux, which has no such
// tools, a PATH of the system's folders.
EnvList system_tool_environment();

// How long a system tool may run before it is ended: a task query answers
// in well under a second, so a schtasks that is still running after this
// hangs and would hold every caller waiting on it; PowerShell registering a
// task or refreshing shortcuts gets the general limit.
inline constexpr std::chrono::milliseconds kSchtasksTimeLimit{20'000};
inline constexpr std::chrono::milliseconds kPowerShellTimeLimit = kRunTimeLimit;

// The tool's full path: PowerShell at its fixed place under the system
// folder (System32\WindowsPowerShell\v1.0\powershell.exe), schtasks.exe and
// control.exe in the system folder (GetSystemDirectoryW), explorer.exe in the
// Windows folder. Empty when the folder is unknown, and on Linux, which has
// none of these tools.
std::filesystem::path system_tool_path(SystemTool tool);
// Tests put a program of their own in a tool's place for this process,
// with a time limit of their own when given, and the variables named in
// `pass` of this process's environment added to the tool's own (how a stand-in
// learns what to answer); an empty path gives the system's own back.
void set_system_tool_for_tests(SystemTool tool, std::filesystem::path program,
                               std::optional<std::chrono::milliseconds> limit = std::nullopt,
                               std::vector<std::string> pass = {});
// The answer of a run whose tool has no path here.
inline constexpr std::string_view kToolMissingText = "la herramienta del sistema no est\xC3\xA1 disponible";

// PowerShell with "-NoProfile -ExecutionPolicy Bypass" + args, and schtasks +
// args, each by its system path with the system tools' environment: no
// console window, ended at its time limit (the result's output then says so
// in plain words), output read as UTF-8 with invalid sequences replaced.
// PowerShell runs elevated: it gets the system's own modules folder (the one
// beside powershell.exe) as its only module path, so that no module a user
// put in Documents loads into it.
RunResult run_powershell(const std::vector<std::string>& args);
RunResult run_schtasks(const std::vector<std::string>& args);
// The common body of the two: a run ended at `limit` has code -1 and
// `timed_out` set, with what it had written as its output. With `env` the
// child gets exactly that environment, else the program's own.
RunResult run_and_wait(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds limit = kRunTimeLimit,
                       const std::optional<EnvList>& env = std::nullopt);
// The answer of a tool ended at its time limit.
std::string tool_timeout_text(const std::filesystem::path& program, std::chrono::milliseconds limit);

// Starts `program` (a path, or a name found through the search rules) as an
// ordinary child: no extra creation flags, no handles inherited beyond the
// standard ones, in `working_dir` (empty: the current folder), with exactly
// `env` when given (else the program's own environment); does not wait and
// keeps no handle. Nothing on success, else the system's error text.
std::optional<std::string> start_program(const std::string& program, const std::vector<std::string>& args,
                                         const std::string& working_dir = {},
                                         const std::optional<EnvList>& env = std::nullopt);
// A system tool (control, explorer) started the same way, by its full path
// with the system tools' environment; the tool missing here is an error.
std::optional<std::string> start_system_tool(SystemTool tool, const std::vector<std::string>& args);

// Hands a path or address to the shell's "open" verb (ShellExecuteW, normal
// window); the outcome is not reported. Linux stand-in: xdg-open.
void open_with_shell(const std::string& target);
