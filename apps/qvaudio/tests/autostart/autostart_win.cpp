// Enable, query and disable through the real process runners, against stub
// powershell.exe and schtasks.exe of ours put in the system tools' place: the
// arguments that reach them and the answers for success, refusal and a tool
// that cannot start.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "autostart.h"
#include "stub_tool.h"
#include "sys.h"

namespace qva {
namespace {

namespace fs = std::filesystem;

// Changes the environment of this test program itself, so a value stays in force until it is set
// again. Both texts are UTF-8 and become UTF-16 for the call.
void set_env(const char* name, const std::string& value) { SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str()); }

// One stub run set up: its log file, output and exit codes.
struct StubRun {
    // The process id keeps test programs that run side by side apart. Within one program the name
    // is the same for each StubRun, so two of them must not live at once.
    fs::path log;
    // codes lists exit codes in call order, split by commas, and the last one repeats: "1,0" fails
    // the first call and lets the second succeed, while "1" fails both.
    explicit StubRun(const std::string& codes, const std::string& out = "") {
        log = fs::temp_directory_path() / ("qva_stub_" + std::to_string(GetCurrentProcessId()) + ".log");
        // Lines left from an earlier run would be counted as calls. A file that is not there is no
        // error for remove.
        fs::remove(log);
        set_env("QVA_STUB_LOG", path_utf8(log));
        set_env("QVA_STUB_CODES", codes);
        set_env("QVA_STUB_OUT", out);
        // The third argument is the time limit. nullopt sets none from here, where the test of
        // hung tools passes one second.
        set_system_tool_for_tests(SystemTool::powershell, stub_folder() / "powershell.exe", std::nullopt, qvtest::kStubToolSettings);
        set_system_tool_for_tests(SystemTool::schtasks, stub_folder() / "schtasks.exe", std::nullopt, qvtest::kStubToolSettings);
    }
    // Takes the stubs out again, so later tests do not run them by accident. The remove takes an
    // error code because an exception leaving a destructor would end the program.
    ~StubRun() {
        set_system_tool_for_tests(SystemTool::powershell, {});
        set_system_tool_for_tests(SystemTool::schtasks, {});
        std::error_code ec;
        fs::remove(log, ec);
    }
    // The stubs are built beside this program.
    static fs::path stub_folder() {
        wchar_t buf[MAX_PATH];
        // A null module means the running program. The result is the length without the ending
        // zero, which is why the string is built from buf and n.
        const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
        return fs::path(std::wstring(buf, n)).parent_path();
    }
    // Each recorded command line split back into its arguments.
    std::vector<std::vector<std::string>> calls() const {
        // If no stub wrote a line the file does not open, the loop body does not run and the list
        // is empty. The file is read anew on each call, so later runs show up.
        std::ifstream f(log, std::ios::binary);
        std::vector<std::vector<std::string>> out;
        for (std::string line; std::getline(f, line);) out.push_back(split_command_line(line));
        return out;
    }
};

// Drops the program path in argv[0]. The list must not be empty, since begin() + 1 would then lie
// past its end.
std::vector<std::string> tail(const std::vector<std::string>& argv) { return {argv.begin() + 1, argv.end()}; }

TEST(AutostartWine, EnableHandsTheScriptToPowerShellIntact) {
    // Blanks, a percent sign, an accented letter and both straight and curly single quotes: the
    // characters that script quoting, command line quoting or a change of code page could spoil.
    const std::string folder = "C:\\Users\\O'Brien\\QV Audio 100% Jos\xC3\xA9 \xE2\x80\x98x\xE2\x80\x99";
    {
        StubRun stub("0");
        // With no tools filled in, the call takes the real runner. That runner puts -NoProfile and
        // -ExecutionPolicy Bypass in front; the enable code itself passes just -Command and the
        // script.
        JsonValue r = autostart_enable_with(TaskTools{}, folder + "\\qvaudio.exe", folder);
        EXPECT_EQ(r["ok"], true) << r.dump();
        EXPECT_EQ(r["msg"], std::string(kAutostartOnText));
        const auto calls = stub.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(utf8_path(calls[0][0]), StubRun::stub_folder() / "powershell.exe");
        EXPECT_EQ(tail(calls[0]), (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                                            autostart_script(folder + "\\qvaudio.exe", folder)}));
    }
    {
        // The blanks in front and the line end behind must be gone from the message, which quotes
        // the output trimmed.
        StubRun stub("1", "  Register-ScheduledTask : Access is denied.\r\n");
        JsonValue r = autostart_enable_with(TaskTools{}, folder + "\\qvaudio.exe", folder);
        EXPECT_EQ(r["ok"], false);
        EXPECT_EQ(r["msg"], "No se pudo activar el inicio con Windows (requiere ejecutar QV Audio como administrador). "
                            "Register-ScheduledTask : Access is denied.");
    }
}

TEST(AutostartWine, MissingPowerShellIsReportedWithTheSystemText) {
    TaskTools tools;
    // Swaps in a path that does not exist but keeps the real process start, so the error text
    // comes from Windows.
    tools.powershell = [](const std::vector<std::string>& args) {
        return run_and_wait("C:\\no-such-folder\\powershell.exe", args);
    };
    JsonValue r = autostart_enable_with(tools, "C:\\Q\\qvaudio.exe", "C:\\Q");
    EXPECT_EQ(r["ok"], false);
    const std::string msg = r["msg"].get<std::string>();
    // rfind from position 0 can match at the start alone, so this tests the prefix. The system's
    // wording and error number are left open, as the wording depends on the language of Windows.
    EXPECT_EQ(msg.rfind("No se pudo crear la tarea: ", 0), 0u) << msg;
    EXPECT_NE(msg.find(" (os error "), std::string::npos) << msg;
}

