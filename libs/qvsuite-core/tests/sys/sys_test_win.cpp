// Windows bodies of the system helpers, run under Wine in the test build.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "sys.h"
#include "test_files.h"
#include "test_wait.h"

namespace {

// The returned length leaves out the closing NUL, so the string holds the path alone.
std::wstring exe_path() {
    wchar_t buf[4096];
    DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
    return std::wstring(buf, n);
}

// Starts this test program again running only `filter`, with QV_SYS_CHILD=`role`.
HANDLE start_child(const wchar_t* filter, const wchar_t* role) {
    // The child inherits this process's environment, so the role must be set before
    // CreateProcessW. It is cleared right after, whether or not the start worked, so that later
    // tests and children do not see it.
    SetEnvironmentVariableW(L"QV_SYS_CHILD", role);
    std::wstring cmd = L"\"" + exe_path() + L"\" --gtest_filter=" + filter;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own writable buffer.
    BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"QV_SYS_CHILD", nullptr);
    if (!ok) return nullptr;
    CloseHandle(pi.hThread);
    // The caller owns the process handle and must close it; a failed start gives nullptr.
    return pi.hProcess;
}

std::string child_role() { return env_var("QV_SYS_CHILD").value_or(""); }

}  // namespace

// Helpers run as child processes; they check nothing themselves.
constexpr const char* kHelperOnly = "a helper of another test, run only as its child process";

// In an ordinary run the role is unset and the test skips itself, so the long sleep holds nobody
// up.
TEST(SysWinChild, Sleep) {
    if (child_role() != "sleep") GTEST_SKIP() << kHelperOnly;
    Sleep(60000);
}

TEST(SysWinChild, WriteArgs) {
    if (child_role() != "args") GTEST_SKIP() << kHelperOnly;
    int argc = 0;
    // The raw command line is read because gtest takes its own flags out of main's arguments, and
    // the filter is one of those the parent test expects back.
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::filesystem::path out_path = utf8_path(env_var("QV_SYS_MARKER").value_or(""));
    std::string text;
    // Starts at 1 to leave out the program's path; each argument gets its own line, so a split
    // argument shows as an extra line.
    for (int i = 1; i < argc; ++i) text += narrow(argv[i]) + "\n";
    LocalFree(argv);
    std::ofstream(out_path, std::ios::binary) << text;
}

// wide counts its closing NUL in the size: one unit each for "a" and "ñ", two for the emoji and
// one NUL make 5. The way back passes only 4 units to keep the NUL out of the text.
TEST(SysWin, WideAppendsOneNul) {
    std::wstring w = wide("añ😀");
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[0], L'a');
    EXPECT_EQ(w[1], 0xF1);
    EXPECT_EQ(w[2], 0xD83D);
    EXPECT_EQ(w[3], 0xDE00);
    EXPECT_EQ(w[4], L'\0');
    EXPECT_EQ(wide(""), std::wstring(1, L'\0'));
    EXPECT_EQ(narrow(std::wstring_view(w.data(), 4)), "añ😀");
}

TEST(SysWin, ProgramFolderFromTheModulePath) {
    EXPECT_EQ(program_folder(), std::filesystem::path(exe_path()).parent_path());
}

TEST(SysWin, SystemMessagesComeFromFormatMessage) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, 32, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    ASSERT_GT(n, 0u);
    // The expected text comes from the system itself, so the test holds in any system language.
    // Line ends and spaces at its end are cut before comparing.
    std::string want = narrow(std::wstring_view(buf, n));
    LocalFree(buf);
    while (!want.empty() && (want.back() == '\n' || want.back() == '\r' || want.back() == ' ')) want.pop_back();
    EXPECT_EQ(system_error_message(32), want);
    EXPECT_EQ(file_error_from_win32(32).text, want);
    EXPECT_EQ(want.back(), '.');  // the final full stop stays
}

TEST(SysWin, FileErrorsCarryTheSystemCode) {
    std::string out;
    auto e = read_file_bytes(L"Z:\\qv\\surely\\missing\\file.txt", out);
    ASSERT_TRUE(e);
    ASSERT_TRUE(e->win_code);
    // Windows reports 2 for a missing file and 3 for a missing path or drive; which one comes
    // depends on the machine, and both map to not_found.
    EXPECT_TRUE(*e->win_code == 2 || *e->win_code == 3) << *e->win_code;
    EXPECT_EQ(e->kind, FileError::Kind::not_found);
}

