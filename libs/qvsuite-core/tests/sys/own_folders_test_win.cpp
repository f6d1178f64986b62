// The recursive delete against Windows links: a directory link inside the
// tree, and the tree's own path being one, go as links. The access list of a
// folder only administrators may write.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A path from an empty or mistyped setting must never empty a drive, a
// share, the current folder or a parent: each is refused before anything is
// opened, and the folder it would have reached stays. The roots are only
// ever asked about, never reached: the refusal comes first.
TEST(DeleteTreeWin, RootsRelativePathsAndDotPartsAreRefused) {
    qvtest::TempDir dir;
    fs::create_directories(dir / "arbol" / "sub");
    qvtest::write_all(dir / "arbol" / "sub" / "valioso.txt", "keep");
    fs::create_directories(dir / "otra");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const std::wstring d = dir.path().wstring();
    const std::wstring drive = dir.path().root_name().wstring();                  // "C:"
    const std::wstring below_drive = dir.path().relative_path().wstring();        // "users\...\qv_test_..."
    const std::vector<std::wstring> refused = {
        L"",
        L"arbol",                              // relative to the current folder
        L".\\arbol",
        L"otra\\..\\arbol",
        drive + L"arbol",                      // relative to the drive's current folder
        L"\\" + below_drive + L"\\arbol",      // relative to the current drive
        drive + L"\\",                         // drive roots
        drive,
        drive + L"/",
        L"\\",
        L"\\\\server\\share",                  // share roots
        L"\\\\server\\share\\",
        L"//server/share",
        L"\\\\?\\" + drive + L"\\",            // a drive root in the long form
        L"\\\\?\\UNC\\server\\share",
        d + L"\\otra\\..\\arbol",              // a ".." part on the way
        d + L"\\arbol\\.",
        d + L"\\arbol\\sub\\..",
        d + L"\\otra\\..",                     // the test's whole folder
        d + L"\\otra\\...",
    };
    for (const std::wstring& p : refused) {
        const auto error = delete_tree(p);
        EXPECT_TRUE(error) << "'" << path_utf8(p) << "' was not refused";
        if (error) {
            EXPECT_FALSE(error->text.empty()) << path_utf8(p);
        }
    }
    fs::current_path(before);
    EXPECT_EQ(qvtest::read_all(dir / "arbol" / "sub" / "valioso.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(dir / "otra"));
    // The same folder by its plain absolute path, and in the long form, goes.
    EXPECT_FALSE(delete_tree(dir / "arbol" / "sub"));
    EXPECT_FALSE(fs::exists(dir / "arbol" / "sub"));
    EXPECT_FALSE(delete_tree(L"\\\\?\\" + d + L"\\arbol"));
    EXPECT_FALSE(fs::exists(dir / "arbol"));
}

// A file run with administrator rights lies in such a folder: no program of
// the user may rewrite it or the folder's list, whatever the parent allows.
TEST(MakePrivateFolderWin, AdminWriteFolderAndItsFilesOnlyAdministratorsAndSystemWrite) {
    if (!running_as_administrator())
        GTEST_SKIP() << "this test runs without administrator rights: the folder keeps its parent's rules";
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
