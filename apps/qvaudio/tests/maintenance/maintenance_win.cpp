// The start-up maintenance under Wine: the whole pass through the real
// process runners, with stub tools of ours put in the system tools' place,
// and stubs in the current folder and beside the program never run; and the
// former-version clean-up against real Windows links where the system has them.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "autostart.h"
#include "process_run.h"
#include "startup_maintenance.h"
#include "stub_tool.h"
#include "test_files.h"
#include "value_test_util.h"

namespace qva {
namespace {

namespace fs = std::filesystem;

void set_env(const char* name, const std::string& value) { SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str()); }

fs::path own_folder() {
    wchar_t buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return fs::path(std::wstring(buf, n)).parent_path();
}

// The stub tools log every command line they get, one line each.
struct StubLog {
    fs::path file;
    explicit StubLog(const fs::path& folder, const std::string& out) : file(folder / "stub.log") {
        set_env("QVA_STUB_LOG", path_utf8(file));
        set_env("QVA_STUB_CODES", "0");
        set_env("QVA_STUB_OUT", out);
    }
    ~StubLog() {
        set_env("QVA_STUB_LOG", "");
        set_env("QVA_STUB_OUT", "");
    }
    std::vector<std::vector<std::string>> calls() const {
        std::ifstream f(file, std::ios::binary);
        std::vector<std::vector<std::string>> out;
        for (std::string line; std::getline(f, line);) out.push_back(split_command_line(line));
        return out;
    }
};

// Stub tools planted where a search by bare name would look first: beside
// the program and in the current folder (made the current folder here).
struct PlantedStubs {
    std::vector<fs::path> files;
    wchar_t old_cwd[MAX_PATH] = {};
    explicit PlantedStubs(const fs::path& cwd) {
        GetCurrentDirectoryW(MAX_PATH, old_cwd);
        for (const fs::path& folder : {own_folder(), cwd})
            for (const char* name : {"powershell.exe", "schtasks.exe", "control.exe", "explorer.exe"}) {
                const fs::path p = folder / name;
                std::error_code ec;
                fs::copy_file(qvtest::host_path(QVA_STUB_TOOL), p, fs::copy_options::overwrite_existing, ec);
                if (!ec) files.push_back(p);
            }
        SetCurrentDirectoryW(cwd.c_str());
    }
    ~PlantedStubs() {
        SetCurrentDirectoryW(old_cwd);
        std::error_code ec;
        for (const fs::path& p : files) fs::remove(p, ec);
    }
};

TEST(MaintenanceWine, PassRunsTheToolsAtTheirSystemPathsAndRepointsTheTask) {
    qvtest::TempDir dir;
    const fs::path root = dir / "QV Audio";
    fs::create_directories(root / "scripts");
    fs::create_directories(root / "__pycache__");
    fs::create_directories(root / "qa");
    qvtest::write_all(root / "qvaudio.exe", "MZ");
    qvtest::write_all(root / "app.py", "print()");
    qvtest::write_all(root / "scripts" / "accesos.ps1", "#");
    qvtest::write_all(root / "__pycache__" / "app.cpython-311.pyc", "x");
    qvtest::write_all(root / "qa" / "viejo.txt", "x");
    fs::create_directories(dir / "tools");
    const fs::path powershell = dir / "tools" / "powershell.exe";
    const fs::path schtasks = dir / "tools" / "schtasks.exe";
    fs::copy_file(qvtest::host_path(QVA_STUB_TOOL), powershell);
    fs::copy_file(qvtest::host_path(QVA_STUB_TOOL), schtasks);
    fs::create_directories(dir / "cwd");
    PlantedStubs planted(dir / "cwd");
    set_system_tool_for_tests(SystemTool::powershell, powershell, std::nullopt, qvtest::kStubToolSettings);
    set_system_tool_for_tests(SystemTool::schtasks, schtasks, std::nullopt, qvtest::kStubToolSettings);
    // The task of the former version: its script in the install folder.
    const std::string xml = "<?xml version=\"1.0\"?><Task><Actions><Exec><Command>pythonw.exe</Command><Arguments>\"" +
                            path_utf8(root) + "\\app.py\"</Arguments></Exec></Actions></Task>";
    StubLog log(dir.path(), xml);

    MaintenanceEnv env = system_maintenance_env();
    env.root = root;
    env.autostart_exe_path = [&] { return path_utf8(root / "qvaudio.exe"); };
    std::vector<std::string> lines;
    env.log = [&](std::string_view t) { lines.emplace_back(t); };
    run_startup_maintenance(env);
    set_system_tool_for_tests(SystemTool::powershell, {});
    set_system_tool_for_tests(SystemTool::schtasks, {});

    const auto calls = log.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(utf8_path(calls[0][0]), powershell);
    EXPECT_EQ(std::vector<std::string>(calls[0].begin() + 4, calls[0].end()),
              (std::vector<std::string>{"-File", path_utf8(root / "scripts" / "accesos.ps1"), "-SoloExistentes"}));
    EXPECT_EQ(utf8_path(calls[1][0]), schtasks);
    EXPECT_EQ(std::vector<std::string>(calls[1].begin() + 1, calls[1].end()),
              (std::vector<std::string>{"/Query", "/TN", "QV Audio", "/XML"}));
    // The task re-pointed through PowerShell, after which the script may go.
    EXPECT_EQ(utf8_path(calls[2][0]), powershell);
    EXPECT_EQ(calls[2][4], "-Command");
    EXPECT_FALSE(fs::exists(root / "app.py"));
    EXPECT_FALSE(fs::exists(root / "__pycache__"));
    EXPECT_FALSE(fs::exists(root / "qa"));
    EXPECT_EQ(qvtest::read_all(root / "data" / "accesos_icono.txt"), std::string(kShortcutMarkerText));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("Inicio con Windows: la tarea se apunt", 0), 0u) << lines[0];
}