TEST(SysWin, EnvironmentThroughTheWideApi) {
    SetEnvironmentVariableW(L"QV_SYS_TEST_VAR", L"\u00f1");
    EXPECT_EQ(env_var("QV_SYS_TEST_VAR"), "ñ");
    SetEnvironmentVariableW(L"QV_SYS_TEST_VAR", L"");
    EXPECT_EQ(env_var("QV_SYS_TEST_VAR"), "");
    // A null value deletes the variable, whereas the empty string above leaves it set.
    SetEnvironmentVariableW(L"QV_SYS_TEST_VAR", nullptr);
    EXPECT_FALSE(env_var("QV_SYS_TEST_VAR"));
}

// env_text refuses an unpaired surrogate that env_var turns into U+FFFD.
TEST(SysWin, EnvironmentTextIsWholeUnicodeOnly) {
    SetEnvironmentVariableW(L"QV_SYS_TEST_VAR", L"s\u00ed");
    EXPECT_EQ(env_text("QV_SYS_TEST_VAR"), "s\xC3\xAD");
    // 0xD800 is the first half of a pair, but "b" follows instead of a second half.
    const wchar_t broken[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    SetEnvironmentVariableW(L"QV_SYS_TEST_VAR", broken);
    EXPECT_FALSE(env_text("QV_SYS_TEST_VAR"));
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // escape before it.
    EXPECT_EQ(env_var("QV_SYS_TEST_VAR"), "a\xEF\xBF\xBD" "b");
    SetEnvironmentVariableW(L"QV_SYS_TEST_VAR", nullptr);
    EXPECT_FALSE(env_text("QV_SYS_TEST_VAR"));
}

TEST(SysWin, KillProcessEndsItWithCodeZero) {
    HANDLE child = start_child(L"SysWinChild.Sleep", L"sleep");
    ASSERT_NE(child, nullptr);
    Sleep(300);  // most often running by now; ended the same way if not
    // The open handle keeps the process id from being given to another process before the kill.
    kill_process(GetProcessId(child));
    ASSERT_EQ(WaitForSingleObject(child, 60000), WAIT_OBJECT_0);
    // The preset value keeps a failed query from passing as exit code 0.
    DWORD code = 1234;
    GetExitCodeProcess(child, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(child);
    kill_process(0xFFFFFFF0u);  // no such process: nothing happens
}

TEST(SysWin, RelaunchKeepsArgumentsWhole) {
    const qvtest::TempDir dir("qv_relaunch");
    const std::filesystem::path marker = dir / "args.txt";
    SetEnvironmentVariableW(L"QV_SYS_CHILD", L"args");
    // The relaunched program learns its role and where to write through the environment; its
    // arguments are what is under test, so they carry neither.
    SetEnvironmentVariableW(L"QV_SYS_MARKER", marker.c_str());
    bool started = relaunch_elevated({"--gtest_filter=SysWinChild.WriteArgs", "dos palabras", "ñ"});
    SetEnvironmentVariableW(L"QV_SYS_CHILD", nullptr);
    SetEnvironmentVariableW(L"QV_SYS_MARKER", nullptr);
    ASSERT_TRUE(started);  // Wine counts every process as an administrator
    std::string text;
    // The relaunched program runs on its own, so the test polls until its file has text.
    qvtest::wait_until([&] { return !(text = qvtest::read_all(marker)).empty(); });
    // "dos palabras" stays on one line; had its quotes been lost, it would fill two.
    EXPECT_EQ(text, "--gtest_filter=SysWinChild.WriteArgs\ndos palabras\nñ\n");
}

TEST(SysWin, InfoBoxWaitsUntilClosed) {
    // The Windows tests run on a virtual display; without one Wine shows no
    // box and the call cannot wait for anybody.
    if (!env_var("DISPLAY")) GTEST_SKIP() << "no display for Wine to show the box on";
    std::atomic<bool> answered{false};
    // info_box blocks the test's thread, so a second thread has to find the box by its dialog
    // class and title and press OK.
    std::thread closer([&] {
        HWND box = nullptr;
        qvtest::wait_until([&] { return (box = FindWindowW(L"#32770", L"QV Audio prueba")) != nullptr; });
        if (!box) return;
        // Set before the message is posted, so the flag is already true when the answer lets
        // info_box return.
        answered = true;
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
    info_box("Texto de prueba", "QV Audio prueba");
    // Read before the join: afterwards the flag could be true even if info_box had returned too
    // early.
    const bool returned_after_answer = answered.load();
    closer.join();
    EXPECT_TRUE(returned_after_answer) << "info_box returned before its box was answered";
}
