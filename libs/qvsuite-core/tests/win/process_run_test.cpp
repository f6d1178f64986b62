// Process runners: environment references, output decoding, the C runtime's
// command-line rules, and real child programs (pipes, time limit, start
// failures, argument lists).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <thread>

#include "process_run.h"
#include "sys.h"
#include "test_files.h"
#include "test_wait.h"

#ifdef _WIN32
#include <windows.h>

#include "process_run_win.h"
#else
#include <signal.h>
#endif

namespace {

std::string child_path() {
#ifdef _WIN32
    return path_utf8(program_folder() / "qvcore_test_child.exe");
#else
    return path_utf8(program_folder() / "qvcore_test_child");
#endif
}

// Whether the process has ended (or was never there) within the time.
bool process_ends_within(std::uint32_t pid, std::chrono::seconds limit) {
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (h == nullptr) return true;
    const bool ended = WaitForSingleObject(h, static_cast<DWORD>(limit.count() * 1000)) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
#else
    // An ended process that nobody has reaped yet counts as ended.
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
        std::string stat;
        if (read_file_bytes("/proc/" + std::to_string(pid) + "/stat", stat)) return true;
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X'))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return false;
#endif
}

std::string hex_lines(const std::vector<std::string>& args) {
    std::string out;
    static const char* digits = "0123456789abcdef";
    for (const auto& a : args) {
        for (unsigned char c : a) {
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
        out.push_back('\n');
    }
    return out;
}

TEST(ExpandEnv, ReferencesAndPercentSigns) {
    std::map<std::string, std::string> env = {{"A", "x"}, {"ProgramFiles(x86)", "C:\\Program Files (x86)"},
                                              {"BAD", "\xFF"}};
    EnvLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"50% off", "50% off"},
        {"%A%B%", "xB%"},
        {"%UNSET%B%", "%UNSET%B%"},
        {"%%", "%%"},
        {"%A%%A%", "xx"},
        {"%BAD%", "%BAD%"},
        {"%ProgramFiles(x86)%\\Microsoft\\Edge\\Application\\msedge.exe",
         "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_env(c.in, lookup), c.out) << c.in;
}

TEST(DecodeOutput, Utf8ThenOemThenLatin1) {
    EXPECT_EQ(decode_output(""), "");
    EXPECT_EQ(decode_output("a\xC3\xB1o"), "a\xC3\xB1o");
    // Not UTF-8: the OEM code page (437 here and under Wine's default locale).
    EXPECT_EQ(decode_output("caf\x82 \xA4 \xB0"), "caf\xC3\xA9 \xC3\xB1 \xE2\x96\x91");
    // An OEM conversion that yields nothing leaves Latin-1.
    OemDecoder nothing = [](std::string_view) { return std::string(); };
    EXPECT_EQ(decode_output("caf\xE9 \xFF", nothing), "caf\xC3\xA9 \xC3\xBF");
    EXPECT_EQ(decode_output("\xC3\xA9", nothing), "\xC3\xA9");
}

TEST(CommandLine, QuotingFollowsTheRuntimeRules) {
    struct Case {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"back\\slash", "back\\slash"},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_argument(c.arg), c.quoted) << c.arg;
}

const std::vector<std::string> kAwkwardArgs = {
    "plain", "", "two words", "C:\\Program Files\\", "trailing\\\\", "say \"hi\"", "\"", "\\\"", "a\\\\\"b c",
    "--user-data-dir=C:\\P Q\\data\\ventana", "x\ty", "\"quoted whole\"", "\\\\server\\share\\", " lead"};

TEST(CommandLine, SplitterRoundTripsEveryArgument) {
    std::string line = build_command_line("C:\\Apps\\Some Browser\\b.exe", kAwkwardArgs);
    std::vector<std::string> expected = {"C:\\Apps\\Some Browser\\b.exe"};
    expected.insert(expected.end(), kAwkwardArgs.begin(), kAwkwardArgs.end());
    EXPECT_EQ(split_command_line(line), expected);
    // Lines written by hand, read the way the runtime reads them.
    EXPECT_EQ(split_command_line("prog a\\\\\\b \"c d\"e \"f\"\"g\" h\\\\\"i j\""),
              (std::vector<std::string>{"prog", "a\\\\\\b", "c de", "f\"g", "h\\i j"}));
    EXPECT_EQ(split_command_line("\"C:\\a b\\p.exe\"x  y"), (std::vector<std::string>{"C:\\a b\\p.exe", "x", "y"}));
}

TEST(RunWithTimeout, DecodesEachPipeAndKeepsTheExitCode) {
    struct Case {
        const char* role;
        int code;
        const char* output;
    } cases[] = {
        {"utf8", 0, "a\xC3\xB1o \xE2\x82\xAC\n"},
        {"oem", 0, "caf\xC3\xA9 \xC3\xB1"},
        {"err", 0, "solo error"},
        {"both", 7, "outerr"},
        {"unknown", 3, ""},
    };
    for (const auto& c : cases) {
        RunResult r = run_with_timeout(child_path(), {c.role});
        EXPECT_EQ(r.code, c.code) << c.role;
        EXPECT_EQ(r.output, c.output) << c.role;
    }
}

// The limit counts from the start, and the child must have started and
// written before it: a limit of some seconds keeps a slow start on a busy
// machine inside it, while the child's own sleep (60 s) lies well beyond.
constexpr std::chrono::seconds kChildLimit{10};

TEST(RunWithTimeout, HangingChildIsEndedAtTheLimit) {
    auto t0 = std::chrono::steady_clock::now();
    RunResult r = run_with_timeout(child_path(), {"hang"}, kChildLimit);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.output, "started");
    EXPECT_GE(took, kChildLimit);
    EXPECT_LT(took, std::chrono::seconds(50));
}

