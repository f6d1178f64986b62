// The Windows bodies of discovery under Wine: the process snapshot, another
// process's command line, and the window match.
#include <windows.h>

#include <gtest/gtest.h>

#include "discovery.h"
#include "process_run.h"
#include "sys.h"

namespace {

// Runs the discovery functions against real system objects that the tests create themselves: a
// waiting child process and two windows. Each test knows the id or handle it made, so it can look
// for exactly that among whatever else is running. The child has to stay alive until its command
// line has been read, and is then ended by force.
TEST(DiscoveryWin, SnapshotAndCommandLineOfAChild) {
    // A child that waits, started with a profile-like option.
    std::string child = path_utf8(program_folder() / "qvcore_test_child.exe");
    // The option holds a space, so it is quoted as a whole, which is why the value read back below
    // ends in a quote. The string must be writable, as CreateProcessW may change its buffer.
    std::wstring cmd = wide(build_command_line(child, {"hang", "--user-data-dir=C:\\P Q\\ventana"}));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    bool listed = false;
    for (const auto& p : process_list())
        if (p.pid == pi.dwProcessId) listed = p.exe_name == "qvcore_test_child.exe";
    EXPECT_TRUE(listed);
    auto line = command_line_of(pi.dwProcessId);
    ASSERT_TRUE(line);
    EXPECT_EQ(user_data_dir_value(*line), "C:\\P Q\\ventana\"");
    // An id that belongs to no process gives no value.
    EXPECT_FALSE(command_line_of(0xFFFFFFF0u));
    TerminateProcess(pi.hProcess, 0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST(DiscoveryWin, WindowMatchNeedsClassTitleAndProcess) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    // The class is searched for as "Chrome_WidgetWin", so the ending _9 shows that the beginning
    // is enough.
    wc.lpszClassName = L"Chrome_WidgetWin_9";
    RegisterClassW(&wc);
    wc.lpszClassName = L"Other_WidgetWin";
    RegisterClassW(&wc);
    // Created without WS_VISIBLE and never shown, so the search has to find hidden windows too.
    HWND right = CreateWindowW(L"Chrome_WidgetWin_9", L"QV Audio \u00b7 prueba", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                               nullptr, nullptr, wc.hInstance, nullptr);
    HWND wrong_class = CreateWindowW(L"Other_WidgetWin", L"QV Audio otra", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                     nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(right);
    ASSERT_TRUE(wrong_class);
    std::vector<std::uint32_t> me = {GetCurrentProcessId()};
    auto found = enum_windows_match("Chrome_WidgetWin", "QV Audio", me);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, static_cast<WindowHandle>(right));
    EXPECT_FALSE(enum_windows_match("Chrome_WidgetWin", "QV Audio", {GetCurrentProcessId() + 4}));
    // The title is compared with regard to letter case.
    EXPECT_FALSE(enum_windows_match("Chrome_WidgetWin", "qv audio", me));
    // One window has this class and the other this title, but neither has both, so nothing may be
    // found.
    EXPECT_FALSE(enum_windows_match("Other_WidgetWin", "QV Audio \u00b7", me));
    DestroyWindow(right);
    DestroyWindow(wrong_class);
}

}  // namespace
