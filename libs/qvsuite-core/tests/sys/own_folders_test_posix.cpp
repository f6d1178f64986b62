// The recursive delete against links, also links swapped in for a folder
// while it runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "own_folders.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

void fill(const fs::path& folder, int files) {
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i) qvtest::write_all(folder / ("f" + std::to_string(i)), "keep");
}

int count_files(const fs::path& folder) {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) n += e.is_regular_file();
    return n;
}

}  // namespace

TEST(DeleteTreePosix, LinksGoAsLinksAndTheirTargetsStay) {
    qvtest::TempDir dir;
    const fs::path outside = dir / "fuera";
    fill(outside, 3);
    const fs::path tree = dir / "arbol";
    fs::create_directories(tree / "sub");
    fs::create_directory_symlink(outside, tree / "enlace_carpeta");
    fs::create_symlink(outside / "f0", tree / "sub" / "enlace_archivo");
    fs::create_symlink(dir / "no-existe", tree / "roto");
    EXPECT_FALSE(delete_tree(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(count_files(outside), 3);
    // The path itself a link: the link goes, its folder stays whole.
    fs::create_directory_symlink(outside, dir / "enlace");
    EXPECT_FALSE(delete_tree(dir / "enlace"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "enlace")));
    EXPECT_EQ(count_files(outside), 3);
}

TEST(DeleteTreePosix, FolderSwappedForALinkWhileDeletingIsNeverEntered) {
    qvtest::TempDir dir;
    const fs::path outside = dir / "fuera";
    fill(outside, 500);
    constexpr int kPairs = 20;
    for (int round = 0; round < 40; ++round) {
        const fs::path tree = dir / ("arbol" + std::to_string(round));
        std::vector<std::pair<std::string, std::string>> pairs;
        for (int i = 0; i < kPairs; ++i) {
            fill(tree / ("d" + std::to_string(i)), 5);
            fs::create_directory_symlink(outside, tree / ("l" + std::to_string(i)));
            pairs.emplace_back((tree / ("d" + std::to_string(i))).native(), (tree / ("l" + std::to_string(i))).native());
        }
        // Another program of the user swaps each folder with a link to its
        // own folder, over and over, and puts a link back where one went.
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            for (std::size_t k = 0; !stop; k = (k + 1) % pairs.size()) {
                const auto& [a, b] = pairs[k];
                if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0 && errno == ENOENT) {
                    (void)::symlink(outside.c_str(), a.c_str());
                    (void)::symlink(outside.c_str(), b.c_str());
                }
            }
        });
        (void)delete_tree(tree);
        stop = true;
        swapper.join();
        ASSERT_EQ(count_files(outside), 500) << "round " << round;
        (void)delete_tree(tree);
    }
}

// A path from an empty or mistyped setting must never empty the current
// folder, a parent or the root: each is refused before anything is opened,
// and the folder it would have reached stays.
TEST(DeleteTreePosix, RootsRelativePathsAndDotPartsAreRefused) {
    qvtest::TempDir dir;
    fill(dir / "arbol", 3);
    fs::create_directories(dir / "otra");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const std::string d = dir.path().string();
    const std::vector<std::string> refused = {
        "",                      // an empty setting
        "arbol",                 // relative: the current folder's entry
        "./arbol",
        "otra/../arbol",
        "/",                     // the root
        "//",
        d + "/otra/../arbol",    // a ".." part on the way
        d + "/arbol/.",          // the folder itself through "."
        d + "/arbol/./",
        d + "/arbol/sub/..",
        d + "/otra/..",          // the test's whole folder
    };
    for (const std::string& p : refused) {
        const auto error = delete_tree(p);
        EXPECT_TRUE(error) << "'" << p << "' was not refused";
        if (error) {
            EXPECT_FALSE(error->text.empty()) << p;
        }
    }
    fs::current_path(before);
    EXPECT_EQ(count_files(dir / "arbol"), 3);
    EXPECT_TRUE(fs::is_directory(dir / "otra"));
    // The same folder by its plain absolute path goes.
    EXPECT_FALSE(delete_tree(dir / "arbol"));
    EXPECT_FALSE(fs::exists(dir / "arbol"));
}
