// Process runners: environment references, output decoding, the C runtime's
// command-line rules, and real child programs (pipes, time limit, start
// failures, argument lists).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "process_run.h"
#include "sys.h"
#include "test_files.h"
#include "test_wait.h"

#ifdef _WIN32
#include <windows.h>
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

// A system tool's place taken by the test child for one test.
class ToolInPlace {
public:
    ToolInPlace(SystemTool tool, std::optional<std::chrono::milliseconds> limit = std::nullopt) : tool_(tool) {
        set_system_tool_for_tests(tool, utf8_path(child_path()), limit);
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

// PowerShell runs with our rights: a module the user planted in a folder of
// the inherited module path must not load, so its only module folder is
// the system's own beside powershell.exe; the rest of the environment stays.
TEST(SystemTools, PowerShellGetsOnlyTheSystemModuleFolder) {
    ScopedEnv role("QVCORE_CHILD_ROLE", "print-env");
    ScopedEnv planted("PSModulePath", "C:\\Users\\u\\Documents\\WindowsPowerShell\\Modules;C:\\Windows\\x");
    ToolInPlace in_place(SystemTool::powershell);
    {
        ScopedEnv name("QVCORE_CHILD_ENV", "PSModulePath");
        const RunResult r = run_powershell({"-Command", "x"});
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(r.output, path_utf8(utf8_path(child_path()).parent_path() / "Modules"));
    }
    ScopedEnv name("QVCORE_CHILD_ENV", "QVCORE_CHILD_ROLE");
    EXPECT_EQ(run_powershell({"-Command", "x"}).output, "print-env");
    // schtasks keeps the environment as it is.
    ScopedEnv back("QVCORE_CHILD_ENV", "PSModulePath");
    ToolInPlace schtasks(SystemTool::schtasks);
    EXPECT_EQ(run_schtasks({"/Query"}).output, "C:\\Users\\u\\Documents\\WindowsPowerShell\\Modules;C:\\Windows\\x");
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
