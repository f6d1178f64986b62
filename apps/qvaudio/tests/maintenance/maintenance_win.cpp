// Former-version clean-up against real Windows links: directory symbolic
// links named like leftovers are removed as links, and link folders are
// never listed.
#include <windows.h>

#include <gtest/gtest.h>

#include "startup_maintenance.h"
#include "value_test_util.h"

namespace qva {
namespace {

namespace fs = std::filesystem;

TEST(MaintenanceWine, LinksAreRemovedAsLinksNeverEntered) {
    value_test::TempDir dir;
    const fs::path root = dir.path() / "QV Audio";
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(root / "data");
    fs::create_directories(outside);
    value_test::write_all(root / "qvaudio.exe", "MZ");
    value_test::write_all(outside / "precious.py", "keep");
    if (!CreateSymbolicLinkW((root / "__pycache__").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY))
        GTEST_SKIP() << "no directory links here (error " << GetLastError() << ")";
    // Wine makes links that its own calls cannot always follow.
    if (GetFileAttributesW((root / "__pycache__" / "precious.py").c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "this system's directory links do not lead to their target";
    ASSERT_TRUE(CreateSymbolicLinkW((root / "qa").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));
    ASSERT_TRUE(CreateSymbolicLinkW((root / "data" / "actualizacion").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));
    MaintenanceEnv env;
    env.root = root;
    env.powershell = [](const std::vector<std::string>&) { return RunResult{0, ""}; };
    env.schtasks = [](const std::vector<std::string>&) { return RunResult{1, ""}; };
    env.autostart_enable = [] { return JsonValue::object(); };
    env.autostart_exe_path = [&] { return path_utf8(root / "qvaudio.exe"); };
    std::vector<std::string> logs;
    env.log = [&](std::string_view t) { logs.emplace_back(t); };
    run_startup_maintenance(env);
    EXPECT_EQ(GetFileAttributesW((root / "__pycache__").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW((root / "qa").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(value_test::read_all(outside / "precious.py"), "keep");
    EXPECT_EQ(logs, std::vector<std::string>{"Limpieza de la versi\xC3\xB3n en Python: se quit\xC3\xB3 " +
                                             path_utf8(root / "__pycache__")});
}

}  // namespace
}  // namespace qva
