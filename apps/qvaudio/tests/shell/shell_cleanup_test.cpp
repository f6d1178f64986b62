#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "legacy_cleanup.h"

using namespace qva;
namespace fs = std::filesystem;

namespace {

class Tree {
public:
    Tree() {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("qva_cleanup_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(root_);
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path file(const fs::path& rel) {
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel) << "x";
        return root_ / rel;
    }
    fs::path dir(const fs::path& rel) {
        fs::create_directories(root_ / rel);
        return root_ / rel;
    }
    bool has(const fs::path& rel) const { return fs::symlink_status(root_ / rel).type() != fs::file_type::not_found; }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

}  // namespace

TEST(LegacyCleanup, RemovesOnlyTheListedNamesAndNeverFollowsLinks) {
    Tree t;
    const fs::path data = t.dir("data");
    t.file("data/huella/a.bin");
    t.file("data/huella/deep/b.bin");
    t.file("outside/precious.txt");
    t.file("outside/rec_keep.wav");
    fs::create_directory_symlink(t.root() / "outside", data / "huella" / "link_out");
    fs::create_directory_symlink(t.root() / "outside", data / "muestras");  // the folder itself is a link
    t.file("data/huellas/stays.txt");
    t.file("data/estado.json");
    t.file("pd/QVAudio/rec_2024.wav");
    t.file("pd/QVAudio/qvmic_meter.dat");
    t.file("pd/QVAudio/voz_a.wav");
    t.file("pd/QVAudio/grabar.txt");
    t.file("pd/QVAudio/Grabar.txt");
    t.file("pd/QVAudio/REC_x.wav");
    t.file("pd/QVAudio/vozz.txt");
    t.dir("pd/QVAudio/voz_old");
    t.file("pd/QVAudio/voz_old/inner.wav");
    fs::create_symlink(t.root() / "outside" / "precious.txt", t.root() / "pd/QVAudio/rec_link.wav");
    fs::create_directory_symlink(t.root() / "outside", t.root() / "pd/QVAudio/voz_dirlink");

    legacy_cleanup_in(data, t.root() / "pd");

    EXPECT_FALSE(t.has("data/huella"));
    EXPECT_FALSE(t.has("data/muestras"));
    EXPECT_TRUE(t.has("data/huellas/stays.txt"));
    EXPECT_TRUE(t.has("data/estado.json"));
    EXPECT_TRUE(t.has("outside/precious.txt"));  // reached only through links
    EXPECT_TRUE(t.has("outside/rec_keep.wav"));
    for (const char* gone : {"rec_2024.wav", "qvmic_meter.dat", "voz_a.wav", "grabar.txt", "rec_link.wav"})
        EXPECT_FALSE(t.has(fs::path("pd/QVAudio") / gone)) << gone;
    for (const char* kept : {"Grabar.txt", "REC_x.wav", "vozz.txt", "voz_old/inner.wav", "voz_dirlink"})
        EXPECT_TRUE(t.has(fs::path("pd/QVAudio") / kept)) << kept;
    EXPECT_TRUE(t.has("pd/QVAudio"));  // not empty
}

TEST(LegacyCleanup, SharedFolderGoesWhenEmptyAndALinkedOneIsLeftAlone) {
    {
        Tree t;
        t.file("pd/QVAudio/rec_1.wav");
        t.file("pd/QVAudio/grabar.txt");
        legacy_cleanup_in(t.dir("data"), t.root() / "pd");
        EXPECT_FALSE(t.has("pd/QVAudio"));
        EXPECT_TRUE(t.has("pd"));
    }
    {
        Tree t;
        t.file("elsewhere/rec_1.wav");
        t.dir("pd");
        fs::create_directory_symlink(t.root() / "elsewhere", t.root() / "pd/QVAudio");
        legacy_cleanup_in(t.dir("data"), t.root() / "pd");
        EXPECT_TRUE(t.has("elsewhere/rec_1.wav"));
        EXPECT_TRUE(t.has("pd/QVAudio"));
    }
    {
        // ProgramData not set, or no data folders: only the two data folders are looked at.
        Tree t;
        t.file("data/muestras/m.wav");
        t.file("pd/QVAudio/rec_1.wav");
        legacy_cleanup_in(t.root() / "data", std::nullopt);
        EXPECT_FALSE(t.has("data/muestras"));
        EXPECT_TRUE(t.has("pd/QVAudio/rec_1.wav"));
        legacy_cleanup_in(t.root() / "missing", t.root() / "nowhere");
    }
}

TEST(LegacyCleanup, RecordingNames) {
    for (const char* yes : {"qvmic", "qvmic.bin", "rec_", "rec_2024.wav", "voz_", "voz_x", "grabar.txt"})
        EXPECT_TRUE(is_legacy_recording_name(yes)) << yes;
    for (const char* no : {"", "rec", "rec-1", "vozz.txt", "QVMIC", "grabar.txt.bak", "xgrabar.txt", "Rec_1"})
        EXPECT_FALSE(is_legacy_recording_name(no)) << no;
}
