// Own folders on both systems: exclusive folders under random names, and the
// recursive delete on plain trees.
#include <gtest/gtest.h>

#include <set>

#include "own_folders.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// A tree of nested folders, a read-only file and an empty folder.
void make_tree(const fs::path& root) {
    fs::create_directories(root / "a" / "b" / "c");
    fs::create_directories(root / "empty");
    qvtest::write_all(root / "top.txt", "x");
    qvtest::write_all(root / "a" / "b" / "c" / "deep.bin", std::string(70000, 'z'));
    qvtest::write_all(root / "a" / "solo lectura.txt", "r");
    fs::permissions(root / "a" / "solo lectura.txt", fs::perms::owner_read, fs::perm_options::replace);
}

}  // namespace

TEST(DeleteTree, RemovesAWholeTreeAndLeavesItsNeighbours) {
    qvtest::TempDir dir;
    const fs::path tree = dir / "arbol";
    make_tree(tree);
    qvtest::write_all(dir / "vecino.txt", "keep");
    fs::create_directories(dir / "arbol2");
    EXPECT_FALSE(delete_tree(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(qvtest::read_all(dir / "vecino.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(dir / "arbol2"));
    // A single file goes as itself; a missing name and a missing parent are success.
    EXPECT_FALSE(delete_tree(dir / "vecino.txt"));
    EXPECT_FALSE(fs::exists(dir / "vecino.txt"));
    EXPECT_FALSE(delete_tree(dir / "nada"));
    EXPECT_FALSE(delete_tree(dir / "nada" / "tampoco"));
    // A trailing separator names the same folder.
    fs::create_directories(dir / "barra" / "x");
    EXPECT_FALSE(delete_tree(fs::path((dir / "barra").native() + fs::path::preferred_separator)));
    EXPECT_FALSE(fs::exists(dir / "barra"));
}

// The paths the delete refuses, in each system's syntax: whatever an empty
// or mistyped setting could make of them, never a root, a parent or the
// current folder.
TEST(DeleteTree, RefusesRootsRelativePathsAndDotPartsInEitherSyntax) {
    struct Case {
        const char* path;
        bool windows;
        bool refused;
    } cases[] = {
        {"", false, true},
        {"/", false, true},
        {"//", false, true},
        {"carpeta", false, true},
        {"./carpeta", false, true},
        {"/tmp/x/..", false, true},
        {"/tmp/x/../y", false, true},
        {"/tmp/./x", false, true},
        {"/tmp", false, false},
        {"/tmp/qva_pdf_x/", false, false},
        {"/tmp/...", false, false},
        {"C:\\x", false, true},  // no drives on Linux
        {"", true, true},
        {"C:", true, true},
        {"C:\\", true, true},
        {"C:/", true, true},
        {"c:\\\\", true, true},
        {"C:carpeta", true, true},
        {"\\carpeta", true, true},
        {"/carpeta", true, true},
        {"carpeta\\sub", true, true},
        {"\\\\server", true, true},
        {"\\\\server\\share", true, true},
        {"\\\\server\\share\\", true, true},
        {"//server/share", true, true},
        {"\\\\?\\C:\\", true, true},
        {"\\\\?\\C:", true, true},
        {"\\\\?\\UNC\\server\\share", true, true},
        {"\\\\?\\carpeta", true, true},
        {"\\\\.\\C:\\", true, true},
        {"C:\\x\\..", true, true},
        {"C:\\x\\..\\y", true, true},
        {"C:\\x\\.\\y", true, true},
        {"C:\\x\\...", true, true},   // Windows drops the trailing dots
        {"C:\\x\\. .", true, true},
        {"C:\\x", true, false},
        {"C:\\users\\u\\AppData\\Local\\Temp\\qva_pdf_k3\\", true, false},
        {"C:/x/y", true, false},
        {"\\\\server\\share\\x", true, false},
        {"\\\\?\\C:\\x", true, false},
        {"\\\\?\\UNC\\server\\share\\x", true, false},
        {"C:\\x..\\.y", true, false},
        // A stream of the root folder is the root folder itself to NTFS.
        {"C:\\::$INDEX_ALLOCATION", true, true},
        {"C:\\:$I30:$INDEX_ALLOCATION", true, true},
        {"\\\\?\\C:\\::$INDEX_ALLOCATION", true, true},
        {"C:/::$INDEX_ALLOCATION", true, true},
        {"C:\\x\\y:stream", true, true},
        {"\\\\server\\share\\x:y", true, true},
        {"/tmp/a:b", false, false},
    };
    for (const auto& c : cases) {
        const auto why = delete_path_refusal(c.path, c.windows);
        EXPECT_EQ(why.has_value(), c.refused) << (c.windows ? "windows " : "linux ") << "'" << c.path << "'";
        if (why) {
            EXPECT_FALSE(why->empty()) << c.path;
        }
    }
}

TEST(MakePrivateFolder, EachCallMakesANewEmptyFolderUnderAnUnguessableName) {
    qvtest::TempDir dir;
    std::set<fs::path> seen;
    for (int i = 0; i < 20; ++i) {
        MadeFolder made = make_private_folder(dir.path(), "qva_pdf_");
        ASSERT_FALSE(made.error) << made.error->text;
        EXPECT_EQ(made.path.parent_path(), dir.path());
        const std::string name = path_utf8(made.path.filename());
        EXPECT_EQ(name.rfind("qva_pdf_", 0), 0u) << name;
        EXPECT_GE(name.size(), std::string("qva_pdf_").size() + 6) << name;
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(made.path)));
        EXPECT_TRUE(fs::is_empty(made.path));
        EXPECT_TRUE(seen.insert(made.path).second) << name;
    }
    MadeFolder nowhere = make_private_folder(dir / "no-existe", "qva_pdf_");
    EXPECT_TRUE(nowhere.error);
    EXPECT_TRUE(nowhere.path.empty());
}
