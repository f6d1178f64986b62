// Windows-only checks of the value core, run under Wine: the root folder from
// GetModuleFileNameW and the WinError texts from FormatMessageW.
#include <windows.h>

#include <gtest/gtest.h>

#include "app_log.h"
#include "json_file.h"
#include "value_test_util.h"

using namespace value_test;

namespace {

// Checks the Windows side of the value core, taking expected values that depend on the machine
// from Win32 itself: the module path, the error text in the system's language and the local time.
// system_message fetches such a text and trims the line end and blanks that Windows puts after it.
// The root folder test changes the process environment, which other tests share.
std::string system_message(DWORD code) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text = n ? narrow(std::wstring_view(buf, n)) : "";
    // FORMAT_MESSAGE_ALLOCATE_BUFFER made Windows allocate the buffer, so it goes back through
    // LocalFree once the text is copied.
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

TEST(ValueWin, RootFolderIsTheModuleFolderWithoutTheVariable) {
    set_env("QVAUDIO_ROOT", nullptr);
    wchar_t buf[4096];
    DWORD n = GetModuleFileNameW(nullptr, buf, 4096);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(compute_app_root(), std::filesystem::path(std::wstring(buf, n)).parent_path());
    // The blank and the ñ check that the variable reaches the wide path unchanged.
    set_env("QVAUDIO_ROOT", "C:\\QV Audio\\ñ");
    EXPECT_EQ(compute_app_root().native(), L"C:\\QV Audio\\\u00f1");
    set_env("QVAUDIO_ROOT", nullptr);
}

TEST(ValueWin, SharingViolationGivesTheWinErrorText) {
    TempDir tmp;
    auto file = tmp / "config.txt";
    write_all(file, "x");
    // Share mode 0 refuses every other open while this handle lives, so the read below fails with
    // code 32.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string out;
    auto err = read_text_universal(file, out);
    // Closed before the assertions, since a failing one returns at once and would leave the file
    // locked.
    CloseHandle(h);
    ASSERT_TRUE(err);
    ASSERT_TRUE(err->win_code);
    EXPECT_EQ(*err->win_code, 32u);
    std::string path = path_utf8(file);
    std::string quoted = "'";
    // The message shows the path in quoted form, with each backslash doubled.
    for (char c : path) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    quoted += "'";
    EXPECT_EQ(errno_error_text(*err, file), "[WinError 32] " + system_message(32) + ": " + quoted);
}

TEST(ValueWin, MessagesForCodesWithoutOneNameTheCode) {
    // 0x2FFFFFFF is 805306367 in decimal, the form the message uses in both places.
    EXPECT_EQ(errno_error_text(file_error_from_win32(0x2FFFFFFF), "a"), "[WinError 805306367] error del sistema 805306367: 'a'");
}

TEST(ValueWin, LocalTimeIsTheSystemsLocalTime) {
    // 2025-12-17 08:05:03.5 UTC through the same Win32 conversion chain.
    SYSTEMTIME utc{2025, 12, 3, 17, 8, 5, 3, 500}, local{};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
    char want[64];
    snprintf(want, sizeof want, "%04d-%02d-%02d %02d:%02d:%02d", local.wYear, local.wMonth, local.wDay, local.wHour,
             local.wMinute, local.wSecond);
    EXPECT_EQ(format_local_time(1765958703.5, "%Y-%m-%d %H:%M:%S"), want);
}
