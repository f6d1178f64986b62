// The apply step never deletes outside the installation folder: links in the
// new version are removed as links on roll-back, and a source folder given
// from elsewhere stays where it is.
#include <gtest/gtest.h>

#include <fstream>

#include "apply_step.h"
#include "backend_fakes.h"
#include "sys.h"
#include "test_files.h"

namespace qva {
namespace {

namespace fs = std::filesystem;

using qvtest::read_all;
using qvtest::write_all;

TEST(ApplyStepLinks, RollBackRemovesLinksNotTheirTargetsAndKeepsOutsideSource) {
    test::TempDir dir;
    const fs::path install = dir.path() / "QVAudio";
    const fs::path outside = dir.path() / "outside";
    const fs::path src = dir.path() / "src";
    write_all(install / "qvaudio.exe", "old");
    write_all(outside / "keep.txt", "precious");
    fs::create_directories(src);
    fs::create_directory_symlink(outside, src / "a_link");
    write_all(src / "qvaudio.exe", "new");
    write_all(src / "zz" / "f.txt", "x");

    ApplyOps ops = system_apply_ops();
    ops.sleep = [](std::chrono::milliseconds) {};
    ops.log_time = [] { return std::string("t"); };
    auto real = ops.rename;
    ops.rename = [&](const fs::path& a, const fs::path& b) -> std::optional<FileError> {
        if (a == src / "zz") return file_error_other("no", FileError::Kind::other);
        return real(a, b);
    };
    ApplyRequest r;
    r.source = src.string();
    r.install = install.string();
    r.no_relaunch = true;
    JsonValue result = apply_update(r, ops);
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["files"], nullptr);
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "a_link")));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(src));

    // Success with a source outside the installation: the source stays.
    ops.rename = real;
    result = apply_update(r, ops);
    EXPECT_EQ(result["ok"], true);
    EXPECT_TRUE(fs::exists(src));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

}  // namespace
}  // namespace qva