TEST(RunWithTimeout, GrandchildHoldingThePipesDoesNotHoldTheCaller) {
    auto t0 = std::chrono::steady_clock::now();
    RunResult r = run_with_timeout(child_path(), {"grandchild"}, kChildLimit);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output.substr(0, 6), "parent");
    EXPECT_LT(took, std::chrono::seconds(50));
}

// A grandchild that the ending does not reach (on Linux one in a session of
// its own, out of the run's process group; on Windows any, when the run's
// job could not be made) keeps the output pipes open: the run still comes
// back at its limit, marked as ended there, with the program's own code when
// the program itself had ended. The verdict is the grandchild still running
// when the run came back, not a time.
TEST(RunAndWait, ComesBackAtItsLimitWhileAnEscapedGrandchildHoldsThePipes) {
#ifdef _WIN32
    set_run_jobs_for_tests(false);
#endif
    const qvtest::TempDir dir("qvcore_escaped");
    struct Case {
        const char* role;
        bool wait_runner;  // run_and_wait, else run_with_timeout
        std::int32_t code;
    };
    const Case cases[] = {
        {"escaped-grandchild", false, 0},
        {"escaped-grandchild-hang", true, -1},
    };
    for (const Case& c : cases) {
        const auto pid_file = dir / c.role;
        const std::vector<std::string> args = {c.role, path_utf8(pid_file)};
        const RunResult r = c.wait_runner ? run_and_wait(child_path(), args, kChildLimit)
                                          : run_with_timeout(child_path(), args, kChildLimit);
        ASSERT_TRUE(qvtest::wait_until([&] { return std::filesystem::exists(pid_file); })) << c.role << ": no grandchild";
        std::string text;
        ASSERT_FALSE(read_file_bytes(pid_file, text)) << c.role;
        const auto pid = static_cast<std::uint32_t>(std::stoul(text));
        const bool outlived = !process_ends_within(pid, std::chrono::seconds(0));
#ifdef _WIN32
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
            TerminateProcess(h, 0);
            CloseHandle(h);
        }
#else
        ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
        EXPECT_TRUE(outlived) << c.role << ": the run waited for the grandchild to end";
        EXPECT_TRUE(r.timed_out) << c.role;
        EXPECT_EQ(r.code, c.code) << c.role;
        EXPECT_EQ(r.output, "parent") << c.role;
    }
