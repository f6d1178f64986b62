// The UI window under Wine (with a display): App Paths set through Wine's
// reg.exe lead to our stand-in browser, which is started with the 13
// arguments in order; a second request finds its window and brings it back
// instead of starting another browser.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "process_run.h"
#include "sys.h"
#include "test_files.h"
#include "test_wait.h"
#include "ui_window.h"

namespace {

const char* kAppPathsKey = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

std::vector<std::string> read_lines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(UiWindowWin, StubBrowserFromAppPathsStartsOnceAndIsFocusedAgain) {
    namespace fs = std::filesystem;
    const std::string stub = path_utf8(fs::path(QVCORE_STUB_BROWSER));
    RunResult added = run_with_timeout("reg", {"add", kAppPathsKey, "/ve", "/d", stub, "/f"});
    ASSERT_EQ(added.code, 0) << added.output;

    const qvtest::TempDir temp("qvcore_ui");
    const fs::path folder = temp.path();
    fs::path log = folder / "browser.log";
    SetEnvironmentVariableW(L"QV_STUB_BROWSER_LOG", wide(path_utf8(log)).c_str());

    auto found = find_browser();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->exe_name, "msedge.exe");

    set_app_name("QV Audio");
    set_ui_url("http://127.0.0.1:8775/");
    UiWindowSystem sys = system_ui_window();
    sys.program_folder = folder;
    UiWindow window(sys);
    window.show_or_open();

    std::optional<WindowHandle> w;
    qvtest::wait_until([&] { return (w = window.find_app_window()).has_value(); });
    ASSERT_TRUE(w) << "the stand-in browser's window was not found";
    auto lines = read_lines(log);
    ASSERT_EQ(lines.size(), 14u);
    std::vector<std::string> expected = {"launch"};
    for (const auto& a : ui_browser_arguments("http://127.0.0.1:8775/", profile_dir_in(folder, "ventana", "msedge.exe")))
        expected.push_back(a);
    EXPECT_EQ(lines, expected);

    // Minimised, then asked again: restored, and no second browser.
    HWND hwnd = static_cast<HWND>(*w);
    ShowWindow(hwnd, SW_MINIMIZE);
    ASSERT_TRUE(qvtest::wait_until([&] { return IsIconic(hwnd) != FALSE; }));
    window.show_or_open();
    EXPECT_TRUE(qvtest::wait_until([&] { return !IsIconic(hwnd); }));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    // Nothing to wait for when no browser starts: a moment for a wrong one
    // to write its lines, which can only show a fault.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(read_lines(log).size(), 14u);

    // The quit sequence's close: the window goes away.
    sys.close(*w);
    EXPECT_TRUE(qvtest::wait_until([&] { return !window.find_app_window(); }));

    for (auto pid : pids_using_profile(path_utf8(profile_dir_in(folder, "ventana", "msedge.exe")))) kill_process(pid);
    run_with_timeout("reg", {"delete", kAppPathsKey, "/f"});
    SetEnvironmentVariableW(L"QV_STUB_BROWSER_LOG", nullptr);
}

}  // namespace
