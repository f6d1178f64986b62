/*
 * Checks which leftovers the legacy cleanup deletes and which it must leave, on real files in a
 * temporary folder. Each scenario builds its own Tree, runs legacy_cleanup_in on a data folder and
 * an optional shared parent, then looks at what is still there. Links to an outside folder or file
 * are planted among the doomed names, so a cleanup that walked through them would destroy the
 * files they point at. Where the system refuses to make links, the helpers return false and the
 * link checks are skipped.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "legacy_cleanup.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

using namespace qva;
namespace fs = std::filesystem;

namespace {

// A link to a folder as the system makes them: a symbolic link here, a
// junction (mount point) on Windows; false where the system makes none
// (Wine answers "not supported").
bool make_dir_link(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
    // The mount point is set on an existing empty folder, so the folder is made first.
    fs::create_directory(link);
    // Backup semantics are needed to open a folder at all; the reparse flag opens the folder
    // itself instead of following a link.
    HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const std::wstring subst = L"\\??\\" + fs::absolute(target).wstring();
    const std::wstring print = fs::absolute(target).wstring();
    // Layout: 8 header bytes, four 16-bit fields, then both names with their terminators, two
    // bytes per character. For C:\a the names have 8 and 4 characters, so the buffer is 16 + (9 +
    // 5) * 2 = 44 bytes.
    std::vector<BYTE> buf(8 + 8 + (subst.size() + 1 + print.size() + 1) * 2);
    auto put16 = [&](std::size_t at, std::size_t v) {
        buf[at] = static_cast<BYTE>(v & 0xFF);
        buf[at + 1] = static_cast<BYTE>(v >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buf.data(), &tag, 4);
    // The data length leaves out the 8 header bytes: 36 in the C:\a example.
    put16(4, buf.size() - 8);                          // data length
    put16(8, 0);                                       // substitute name offset
    put16(10, subst.size() * 2);                       // substitute name length
    // Offsets count from the start of the names, and the lengths leave out the terminators. For
    // C:\a the print name starts at 18, after 16 bytes of text and a 2-byte terminator.
    put16(12, (subst.size() + 1) * 2);                 // print name offset
    put16(14, print.size() * 2);                       // print name length
    std::memcpy(buf.data() + 16, subst.c_str(), (subst.size() + 1) * 2);
    std::memcpy(buf.data() + 16 + (subst.size() + 1) * 2, print.c_str(), (print.size() + 1) * 2);
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0,
                                    &returned, nullptr);
    CloseHandle(h);
    // Takes away the plain folder so that a failed link leaves nothing under that name.
    if (!ok) fs::remove(link);
    return ok != FALSE;
#else
    fs::create_directory_symlink(target, link);
    return true;
#endif
}

// A link to a file; false where the system will not make one.
bool make_file_link(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
    // Flag 0 asks for a link to a file; Windows may refuse it to an account without the right to
    // create links.
    return CreateSymbolicLinkW(link.c_str(), target.c_str(), 0) != 0;
#else
    fs::create_symlink(target, link);
    return true;
#endif
}

// A temporary folder with a random name, removed with its contents when the scenario ends. Paths
// given to its methods are relative to that root.
class Tree {
public:
    Tree() {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("qva_cleanup_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(root_);
    }
    ~Tree() {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        fs::remove_all(root_, ec);
    }
    fs::path file(const fs::path& rel) {
        fs::create_directories((root_ / rel).parent_path());
        // The temporary stream closes at the end of the statement, so the file is written and
        // released before the cleanup runs.
        std::ofstream(root_ / rel) << "x";
        return root_ / rel;
    }
    fs::path dir(const fs::path& rel) {
        fs::create_directories(root_ / rel);
        return root_ / rel;
    }
    // symlink_status looks at the link itself, so a link counts as present whatever its target is.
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
    const bool dir_links = make_dir_link(t.root() / "outside", data / "huella" / "link_out") &&
                           make_dir_link(t.root() / "outside", data / "muestras");  // the folder itself is a link
    // If the first link fails, the second is not tried; an ordinary folder then takes its place,
    // so the removal of muestras is still tested.
    if (!dir_links) t.file("data/muestras/m.wav");
    // One letter longer than huella: a cleanup matching by prefix would wrongly take it.
    t.file("data/huellas/stays.txt");
    t.file("data/estado.json");
    t.file("pd/QVAudio/rec_2024.wav");
    t.file("pd/QVAudio/qvmic_meter.dat");
    t.file("pd/QVAudio/voz_a.wav");
    t.file("pd/QVAudio/grabar.txt");
    t.file("pd/QVAudio/grabar.txt.bak");
    t.file("pd/QVAudio/REC_x.wav");
    t.file("pd/QVAudio/vozz.txt");
    // The name fits the voz_ prefix, but it is a folder, and in the shared folder just files are
    // expected to go.
    t.dir("pd/QVAudio/voz_old");
    t.file("pd/QVAudio/voz_old/inner.wav");
    const bool file_link = make_file_link(t.root() / "outside" / "precious.txt", t.root() / "pd/QVAudio/rec_link.wav");
    if (dir_links) make_dir_link(t.root() / "outside", t.root() / "pd/QVAudio/voz_dirlink");

    legacy_cleanup_in(data, t.root() / "pd");

    EXPECT_FALSE(t.has("data/huella"));
    EXPECT_FALSE(t.has("data/muestras"));
    EXPECT_TRUE(t.has("data/huellas/stays.txt"));
    EXPECT_TRUE(t.has("data/estado.json"));
    EXPECT_TRUE(t.has("outside/precious.txt"));  // reached only through links
    EXPECT_TRUE(t.has("outside/rec_keep.wav"));
    for (const char* gone : {"rec_2024.wav", "qvmic_meter.dat", "voz_a.wav", "grabar.txt"})
        EXPECT_FALSE(t.has(fs::path("pd/QVAudio") / gone)) << gone;
    if (file_link) {
        EXPECT_FALSE(t.has("pd/QVAudio/rec_link.wav"));
    }
    // Near misses: an added suffix, other capitals, no underscore after voz, and a file inside a
    // folder.
    for (const char* kept : {"grabar.txt.bak", "REC_x.wav", "vozz.txt", "voz_old/inner.wav"})
        EXPECT_TRUE(t.has(fs::path("pd/QVAudio") / kept)) << kept;
    if (dir_links) {
        EXPECT_TRUE(t.has("pd/QVAudio/voz_dirlink"));
    }
    EXPECT_TRUE(t.has("pd/QVAudio"));  // not empty
    // Wine makes no junctions, and its folder symbolic links cannot even be
    // looked at: there the link parts above have not run.
    if (!dir_links || !file_link) GTEST_SKIP() << "the link parts did not run: this system makes no folder links";
}

TEST(LegacyCleanup, SharedFolderGoesWhenEmptyAndALinkedOneIsLeftAlone) {
    {
        Tree t;
        // Both names are legacy ones, so the shared folder ends up empty and goes too, while its
        // parent stays.
        t.file("pd/QVAudio/rec_1.wav");
        t.file("pd/QVAudio/grabar.txt");
        legacy_cleanup_in(t.dir("data"), t.root() / "pd");
        EXPECT_FALSE(t.has("pd/QVAudio"));
        EXPECT_TRUE(t.has("pd"));
    }
    {
        // ProgramData not set, or no data folders: only the two data folders are looked at.
        Tree t;
        t.file("data/muestras/m.wav");
        t.file("pd/QVAudio/rec_1.wav");
        legacy_cleanup_in(t.root() / "data", std::nullopt);
        EXPECT_FALSE(t.has("data/muestras"));
        EXPECT_TRUE(t.has("pd/QVAudio/rec_1.wav"));
        // Neither folder exists; the call has to return without throwing, since an exception would
        // fail the test.
        legacy_cleanup_in(t.root() / "missing", t.root() / "nowhere");
    }
    {
        Tree t;
        t.file("elsewhere/rec_1.wav");
        t.dir("pd");
        // This scenario comes last because the skip leaves the whole test, and the two before it
        // have already run by then.
        if (!make_dir_link(t.root() / "elsewhere", t.root() / "pd/QVAudio"))
            GTEST_SKIP() << "the linked shared folder did not run: this system makes no folder links";
        legacy_cleanup_in(t.dir("data"), t.root() / "pd");
        EXPECT_TRUE(t.has("elsewhere/rec_1.wav"));
        EXPECT_TRUE(t.has("pd/QVAudio"));
    }
}

TEST(LegacyCleanup, RecordingNames) {
    // Three prefixes count, even with nothing after them, and grabar.txt must match whole;
    // capitals matter.
    for (const char* yes : {"qvmic", "qvmic.bin", "rec_", "rec_2024.wav", "voz_", "voz_x", "grabar.txt"})
        EXPECT_TRUE(is_legacy_recording_name(yes)) << yes;
    for (const char* no : {"", "rec", "rec-1", "vozz.txt", "QVMIC", "grabar.txt.bak", "xgrabar.txt", "Rec_1"})
        EXPECT_FALSE(is_legacy_recording_name(no)) << no;
}
