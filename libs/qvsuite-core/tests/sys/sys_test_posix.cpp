// Linux stand-ins of the system helpers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sys.h"

TEST(SysPosix, ProgramFolderIsTheExecutablesFolder) {
    EXPECT_EQ(program_folder(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

// Ending by a signal is told apart from the child's own end: left alone, it would sleep 30 seconds
// and exit with code 3, and WIFSIGNALED would be false.
TEST(SysPosix, KillProcessEndsAChild) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sleep(30);
        // _exit leaves at once, without running the exit handlers and buffered output the child
        // copied from the test program.
        _exit(3);
    }
    kill_process(static_cast<std::uint32_t>(child));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    // To kill(), 0 means the caller's process group and 0xFFFFFFFF, as a signed pid, is -1.
    // Reaching SUCCEED shows this program was not hit.
    kill_process(0);           // never the whole process group
    kill_process(0xFFFFFFFFu);  // nor every process
    SUCCEED();
}

TEST(SysPosix, EnvironmentVariables) {
    setenv("QV_SYS_TEST_VAR", "ñ", 1);
    EXPECT_EQ(env_var("QV_SYS_TEST_VAR"), "ñ");
    setenv("QV_SYS_TEST_VAR", "", 1);
    // A variable set to nothing gives an empty string, an unset one gives no value.
    EXPECT_EQ(env_var("QV_SYS_TEST_VAR"), "");
    unsetenv("QV_SYS_TEST_VAR");
    EXPECT_FALSE(env_var("QV_SYS_TEST_VAR"));
    EXPECT_FALSE(relaunch_elevated({"--x"}));
}

// env_text keeps only valid text; env_var hands the bytes over as they are.
TEST(SysPosix, EnvironmentTextIsValidUtf8Only) {
    setenv("QV_SYS_TEST_VAR", "ñ", 1);
    EXPECT_EQ(env_text("QV_SYS_TEST_VAR"), "ñ");
    setenv("QV_SYS_TEST_VAR", "", 1);
    EXPECT_EQ(env_text("QV_SYS_TEST_VAR"), "");
    // The bytes FF and FE occur in no valid UTF-8 text.
    setenv("QV_SYS_TEST_VAR", "a\xff\xfe", 1);
    EXPECT_FALSE(env_text("QV_SYS_TEST_VAR"));
    EXPECT_EQ(env_var("QV_SYS_TEST_VAR"), "a\xff\xfe");
    unsetenv("QV_SYS_TEST_VAR");
    EXPECT_FALSE(env_text("QV_SYS_TEST_VAR"));
}
