// The recursive delete against Windows links: a directory link inside the
// tree, and the tree's own path being one, go as links. The access list of a
// folder only administrators may write.
#include <windows.h>

#include <gtest/gtest.h>

#include "access_list_win.h"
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

// A file run with administrator rights lies in such a folder: no program of
// the user may rewrite it or the folder's list, whatever the parent allows.
TEST(MakePrivateFolderWin, AdminWriteFolderAndItsFilesOnlyAdministratorsAndSystemWrite) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    BOOL admin = FALSE;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size));
    ASSERT_TRUE(CheckTokenMembership(nullptr, sid, &admin));
    if (!admin) GTEST_SKIP() << "this test runs without administrator rights: the folder keeps its parent's rules";
    qvtest::TempDir dir;
    const MadeFolder made = make_private_folder(dir.path(), "qva_desinstalar_", FolderAccess::admin_write);
    ASSERT_FALSE(made.error) << made.error->text;
    qvtest::write_all(made.path / "archivo.cmd", "x");
    fs::create_directory(made.path / "sub");
    const qvtest::AccessList folder = qvtest::read_access_list(made.path);
    ASSERT_TRUE(folder.read);
    // Seen on every system, Wine's list made from the mode bits included.
    EXPECT_EQ(folder.grantees.count(qvtest::kEveryone), 0u);
    if (!qvtest::keeps_access_lists(dir.path()))
        GTEST_SKIP() << "this system (Wine) keeps no access list a folder is made with: only the absence of an "
                        "entry for everyone could be checked";
    EXPECT_TRUE(folder.is_protected);
    EXPECT_EQ(folder.writers, qvtest::kAdminWriters);
    for (const char* inside : {"archivo.cmd", "sub"}) {
        const qvtest::AccessList entry = qvtest::read_access_list(made.path / inside);
        ASSERT_TRUE(entry.read) << inside;
        EXPECT_EQ(entry.writers, qvtest::kAdminWriters) << inside;
    }
    // The other kind keeps the parent's rules, for the browser run from it.
    const MadeFolder plain = make_private_folder(dir.path(), "qva_pdf_");
    ASSERT_FALSE(plain.error) << plain.error->text;
    EXPECT_FALSE(qvtest::read_access_list(plain.path).is_protected);
}
