// The real apply step under Windows: MoveFileExW renames over a small fake
// installation, and the relaunch of a stub program that records its command
// line; once through apply_update and once through qvaudio.exe's own
// --apply-update mode.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "apply_step.h"
#include "backend_fakes.h"
#include "json_text.h"
#include "process_run.h"
#include "sys.h"
#include "test_files.h"

namespace qva {
namespace {

namespace fs = std::filesystem;

using qvtest::read_all;
using qvtest::write_all;

// Polls up to 3000 times with 20 ms between, about a minute, because the relaunched program runs
// on its own. On timeout it returns an empty text, which check_installed reports as a failure.
std::string wait_for_file(const fs::path& p) {
    for (int i = 0; i < 3000; ++i) {
        std::string text = read_all(p);
        // The stub's record is two lines, each closed by a line break. Asking for both keeps a
        // file that is created but not yet fully written from being taken as complete.
        if (!text.empty() && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') >= 2) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

// Runs the step with no operation replaced. The stub plays both the old and the new qvaudio.exe,
// so the relaunch is a real process that leaves relanzado.txt behind.
class RealApplyStep : public ::testing::Test {
protected:
    test::TempDir dir;
    // The blank in the name makes the paths depend on correct quoting in both command lines, the
    // step's own and the relaunch.
    fs::path install = dir.path() / "Instalado QV";
    fs::path fresh = install / "data" / "actualizacion" / "nuevo";

    void SetUp() override {
        // copy_file does not create missing folders, so this one and the new version's must exist
        // before their copies.
        fs::create_directories(install);
        fs::copy_file(QVA_RELAUNCH_STUB, install / "qvaudio.exe");
        write_all(install / "ui" / "index.html", "old ui");
        write_all(install / "data" / "preferencias.json", "{}");
        fs::create_directories(fresh);
        fs::copy_file(QVA_RELAUNCH_STUB, fresh / "qvaudio.exe");
        write_all(fresh / "ui" / "index.html", "new ui");
        write_all(fresh / "LEEME.txt", "v2.0.84");
    }
    // Takes the stub's two recorded lines. The fatal checks leave only this helper, which is why
    // it returns void.
    void check_installed(const std::string& recorded, bool quiet) {
        EXPECT_EQ(read_all(install / "ui" / "index.html"), "new ui");
        EXPECT_EQ(read_all(install / "LEEME.txt"), "v2.0.84");
        EXPECT_EQ(read_all(install / "data" / "preferencias.json"), "{}");
        EXPECT_FALSE(fs::exists(fresh));
        EXPECT_FALSE(fs::exists(install / "data" / "actualizacion" / "respaldo"));
        auto result = read_json_file(install / "data" / "actualizacion" / "resultado.json");
        ASSERT_TRUE(result);
        EXPECT_EQ((*result)["ok"], true);
        // qvaudio.exe, ui/index.html and LEEME.txt.
        EXPECT_EQ((*result)["files"], 3);
        ASSERT_FALSE(recorded.empty());
        std::istringstream lines(recorded);
        std::string cmdline, cwd;
        std::getline(lines, cmdline);
        std::getline(lines, cwd);
        // The first argument is the program itself, so "--no-elevate" is at index 1 and a quiet
        // run has three arguments in all.
        auto args = split_args(cmdline);
        ASSERT_GE(args.size(), 2u);
        EXPECT_EQ(args[1], "--no-elevate");
        EXPECT_EQ(args.size(), quiet ? 3u : 2u);
        if (quiet) {
            EXPECT_EQ(args[2], "--no-window");
        }
        // Compares the folders themselves and not their spelling, so a short name or another
        // letter case does not matter.
        EXPECT_EQ(fs::equivalent(utf8_path(cwd), install), true);
    }
    static std::vector<std::string> split_args(const std::string& line) {
        int n = 0;
        // The array and its strings are one block: they are copied out first and then released by
        // a single LocalFree.
        LPWSTR* argv = CommandLineToArgvW(wide(line).c_str(), &n);
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(narrow(argv[i]));
        LocalFree(argv);
        return out;
    }
};

TEST_F(RealApplyStep, ReplacesInstallationAndRelaunchesProgram) {
    ApplyRequest r;
    r.source = path_utf8(fresh);
    r.install = path_utf8(install);
    r.version = "2.0.84";
    r.from = "2.0.83";
    r.quiet = true;
    JsonValue result = apply_update(r);
    EXPECT_EQ(result["ok"], true) << json_compact(result);
    // apply_update can return before the started program has written its record, hence the wait.
    check_installed(wait_for_file(install / "relanzado.txt"), true);
}

TEST_F(RealApplyStep, ProgramRunsTheStepFromItsCommandLine) {
    const std::wstring cmd = wide(build_command_line(QVA_PROGRAM_EXE, {"--apply-update", path_utf8(fresh),
                                                                       path_utf8(install), "0", "--version", "2.0.84",
                                                                       "--from-version", "2.0.83"}));
    // CreateProcessW may write into the command line it is given, so it gets a modifiable copy.
    std::wstring line = cmd;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // This waits for the step only. The program it relaunches is a separate process and is awaited
    // through its file.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60'000), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    check_installed(wait_for_file(install / "relanzado.txt"), false);
    const std::string log = read_all(install / "data" / "actualizacion" / "actualizacion.log");
    EXPECT_NE(log.find("Instalando v2.0.84 sobre v2.0.83 en "), std::string::npos) << log;
}

}  // namespace
}  // namespace qva
