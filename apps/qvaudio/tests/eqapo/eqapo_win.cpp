// The Equalizer APO writer against the real Windows calls: the include file
// held open by another handle (MoveFileExW refuses to replace it), paths with
// backslashes and drive letters, system error texts, and links that the
// removal must not follow.
#include <windows.h>

#include <gtest/gtest.h>

#include "eqapo_fs.h"
#include "eqapo_test_util.h"
#include "plugin_deploy.h"
#include "sha.h"

namespace qva::test {
namespace {

namespace fs = std::filesystem;

HANDLE hold_open(const fs::path& p) {
    // Shared for reading only, as a reader that does not allow deletion or
    // renaming while it has the file open.
    return CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

TEST(EqapoWin, HeldIncludeFileIsRetriedThenReplaced) {
    EqapoRig rig;
    write_all(rig.config / "qvaudio.txt", "old");
    HANDLE h = hold_open(rig.config / "qvaudio.txt");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto r = rig.apply();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(*r.error, "Equalizer APO está ocupado; intenta de nuevo.");
    EXPECT_EQ(rig.sleeps.size(), 5u);
    EXPECT_EQ(read_all(rig.config / "qvaudio.txt.tmp"), crlf(golden("stereo_plano.txt")));

    // The holder lets go during the second pause: the third try succeeds.
    rig.sleeps.clear();
    rig.options.sleep = [&](std::chrono::milliseconds d) {
        rig.sleeps.push_back(d);
        if (rig.sleeps.size() == 2 && h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            h = INVALID_HANDLE_VALUE;
        }
    };
    ASSERT_TRUE(rig.apply().ok());
    EXPECT_EQ(rig.sleeps.size(), 2u);
    EXPECT_EQ(rig.include_text(), crlf(golden("stereo_plano.txt")));
    EXPECT_FALSE(fs::exists(rig.config / "qvaudio.txt.tmp"));
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

TEST(EqapoWin, PathsAndErrorTextsAreWindowsOnes) {
    TempDir dir;
    const fs::path config = dir.path() / "config";
    const fs::path missing = dir.path() / "dsp" / "qvdyn.dll";
    auto r = deploy_plugin_dll(config, missing, "qvdyn");
    ASSERT_FALSE(r);
    const std::string p = path_utf8(missing);
    EXPECT_NE(p.find('\\'), std::string::npos);
    EXPECT_EQ(r.error(), "[Errno 3] " + system_error_message(3) + ": '" + p + "'");

    fs::create_directories(missing.parent_path());
    write_all(missing, "MZ");
    r = deploy_plugin_dll(config, missing, "qvdyn");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().substr(1, 2), ":\\") << r.value();
    EXPECT_TRUE(r.value().ends_with("\\qvaudio_dsp\\qvdyn_" + qvu::hex_lower(std::span(qvu::sha1("MZ").data(), 4)) + ".dll"))
        << r.value();

    const fs::path absent = dir.path() / "nada.dll";
    r = deploy_plugin_dll(config, absent, "qvdyn");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "[Errno 2] " + system_error_message(2) + ": '" + path_utf8(absent) + "'");
}

TEST(EqapoWin, RemovalDoesNotEnterLinks) {
    TempDir dir;
    const fs::path config = dir.path() / "config";
    const fs::path outside = dir.path() / "outside";
    write_all(outside / "precious.txt", "keep");
    write_all(config / "qvaudio_hrir" / "d1" / "info.json", "{}");
    const fs::path link = config / "qvaudio_hrir" / "link";
    if (!CreateSymbolicLinkW(link.c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY))
        GTEST_SKIP() << "no directory links here (error " << GetLastError() << ")";
    ASSERT_FALSE(remove_integration(config, config / "config.txt", config / "qvaudio.txt",
                                    dir.path() / "respaldo"));
    EXPECT_FALSE(fs::exists(config / "qvaudio_hrir"));
    EXPECT_EQ(read_all(outside / "precious.txt"), "keep");
    EXPECT_FALSE(eqapo_fs::is_plain_directory(outside / "precious.txt"));
}

}  // namespace
}  // namespace qva::test