// A schtasks that never answers is given up at its limit, and that is no
// answer about the task: the former version's script, which the task may
// still start, stays and nothing is re-pointed.
TEST(MaintenanceWine, AHungTaskQueryKeepsTheFormerScript) {
    qvtest::TempDir dir;
    const fs::path root = dir / "QV Audio";
    fs::create_directories(root / "scripts");
    qvtest::write_all(root / "qvaudio.exe", "MZ");
    qvtest::write_all(root / "app.py", "print()");
    qvtest::write_all(root / "scripts" / "accesos.ps1", "#");
    fs::create_directories(dir / "tools");
    const fs::path schtasks = dir / "tools" / "schtasks.exe";
    fs::copy_file(qvtest::host_path(QVA_STUB_TOOL), schtasks);
    StubLog log(dir.path(), "");
    set_system_tool_for_tests(SystemTool::schtasks, schtasks, std::chrono::milliseconds(1000),
                              qvtest::kStubToolSettings);
    set_env("QVA_STUB_SLEEP_MS", "600000");
    MaintenanceEnv env = system_maintenance_env();
    env.root = root;
    env.autostart_exe_path = [&] { return path_utf8(root / "qvaudio.exe"); };
    // The shortcut script answers at once; only schtasks hangs.
    env.powershell = [](const std::vector<std::string>&) { return RunResult{0, ""}; };
    int enabled = 0;
    env.autostart_enable = [&] {
        ++enabled;
        return JsonValue({{"ok", true}, {"msg", ""}});
    };
    env.log = [](std::string_view) {};
    run_startup_maintenance(env);
    set_env("QVA_STUB_SLEEP_MS", "");
    set_system_tool_for_tests(SystemTool::schtasks, {});
    EXPECT_TRUE(fs::exists(root / "app.py"));
    EXPECT_EQ(enabled, 0);
    // The stub notes its start after its sleep: ended at the limit, it never did.
    EXPECT_TRUE(log.calls().empty()) << "the hung schtasks ran to its end";
}

// Without a test's stand-in the runners start the system's own tools: the
// stubs beside the program and in the current folder never run.
TEST(MaintenanceWine, ToolsBesideTheProgramOrInTheCurrentFolderAreNeverRun) {
    qvtest::TempDir dir;
    fs::create_directories(dir / "cwd");
    PlantedStubs planted(dir / "cwd");
    StubLog log(dir.path(), "");
    for (SystemTool tool : {SystemTool::powershell, SystemTool::schtasks, SystemTool::control, SystemTool::explorer}) {
        const fs::path p = system_tool_path(tool);
        EXPECT_TRUE(p.is_absolute()) << p;
        EXPECT_NE(p.parent_path(), own_folder()) << p;
        EXPECT_NE(p.parent_path(), dir / "cwd") << p;
    }
    (void)run_schtasks({"/Query", "/TN", "QV Audio", "/XML"});
    (void)run_powershell({"-Command", "exit 0"});
    EXPECT_TRUE(log.calls().empty());
}

TEST(MaintenanceWine, LinksAreRemovedAsLinksNeverEntered) {
    value_test::TempDir dir;
    const fs::path root = dir.path() / "QV Audio";
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(root / "data");
    fs::create_directories(outside);
    value_test::write_all(root / "qvaudio.exe", "MZ");
    value_test::write_all(outside / "precious.py", "keep");
    if (!CreateSymbolicLinkW((root / "__pycache__").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY))
        GTEST_SKIP() << "no directory links here (error " << GetLastError() << "): the plain-folder pass above ran";
    // Wine makes links that its own calls cannot always follow.
    if (GetFileAttributesW((root / "__pycache__" / "precious.py").c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "this system's directory links do not lead to their target: the plain-folder pass above ran";
    ASSERT_TRUE(CreateSymbolicLinkW((root / "qa").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));
    ASSERT_TRUE(CreateSymbolicLinkW((root / "data" / "actualizacion").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));
    MaintenanceEnv env;
    env.root = root;
    env.powershell = [](const std::vector<std::string>&) { return RunResult{0, ""}; };
    env.schtasks = [](const std::vector<std::string>&) { return RunResult{1, ""}; };
    env.autostart_enable = [] { return JsonValue::object(); };
    env.autostart_exe_path = [&] { return path_utf8(root / "qvaudio.exe"); };
    std::vector<std::string> logs;
    env.log = [&](std::string_view t) { logs.emplace_back(t); };
    run_startup_maintenance(env);
    EXPECT_EQ(GetFileAttributesW((root / "__pycache__").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW((root / "qa").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(value_test::read_all(outside / "precious.py"), "keep");
    EXPECT_EQ(logs, std::vector<std::string>{"Limpieza de la versi\xC3\xB3n en Python: se quit\xC3\xB3 " +
                                             path_utf8(root / "__pycache__")});
}

}  // namespace
}  // namespace qva