#ifdef _WIN32
    set_run_jobs_for_tests(true);
#endif
}

TEST(RunWithTimeout, MissingProgramGivesTheSystemError) {
    std::string missing = path_utf8(program_folder() / "no_such_program_here.exe");
    for (const RunResult& r : {run_with_timeout(missing, {"x"}), run_and_wait(missing, {})}) {
        EXPECT_EQ(r.code, -1);
        EXPECT_TRUE(r.output.ends_with(" (os error 2)")) << r.output;
        EXPECT_GT(r.output.size(), std::string(" (os error 2)").size());
    }
}

TEST(RunWithTimeout, ArgumentsArriveExactlyAsGiven) {
    std::vector<std::string> args = {"args"};
    args.insert(args.end(), kAwkwardArgs.begin(), kAwkwardArgs.end());
    RunResult r = run_with_timeout(child_path(), args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, hex_lines(kAwkwardArgs));
}

// A program that quits during a run leaves nothing running: the job's
// kill-on-close limit on Windows, the ended process group on Linux.
TEST(RunWithTimeout, RunsEndWhenTheProgramQuits) {
    const auto file = std::filesystem::temp_directory_path() / ("qvcore_runner_" + std::to_string(unix_now()));
    RunResult r = run_with_timeout(child_path(), {"runner", path_utf8(file)}, std::chrono::seconds(60));
    EXPECT_EQ(r.code, 0) << r.output;
    std::string text;
    ASSERT_FALSE(read_file_bytes(file, text)) << "the run never started";
    std::filesystem::remove(file);
    const auto pid = static_cast<std::uint32_t>(std::stoul(text));
    EXPECT_TRUE(process_ends_within(pid, std::chrono::seconds(30))) << "process " << pid << " outlived the program";
}

TEST(RunAndWait, OutputIsUtf8WithReplacements) {
    RunResult r = run_and_wait(child_path(), {"oem"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, "caf\xEF\xBF\xBD \xEF\xBF\xBD");
}

// An environment variable set for one test and put back after it.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)), old_(env_var(name_)) { set(value); }
    ~ScopedEnv() { set(old_); }

private:
    void set(const std::optional<std::string>& value) {
#ifdef _WIN32
        SetEnvironmentVariableW(wide(name_).c_str(), value ? wide(*value).c_str() : nullptr);
#else
        if (value) setenv(name_.c_str(), value->c_str(), 1);
        else unsetenv(name_.c_str());
#endif
    }
    std::string name_;
    std::optional<std::string> old_;
};

// A system tool's place taken by the test child for one test; the child
// learns its role from the variables passed on to it.
class ToolInPlace {
public:
    ToolInPlace(SystemTool tool, std::optional<std::chrono::milliseconds> limit = std::nullopt) : tool_(tool) {
        set_system_tool_for_tests(tool, utf8_path(child_path()), limit, {"QVCORE_CHILD_ROLE", "QVCORE_CHILD_OUT"});
    }
    ~ToolInPlace() { set_system_tool_for_tests(tool_, {}); }

private:
    SystemTool tool_;
};

// A task query that never ends would hold every caller waiting on it: the
// tool is ended at its limit and the answer says why in plain words.
TEST(SystemTools, AHungToolIsEndedAtItsLimitWithAPlainReason) {
    ScopedEnv role("QVCORE_CHILD_ROLE", "hang");
    for (SystemTool tool : {SystemTool::schtasks, SystemTool::powershell}) {
        ToolInPlace in_place(tool, std::chrono::milliseconds(300));
        const RunResult r = tool == SystemTool::schtasks ? run_schtasks({"/Query"}) : run_powershell({"-Command", "x"});
        EXPECT_EQ(r.code, -1);
        EXPECT_TRUE(r.timed_out);
        EXPECT_EQ(r.output, tool_timeout_text(utf8_path(child_path()), std::chrono::milliseconds(300)));
        EXPECT_NE(r.output.find(" no respondi\xC3\xB3 en 1 s y se detuvo."), std::string::npos) << r.output;
    }
    // A tool that answers in time is not marked.
    ScopedEnv quick("QVCORE_CHILD_ROLE", "utf8");
    ToolInPlace in_place(SystemTool::schtasks);
    const RunResult r = run_schtasks({"/Query"});
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.output, "a\xC3\xB1o \xE2\x82\xAC\n");
}

