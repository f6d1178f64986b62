// Windows only: another process sees the block of a running instance.
#include "plugin_env.h"
#include "testhost/vst_host.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

TEST(VozPluginWindows, SecondProcessSeesTheHeartbeatMove) {
    std::string error;
    auto p = qv::vsthost::Plugin::open(qvvoz::test::plugin_path(), &error);
    ASSERT_TRUE(p) << error;
    p->start(48000.0f, 480);
    ASSERT_TRUE(qvvoz::test::wait_for_block(60000));

    std::wstring cmd = L"\"" + (qvvoz::test::test_program_dir() / L"qvvoz_shm_probe.exe").wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    // The host keeps running the plug-in meanwhile, as the audio engine would.
    std::vector<std::vector<float>> out;
    const std::vector<float> x(480, 0.1f);
    // The probe ends as soon as it sees the beat move; the deadline is only
    // reached when it never does.
    DWORD wait = WAIT_TIMEOUT;
    const ULONGLONG until = GetTickCount64() + 90000;
    while (wait == WAIT_TIMEOUT && GetTickCount64() < until) {
        p->process_all({x, x}, out, 480);
        wait = WaitForSingleObject(pi.hProcess, 10);
    }
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(wait, WAIT_OBJECT_0);
    EXPECT_EQ(code, 0u);
}

} // namespace
