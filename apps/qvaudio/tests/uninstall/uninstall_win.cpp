// The uninstaller under Wine on a temporary install folder: the real process
// ends, deletions, delayed deletion, stub powershell.exe and schtasks.exe of
// ours in the system tools' place, and the real cmd.exe running the command file
// that deletes the install folder once the uninstaller is done.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "access_list_win.h"
#include "process_run.h"
#include "stub_tool.h"
#include "sys.h"
#include "uninstall.h"
#include "value_test_util.h"

namespace qva {
namespace {

namespace fs = std::filesystem;
using value_test::read_all;
using value_test::TempDir;
using value_test::write_all;

void set_env(const char* name, const std::string& value) {
    SetEnvironmentVariableW(wide(name).c_str(), value.empty() ? nullptr : wide(value).c_str());
}

fs::path own_folder() {
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH * 4);
    return fs::path(std::wstring(buf, n)).parent_path();
}

// A stub started to sleep for a minute; its process handle.
HANDLE start_sleeper(const fs::path& exe) {
    set_env("QVA_STUB_SLEEP_MS", "60000");
    std::wstring line = L"\"" + exe.wstring() + L"\"";
    line.push_back(L'\0');
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                   &si, &pi);
    set_env("QVA_STUB_SLEEP_MS", "");
    if (!ok) return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

std::vector<std::vector<std::string>> logged_calls(const fs::path& log) {
    std::ifstream f(log, std::ios::binary);
    std::vector<std::vector<std::string>> out;
    for (std::string line; std::getline(f, line);) out.push_back(split_command_line(line));
    return out;
}

TEST(UninstallWine, RemovesTheProgramAndTheCommandFileDeletesTheFolder) {
    TempDir dir;
    // Wine's cmd reads batch files in its own code page whatever chcp says,
    // so the folder's name here keeps to ASCII; blanks, "!", "%", quotes,
    // brackets and "&" are what the command file must carry intact.
    const fs::path root = dir.path() / "QV Audio! 100% (O'Brien) & co";
    const fs::path config = dir.path() / "EqualizerAPO" / "config";
    const fs::path temp = dir.path() / "tmp";
    const fs::path program_data = dir.path() / "ProgramData";
    const fs::path log = dir.path() / "tools.log";
    fs::create_directories(root / "data" / "respaldo_equalizerapo");
    fs::create_directories(root / "ui");
    fs::create_directories(config / "qvaudio_dsp");
    fs::create_directories(config / "qvaudio_hrir" / "set");
    fs::create_directories(temp);
    fs::create_directories(program_data / "QVAudio");
    fs::copy_file(own_folder() / "schtasks.exe", root / "qvaudio.exe");
    fs::copy_file(own_folder() / "schtasks.exe", root / "ayudante.exe");
    write_all(root / "ui" / "index.html", "x");
    write_all(root / "data" / "respaldo_equalizerapo" / "config_original.txt", "Preamp: -6 dB\r\nInclude: example.txt\r\n");
    write_all(config / "config.txt",
              "Preamp: -6 dB\r\n# (desactivado por QV Audio) Include: example.txt\r\n\r\n# --- QV Audio (no borres esta "
              "l\xC3\xADnea si quieres que QV Audio funcione) ---\r\nInclude: qvaudio.txt\r\n");
    write_all(config / "qvaudio.txt", "x");
    write_all(config / "example.txt", "keep");
    write_all(config / "qvaudio_hrir" / "set" / "a.wav", "x");
    write_all(config / "qvaudio_dsp" / "qvdyn_00000000.dll", "x");
    write_all(program_data / "QVAudio" / "grabacion.wav", "x");

    // A program run from the install folder, and the running instance
    // named by its instance file.
    HANDLE helper = start_sleeper(root / "ayudante.exe");
    HANDLE instance = start_sleeper(root / "qvaudio.exe");
    ASSERT_TRUE(helper && instance);
    write_all(root / "data" / "instancia.json", "{\"port\": 8775, \"pid\": " + std::to_string(GetProcessId(instance)) + "}");
    // Equalizer APO holds its copy of the plug-in: it cannot be deleted now.
    HANDLE held = CreateFileW((config / "qvaudio_dsp" / "qvdyn_00000000.dll").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    set_env("QVA_STUB_LOG", path_utf8(log));
    set_env("QVA_STUB_CODES", "0");
    set_env("QVA_STUB_OUT", "");
    set_system_tool_for_tests(SystemTool::schtasks, own_folder() / "schtasks.exe", std::nullopt, qvtest::kStubToolSettings);
    set_system_tool_for_tests(SystemTool::powershell, own_folder() / "powershell.exe", std::nullopt,
                              qvtest::kStubToolSettings);
    UninstallSystem sys = system_uninstall();
    std::vector<std::string> boxes;
    sys.confirm = [&](std::string_view t) {
        boxes.emplace_back(t);
        return true;
    };
    sys.info_box = [&](std::string_view t, std::string_view) { boxes.emplace_back(t); };
    sys.log = [](std::string_view) {};
    sys.eqapo_paths = [&] { return std::optional<JsonValue>(JsonValue({{"install", "x"}, {"config", path_utf8(config)}})); };
    sys.program_data = [&] { return std::optional<fs::path>(program_data); };
    sys.temp_folder = [&] { return std::optional<fs::path>(temp); };
    // A program of the user planted where cmd would look first for a bare
    // name had it run in the temporary folder: it would run with
    // administrator rights (and, a batch file, never come back).
    for (const char* name : {"chcp.bat", "ping.bat"})
        write_all(temp / name, "@echo %~nx0 > \"%~dp0plantado.txt\"\r\n");
    std::optional<fs::path> cmd_folder;
    sys.start_cmd = [&, start = sys.start_cmd](const fs::path& file, const fs::path& folder) {
        cmd_folder = folder;
        return start(file, folder);
    };
    run_uninstaller_with(path_utf8(root) + "\\", sys);
    CloseHandle(held);

    // Both programs were ended.
    EXPECT_EQ(WaitForSingleObject(helper, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(instance, 60000), WAIT_OBJECT_0);
    CloseHandle(helper);
    CloseHandle(instance);
    // config.txt is back to what the backup held; the program's files are gone.
    EXPECT_EQ(read_all(config / "config.txt"), read_all(root / "data" / "respaldo_equalizerapo" / "config_original.txt"));
    EXPECT_FALSE(fs::exists(config / "qvaudio.txt"));
    EXPECT_FALSE(fs::exists(config / "qvaudio_hrir"));
    EXPECT_EQ(read_all(config / "example.txt"), "keep");
    EXPECT_FALSE(fs::exists(program_data / "QVAudio"));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[1].find("El motor de pasos estaba en uso: se borra solo al reiniciar la PC."), std::string::npos)
        << boxes[1];
    // schtasks removed the task, PowerShell got the shortcut script.
    const auto calls = logged_calls(log);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(calls[0].begin() + 1, calls[0].end()),
              (std::vector<std::string>{"/Delete", "/TN", "QV Audio", "/F"}));
    EXPECT_EQ(calls[1].back(), shortcut_removal_script(path_utf8(root)));
    // The command file is left in the temporary folder and deletes the
    // install folder once it runs (after its pause of about three seconds).
    EXPECT_TRUE(fs::exists(root / "qvaudio.exe"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (fs::exists(root) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(root)) << "the command file did not delete the install folder";
    // cmd ran in the system folder and took its tools from there.
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    EXPECT_EQ(cmd_folder, fs::path(std::wstring(system, n)));
    EXPECT_FALSE(fs::exists(temp / "plantado.txt")) << read_all(temp / "plantado.txt");
    // It lay in a folder of its own; nothing else was written to the
    // temporary folder. (Wine's cmd ends at "(goto)", so the file's last
    // line, which deletes the file and that folder, does not run here.)
    std::vector<fs::path> in_temp;
    for (const auto& e : fs::directory_iterator(temp))
        if (e.path().extension() != ".bat" && e.path().filename() != "plantado.txt") in_temp.push_back(e.path());
    ASSERT_EQ(in_temp.size(), 1u);
    EXPECT_EQ(path_utf8(in_temp[0].filename()).rfind("qva_desinstalar_", 0), 0u) << in_temp[0];
    EXPECT_TRUE(fs::exists(dir.path() / "EqualizerAPO"));
    // Only administrators and SYSTEM may write that folder and the file.
    const qvtest::AccessList folder = qvtest::read_access_list(in_temp[0]);
    ASSERT_TRUE(folder.read);
    EXPECT_EQ(folder.grantees.count(qvtest::kEveryone), 0u);
    if (qvtest::keeps_access_lists(dir.path())) {
        EXPECT_TRUE(folder.is_protected);
        EXPECT_EQ(folder.writers, qvtest::kAdminWriters);
        EXPECT_EQ(qvtest::read_access_list(in_temp[0] / "qvaudio_desinstalar.cmd").writers, qvtest::kAdminWriters);
    } else {
        std::printf("note: this system (Wine) keeps no access list a folder is made with; of the command file's "
                    "folder only the absence of an entry for everyone was checked\n");
    }
    set_env("QVA_STUB_LOG", "");
}

// With administrator rights the command file's folder is made in the
// Windows folder's Temp: in the user's temporary folder the user could
// rename it away and put another folder with another file in its place.
TEST(UninstallWine, CommandFileFolderLiesWhereUsersCannotSwapIt) {
    if (!running_as_administrator())
        GTEST_SKIP() << "this test runs without administrator rights: the user's temporary folder serves";
    wchar_t windows[MAX_PATH];
    const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    const auto folder = system_uninstall().temp_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, fs::path(std::wstring(windows, n)) / L"Temp");
}

// instancia.json outlives an end other than a clean quit, and its pid may
// belong to another program by now: only a process whose image is the
// installed qvaudio.exe is ended for it.
TEST(UninstallWine, InstanceFileEndsOnlyTheInstalledProgram) {
    TempDir dir;
    const fs::path root = dir.path() / "QV Audio";
    fs::create_directories(root / "data");
    fs::copy_file(own_folder() / "schtasks.exe", root / "qvaudio.exe");
    HANDLE program = start_sleeper(root / "qvaudio.exe");
    HANDLE unrelated = start_sleeper(own_folder() / "schtasks.exe");  // a game, an editor...
    ASSERT_TRUE(program && unrelated);
    UninstallSystem sys = system_uninstall();
    sys.confirm = [](std::string_view) { return true; };
    sys.info_box = [](std::string_view, std::string_view) {};
    sys.log = [](std::string_view) {};
    sys.end_install_processes = [](const std::string&) {};  // only the instance step ends anything here
    sys.sleep = [](std::chrono::milliseconds) {};
    sys.eqapo_paths = [] { return std::optional<JsonValue>(); };
    sys.program_data = [] { return std::optional<fs::path>(); };
    sys.autostart_disable = [] { return JsonValue({{"ok", true}, {"msg", ""}}); };
    sys.powershell = [](const std::vector<std::string>&) { return RunResult{0, ""}; };
    sys.temp_folder = [] { return std::optional<fs::path>(); };
    sys.start_cmd = [](const fs::path&, const fs::path&) { return false; };
    for (HANDLE named : {unrelated, program}) {
        write_all(root / "data" / "instancia.json", "{\"port\": 8775, \"pid\": " + std::to_string(GetProcessId(named)) + "}");
        run_uninstaller_with(path_utf8(root), sys);
    }
    EXPECT_EQ(WaitForSingleObject(program, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(unrelated, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "an unrelated program was ended";
    TerminateProcess(unrelated, 0);
    WaitForSingleObject(unrelated, 5000);
    CloseHandle(program);
    CloseHandle(unrelated);
}

// The uninstaller deletes QVAudio under ProgramData with administrator
// rights: the folder is the system's own, whatever the user's environment
// says ProgramData is.
TEST(UninstallWine, ProgramDataIsTheSystemsOwnNotTheEnvironments) {
    TempDir dir;
    const fs::path planted = dir.path() / "planted";
    PWSTR p = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DONT_VERIFY, nullptr, &p)) && p);
    const fs::path system_folder(p);
    CoTaskMemFree(p);
    wchar_t old_value[32768];
    const DWORD old_n = GetEnvironmentVariableW(L"ProgramData", old_value, 32768);
    set_env("ProgramData", path_utf8(planted));
    const auto got = system_uninstall().program_data();
    if (old_n > 0 && old_n < 32768) SetEnvironmentVariableW(L"ProgramData", old_value);
    else set_env("ProgramData", "");
    ASSERT_TRUE(got);
    EXPECT_NE(*got, planted);
    EXPECT_EQ(*got, system_folder);
}

TEST(UninstallWine, RefusesADriveRootAndTheUsersFolders) {
    const std::vector<std::string> folders = system_uninstall().protected_folders();
    ASSERT_FALSE(folders.empty());
    for (const std::string& f : folders) EXPECT_EQ(check_uninstall_root(f, true, folders), RootVerdict::unsafe_folder) << f;
    EXPECT_EQ(check_uninstall_root("C:\\", true, folders), RootVerdict::unsafe_folder);
    TempDir dir;
    EXPECT_EQ(check_uninstall_root(path_utf8(dir.path() / "QV Audio"), true, folders), RootVerdict::ok);
}

}  // namespace
}  // namespace qva