// The environment lines a child printed, by name.
std::map<std::string, std::string> env_lines(const std::string& text) {
    std::map<std::string, std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // "=C:=C:\x" entries keep the drive's current folder; their name
        // starts with the "=".
        const std::size_t eq = line.find('=', 1);
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
    }
    return out;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

#ifdef _WIN32
// Wine adds variables of its own (WINECONFIGDIR ...) to every process.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::string system_call_folder(bool windows) {
    wchar_t buf[MAX_PATH];
    const UINT n = windows ? GetWindowsDirectoryW(buf, MAX_PATH) : GetSystemDirectoryW(buf, MAX_PATH);
    return narrow(std::wstring_view(buf, n));
}
#endif

// The program runs as administrator with its user's environment, which any
// program of that user may write: PowerShell (a .NET program) would load a
// profiler DLL named there, and every tool would search a planted first PATH
// entry or run a planted ComSpec. Every system tool gets the system's own
// short list, PowerShell with the system's module folder as its only one.
TEST(SystemTools, GetTheSystemsEnvironmentAndNothingOfTheCallers) {
    const char* planted_path = "C:\\Users\\u\\planted;/tmp/qv-planted";
    std::vector<std::unique_ptr<ScopedEnv>> planted;
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"COR_ENABLE_PROFILING", "1"},
             {"COR_PROFILER", "{01234567-89ab-cdef-0123-456789abcdef}"},
             {"COR_PROFILER_PATH", "C:\\Users\\u\\perfil.dll"},
             {"COMPlus_ETWEnabled", "0"},
             {"DOTNET_gcServer", "1"},
             {"__PSLockdownPolicy", "8"},
             {"PSModulePath", "C:\\Users\\u\\Documents\\WindowsPowerShell\\Modules"},
             {"USERNAME", "otra-cuenta"},
             {"ComSpec", "C:\\Users\\u\\cmd.exe"},
             {"SystemRoot", "C:\\Users\\u\\Windows"},
             {"QV_PLANTED", "si"}})
        planted.push_back(std::make_unique<ScopedEnv>(name, value));
    ScopedEnv path("PATH", std::string(planted_path) + ";" + env_var("PATH").value_or(""));
    ScopedEnv role("QVCORE_CHILD_ROLE", "dump-env");

    const qvtest::TempDir dir("qvcore_tool_env");
    std::map<std::string, std::map<std::string, std::string>> seen;
    {
        ToolInPlace in_place(SystemTool::powershell);
        const RunResult r = run_powershell({"-Command", "x"});
        ASSERT_EQ(r.code, 0) << r.output;
        seen["powershell"] = env_lines(r.output);
    }
    {
        ToolInPlace in_place(SystemTool::schtasks);
        const RunResult r = run_schtasks({"/Query"});
        ASSERT_EQ(r.code, 0) << r.output;
        seen["schtasks"] = env_lines(r.output);
    }
    for (auto [tool, name] : {std::pair{SystemTool::control, "control"}, std::pair{SystemTool::explorer, "explorer"}}) {
        const auto out = dir / name;
        ScopedEnv to_file("QVCORE_CHILD_OUT", path_utf8(out));
        ToolInPlace in_place(tool);
        ASSERT_EQ(start_system_tool(tool, {"mmsys.cpl"}), std::nullopt) << name;
        ASSERT_TRUE(qvtest::wait_until([&] { return std::filesystem::exists(out); })) << name << " never ran";
        std::string text;
        ASSERT_FALSE(read_file_bytes(out, text)) << name;
        seen[name] = env_lines(text);
    }
    set_system_tool_for_tests(SystemTool::control, {});
    EXPECT_EQ(start_system_tool(SystemTool::control, {}).has_value(), system_tool_path(SystemTool::control).empty());

    // What each tool may get besides the stand-in's own role and output file.