TEST(AutostartWine, MissingSchtasksIsNoSuccessOfDisable) {
    TaskTools tools;
    tools.schtasks = [](const std::vector<std::string>& args) {
        return run_and_wait("C:\\no-such-folder\\schtasks.exe", args);
    };
    // A delete that could not start differs from one that ran and failed: it must not be taken for
    // a task that is already gone.
    JsonValue r = autostart_disable_with(tools);
    EXPECT_EQ(r["ok"], false);
    const std::string msg = r["msg"].get<std::string>();
    EXPECT_EQ(msg.rfind("No se pudo quitar el inicio con Windows: ", 0), 0u) << msg;
    EXPECT_NE(msg.find(" (os error "), std::string::npos) << msg;
}

TEST(AutostartWine, QueryAndDisableReadSchtasks) {
    {
        StubRun stub("0");
        EXPECT_EQ(autostart_query().dump(), R"({"supported":true,"enabled":true,"msg":""})");
        ASSERT_EQ(stub.calls().size(), 1u);
        EXPECT_EQ(tail(stub.calls()[0]), (std::vector<std::string>{"/Query", "/TN", "QV Audio"}));
    }
    {
        StubRun stub("1", "ERROR: The system cannot find the file specified.");
        // Exit code 1 counts as "no task", a normal answer: the tool's error text is not passed on
        // and there is no "ok" member.
        EXPECT_EQ(autostart_query().dump(), R"({"supported":true,"enabled":false,"msg":""})");
    }
    {
        // Delete refused while the task stays.
        StubRun stub("1,0", "ERROR: Access is denied.");
        // The delete ends with 1 and the query with 0, so the task is still there and the delete's
        // output becomes the reason.
        EXPECT_EQ(autostart_disable().dump(),
                  R"({"ok":false,"msg":"No se pudo quitar el inicio con Windows: ERROR: Access is denied."})");
        const auto calls = stub.calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(tail(calls[0]), (std::vector<std::string>{"/Delete", "/TN", "QV Audio", "/F"}));
        EXPECT_EQ(tail(calls[1]), (std::vector<std::string>{"/Query", "/TN", "QV Audio"}));
    }
    {
        // No task: the delete fails and the query agrees it is gone.
        StubRun stub("1");
        EXPECT_EQ(autostart_disable()["ok"], true);
    }
    {
        StubRun stub("0");
        EXPECT_EQ(autostart_disable()["msg"], std::string(kAutostartOffText));
        EXPECT_EQ(stub.calls().size(), 1u);
    }
}

// A schtasks that never answers holds nobody: it is ended at its limit, the
// query every caller shares answers "ok": false with the reason, and the
// next request asks again. PowerShell hung the same way fails the enable.
TEST(AutostartWine, HungToolsAreEndedAndAnsweredAsFailures) {
    StubRun stub("0");
    // Ten minutes against a limit of one second: the test can finish soon only if the tools are
    // really ended.
    set_env("QVA_STUB_SLEEP_MS", "600000");
    const auto limit = std::chrono::milliseconds(1000);
    // Must come after the StubRun, whose constructor registers the same tools without this limit.
    set_system_tool_for_tests(SystemTool::schtasks, StubRun::stub_folder() / "schtasks.exe", limit, qvtest::kStubToolSettings);
    set_system_tool_for_tests(SystemTool::powershell, StubRun::stub_folder() / "powershell.exe", limit, qvtest::kStubToolSettings);
    // The shared status outlives single tests, and a young answer kept from before would hide the
    // hung tool.
    shared_autostart_status().forget();
    const JsonValue q = shared_autostart_status().get();
    EXPECT_EQ(q.dump(), JsonValue({{"supported", true},
                                   {"enabled", false},
                                   {"msg", "schtasks.exe no respondi\xC3\xB3 en 1 s y se detuvo."},
                                   {"ok", false}})
                            .dump());
    EXPECT_EQ(autostart_enable_with(TaskTools{}, "C:\\Q\\qvaudio.exe", "C:\\Q")["msg"],
              "No se pudo crear la tarea: powershell.exe no respondi\xC3\xB3 en 1 s y se detuvo.");
    EXPECT_EQ(autostart_disable()["ok"], false);
    // The stubs were ended before they could note their start.
    EXPECT_TRUE(stub.calls().empty());
    set_env("QVA_STUB_SLEEP_MS", "");
    // No forget() is needed here: the failed answer was not kept, so this call starts a new query,
    // which now ends at once with code 0.
    EXPECT_EQ(shared_autostart_status().get().dump(), R"({"supported":true,"enabled":true,"msg":""})");
    EXPECT_EQ(stub.calls().size(), 1u);
}

TEST(AutostartWine, TheRunningProgramIsTheTaskTargetInADevelopmentLayout) {
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
    // Zero means the call failed, and the comparison below would then be against an empty path.
    ASSERT_GT(n, 0u);
    EXPECT_EQ(running_program_path(), narrow(std::wstring_view(buf, n)));
}

}  // namespace
}  // namespace qva
