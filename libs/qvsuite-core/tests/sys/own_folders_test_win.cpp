// The recursive delete against Windows links: a directory link inside the
// tree, and the tree's own path being one, go as links.
#include <windows.h>

#include <gtest/gtest.h>

#include "own_folders.h"
#include "test_files.h"

namespace fs = std::filesystem;

TEST(DeleteTreeWin, DirectoryLinksGoAsLinksAndTheirTargetsStay) {
    qvtest::TempDir dir;
    const fs::path outside = dir / "fuera";
    fs::create_directories(outside);
    qvtest::write_all(outside / "valioso.txt", "keep");
    const fs::path tree = dir / "arbol";
    fs::create_directories(tree / "sub");
    if (!CreateSymbolicLinkW((tree / "sub" / "enlace").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY))
        GTEST_SKIP() << "this system makes no directory links (error " << GetLastError() << ")";
    const DWORD attrs = GetFileAttributesW((tree / "sub" / "enlace").c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "this system's directory links are not reparse points";
    ASSERT_TRUE(CreateSymbolicLinkW((dir / "enlace").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));
    EXPECT_FALSE(delete_tree(tree));
    EXPECT_EQ(GetFileAttributesW(tree.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(delete_tree(dir / "enlace"));
    EXPECT_EQ(GetFileAttributesW((dir / "enlace").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(qvtest::read_all(outside / "valioso.txt"), "keep");
}

TEST(DeleteTreeWin, AnOpenFileIsReportedAndTheRestGoes) {
    qvtest::TempDir dir;
    const fs::path tree = dir / "arbol";
    fs::create_directories(tree / "ocupada");
    fs::create_directories(tree / "libre");
    qvtest::write_all(tree / "ocupada" / "abierto.txt", "x");
    qvtest::write_all(tree / "libre" / "a.txt", "x");
    // Opened without sharing deletion: nobody may delete it while it is open.
    HANDLE h = CreateFileW((tree / "ocupada" / "abierto.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const auto error = delete_tree(tree);
    CloseHandle(h);
    ASSERT_TRUE(error);
    EXPECT_EQ(GetFileAttributesW((tree / "libre").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW((tree / "ocupada" / "abierto.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(delete_tree(tree));
    EXPECT_EQ(GetFileAttributesW(tree.c_str()), INVALID_FILE_ATTRIBUTES);
}