#ifdef _WIN32
    std::set<std::string> allowed = {"SYSTEMROOT", "WINDIR", "SYSTEMDRIVE", "COMSPEC", "PATH", "PATHEXT", "OS",
                                     "PROCESSOR_ARCHITECTURE", "COMPUTERNAME", "USERNAME", "USERPROFILE", "APPDATA",
                                     "LOCALAPPDATA", "PROGRAMDATA", "PROGRAMFILES", "TEMP", "TMP"};
    const std::string system = system_call_folder(false), windows = system_call_folder(true);
    const std::string want_path = system + ";" + windows + ";" + system + "\\Wbem;" + system + "\\WindowsPowerShell\\v1.0\\";
    wchar_t user[257];
    DWORD user_n = 257;
    ASSERT_TRUE(GetUserNameW(user, &user_n));
    const std::string want_user = narrow(std::wstring_view(user, user_n - 1));
#else
    std::set<std::string> allowed = {"PATH"};
    const std::string want_path = "/usr/sbin:/usr/bin:/sbin:/bin";
#endif
    allowed.insert({"QVCORE_CHILD_ROLE", "QVCORE_CHILD_OUT"});
    for (const auto& [tool, env] : seen) {
        for (const auto& [name, value] : env) {
            const std::string key = upper(name);
            if (key == "PSMODULEPATH" && tool == "powershell") continue;
#ifdef _WIN32
            if (key.rfind("WINE", 0) == 0 && under_wine()) continue;
            if (!name.empty() && name[0] == '=') continue;
#endif
            EXPECT_TRUE(allowed.count(key)) << tool << " got " << name << "=" << value;
            EXPECT_EQ(value.find("C:\\Users\\u"), std::string::npos) << tool << " got the planted " << name << "=" << value;
            EXPECT_NE(value, "otra-cuenta") << tool << " got the planted " << name;
        }
        EXPECT_EQ(env.count("QV_PLANTED"), 0u) << tool;
        ASSERT_TRUE(env.count("PATH")) << tool;
        EXPECT_EQ(env.at("PATH"), want_path) << tool;
#ifdef _WIN32
        ASSERT_TRUE(env.count("USERNAME")) << tool;
        EXPECT_EQ(env.at("USERNAME"), want_user) << tool;
        ASSERT_TRUE(env.count("SystemRoot")) << tool;
        EXPECT_EQ(env.at("SystemRoot"), windows) << tool;
        ASSERT_TRUE(env.count("ComSpec")) << tool;
        EXPECT_EQ(env.at("ComSpec"), system + "\\cmd.exe") << tool;
#endif
    }
    // PowerShell's only module folder is the system's own beside it.
    ASSERT_TRUE(seen["powershell"].count("PSModulePath"));
    EXPECT_EQ(seen["powershell"].at("PSModulePath"), path_utf8(utf8_path(child_path()).parent_path() / "Modules"));
    EXPECT_EQ(seen["schtasks"].count("PSModulePath"), 0u);
}

// The list itself, from the system's facts: each folder without its trailing
// separator, PATH of the system's folders only, and a fact the system did not
// give leaves its variables out.
TEST(SystemTools, EnvironmentListFromTheSystemsFacts) {
    SystemToolFacts f;
    f.windows_folder = "C:\\Windows";
    f.system_folder = "C:\\Windows\\system32\\";
    f.user_name = "Jos\xC3\xA9";
    f.computer_name = "PC";
    f.processor_architecture = "AMD64";
    f.user_profile = "C:\\Users\\Jos\xC3\xA9";
    f.roaming_app_data = "C:\\Users\\Jos\xC3\xA9\\AppData\\Roaming";
    f.local_app_data = "C:\\Users\\Jos\xC3\xA9\\AppData\\Local";
    f.program_data = "C:\\ProgramData";
    f.program_files = "C:\\Program Files";
    f.temp_folder = "C:\\Users\\Jos\xC3\xA9\\AppData\\Local\\Temp\\";
    const EnvList want = {
        {"SystemRoot", "C:\\Windows"},
        {"windir", "C:\\Windows"},
        {"SystemDrive", "C:"},
        {"ComSpec", "C:\\Windows\\system32\\cmd.exe"},
        {"PATH", "C:\\Windows\\system32;C:\\Windows;C:\\Windows\\system32\\Wbem;C:\\Windows\\system32\\WindowsPowerShell\\v1.0\\"},
        {"PATHEXT", ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC"},
        {"OS", "Windows_NT"},
        {"PROCESSOR_ARCHITECTURE", "AMD64"},
        {"COMPUTERNAME", "PC"},
        {"USERNAME", "Jos\xC3\xA9"},
        {"USERPROFILE", "C:\\Users\\Jos\xC3\xA9"},
        {"APPDATA", "C:\\Users\\Jos\xC3\xA9\\AppData\\Roaming"},
        {"LOCALAPPDATA", "C:\\Users\\Jos\xC3\xA9\\AppData\\Local"},
        {"ProgramData", "C:\\ProgramData"},
        {"ProgramFiles", "C:\\Program Files"},
        {"TEMP", "C:\\Users\\Jos\xC3\xA9\\AppData\\Local\\Temp"},
        {"TMP", "C:\\Users\\Jos\xC3\xA9\\AppData\\Local\\Temp"},
    };
    EXPECT_EQ(system_tool_environment(f), want);
    // Nothing known: no folder, no PATH, no name.
    EXPECT_EQ(system_tool_environment(SystemToolFacts{}),
              (EnvList{{"PATHEXT", ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC"}, {"OS", "Windows_NT"}}));
}

#ifndef _WIN32
// A bare name is looked for in the absolute folders of PATH only: an empty
// or relative entry would start a program from wherever this one was started.
TEST(StartProgram, BareNamesComeFromAbsolutePathFoldersOnly) {
    const qvtest::TempDir dir("qvcore_path");
    const auto marker = dir / "ran";
    for (const char* at : {"qv-planted", "bin/qv-planted"}) {
        std::filesystem::create_directories((dir / at).parent_path());
        qvtest::write_all(dir / at, "#!/bin/sh\necho ran > '" + path_utf8(marker) + "'\n");
        std::filesystem::permissions(dir / at, std::filesystem::perms::owner_all);
    }
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    for (const char* path : {"", ".", "bin", ":", "./bin:/nonexistent", "/nonexistent::"}) {
        ScopedEnv p("PATH", path);
        const auto started = start_program("qv-planted", {});
        EXPECT_TRUE(started && started->ends_with(" (os error 2)")) << "PATH='" << path << "'";
        EXPECT_EQ(run_with_timeout("qv-planted", {}).code, -1) << "PATH='" << path << "'";
        EXPECT_EQ(run_and_wait("qv-planted", {}).code, -1) << "PATH='" << path << "'";
    }
    std::filesystem::current_path(cwd);
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The same program from an absolute entry runs.
    ScopedEnv p("PATH", "/nonexistent:" + path_utf8(dir / "bin"));
    EXPECT_EQ(run_with_timeout("qv-planted", {}).code, 0);
    EXPECT_TRUE(std::filesystem::exists(marker));
}
#endif

TEST(StartProgram, StartsWithoutWaitingAndReportsFailures) {
    const qvtest::TempDir dir("qvcore_start");
    const auto marker = dir / "touched";
    EXPECT_FALSE(start_program(child_path(), {"touch", path_utf8(marker)}));
    EXPECT_TRUE(qvtest::wait_until([&] { return std::filesystem::exists(marker); }));
    auto err = start_program(path_utf8(program_folder() / "no_such_program_here.exe"), {});
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->ends_with(" (os error 2)")) << *err;
}

}  // namespace
