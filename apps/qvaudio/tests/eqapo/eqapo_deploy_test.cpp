// Plug-in copies under content-derived names, the text reader and CR LF
// writer, the file-error texts, and the removal of the integration.
#include <gtest/gtest.h>

#include <cstdio>

#include "eqapo_fs.h"
#include "eqapo_test_util.h"
#include "plugin_deploy.h"
#include "sha.h"

namespace qva::test {
namespace {

namespace fs = std::filesystem;

// Gives 40 lower-case hex digits; the tests compare the first 8 with the part of a copy's name
// between the underscore and the extension.
std::string sha1_hex(std::string_view bytes) {
    return qvu::hex_lower(qvu::sha1(bytes));
}

#ifndef _WIN32
// The system's sha1sum names the same copy.
std::string sha1sum_of(const fs::path& p) {
    // The quotes keep a path with blanks in it one word for the shell.
    std::string cmd = "sha1sum '" + p.string() + "'";
    FILE* f = popen(cmd.c_str(), "r");
    // An empty result can't equal the 8 digits in the copy's name, so a failed start shows up as a
    // failed comparison.
    if (!f) return {};
    char buf[128] = {};
    std::string out = fgets(buf, sizeof buf, f) ? buf : "";
    pclose(f);
    // sha1sum prints the digest, then the file name; only the 40 digits are kept.
    return out.substr(0, 40);
}
#endif

// The paths are built from one another, so the members must stay in this order. Only the DLL is
// written here; the plug-in folder is left for the deployment to make.
struct DeployDirs {
    TempDir dir;
    fs::path config = dir.path() / "config";
    fs::path dll = dir.path() / "dsp" / "qvdyn.dll";
    fs::path folder = config / "qvaudio_dsp";
    // The length is given because the text holds a zero byte: without it the string would end
    // after the first 3 of its 22 bytes.
    DeployDirs() { write_all(dll, std::string("MZ\x90\0qvdyn plug-in body", 22)); }
};

TEST(EqapoDeploy, SameContentSamePathNamedAfterItsSha1) {
    DeployDirs d;
    auto first = deploy_plugin_dll(d.config, d.dll, "qvdyn");
    ASSERT_TRUE(first) << first.error();
    const fs::path copy = utf8_path(first.value());
    EXPECT_TRUE(copy.is_absolute());
    EXPECT_EQ(read_all(copy), read_all(d.dll));
    const std::string name = path_utf8(copy.filename());
    // This has to stop the test on a mismatch, because substr(6, 8) below throws on a name shorter
    // than 6 characters.
    ASSERT_EQ(name.size(), std::string("qvdyn_12345678.dll").size());
    EXPECT_EQ(name.substr(6, 8), sha1_hex(read_all(d.dll)).substr(0, 8));
#ifndef _WIN32
    EXPECT_EQ(name.substr(6, 8), sha1sum_of(d.dll).substr(0, 8));
#endif
    // The second deployment copies nothing: a marked copy stays as it is.
    write_all(copy, "held by Equalizer APO");
    // The name comes from the unchanged source DLL, so the same path is due. A second copying
    // would put the DLL's bytes back over the marker text.
    auto second = deploy_plugin_dll(d.config, d.dll, "qvdyn");
    ASSERT_TRUE(second);
    EXPECT_EQ(second.value(), first.value());
    EXPECT_EQ(read_all(copy), "held by Equalizer APO");
}

// A deployment clears its folder of stray files too, not just of outdated copies with its own
// prefix. What it spares here is the new copy, the other plug-in's copy and a subfolder.
TEST(EqapoDeploy, NewContentGetsNewNameAndCleansOnlyItsOwnCopies) {
    DeployDirs d;
    auto old_copy = deploy_plugin_dll(d.config, d.dll, "qvdyn");
    ASSERT_TRUE(old_copy);
    write_all(d.folder / "qvvoz_0badf00d.dll", "voz");
    write_all(d.folder / "notas.txt", "dejado a mano");
    write_all(d.folder / "qvdyn_aaaaaaaa.dll.tmp", "half a copy");
    fs::create_directories(d.folder / "qvdyn_dir");
    write_all(d.dll, "a newer qvdyn");
    auto fresh = deploy_plugin_dll(d.config, d.dll, "qvdyn");
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh.value(), old_copy.value());
    EXPECT_FALSE(fs::exists(utf8_path(old_copy.value())));
    EXPECT_TRUE(fs::exists(d.folder / "qvvoz_0badf00d.dll"));
    EXPECT_FALSE(fs::exists(d.folder / "notas.txt"));
    EXPECT_FALSE(fs::exists(d.folder / "qvdyn_aaaaaaaa.dll.tmp"));
    EXPECT_TRUE(fs::exists(d.folder / "qvdyn_dir"));  // a folder is not deleted as a file

    // And the other way round: a qvvoz deployment keeps every qvdyn copy.
    write_all(d.dir.path() / "qvvoz.dll", "voz body");
    // Now qvvoz_0badf00d.dll is the outdated copy of the plug-in being deployed, so it goes, while
    // the qvdyn copy belongs to the other one.
    ASSERT_TRUE(deploy_plugin_dll(d.config, d.dir.path() / "qvvoz.dll", "qvvoz"));
    EXPECT_TRUE(fs::exists(utf8_path(fresh.value())));
    EXPECT_FALSE(fs::exists(d.folder / "qvvoz_0badf00d.dll"));
}

// Both contents are 9 bytes long, so the size alone can't tell them apart.
TEST(EqapoDeploy, SameSizeNewerContentIsHashedAgain) {
    DeployDirs d;
    write_all(d.dll, "version A");
    auto a = deploy_plugin_dll(d.config, d.dll, "qvdyn");
    ASSERT_TRUE(a);
    const auto t = fs::last_write_time(d.dll);
    write_all(d.dll, "version B");
    // Two writes in quick succession can get the same time stamp. Moving the second one 2 seconds
    // past the first makes the change visible in the file's time.
    fs::last_write_time(d.dll, t + std::chrono::seconds(2));
    auto b = deploy_plugin_dll(d.config, d.dll, "qvdyn");
    ASSERT_TRUE(b);
    EXPECT_NE(a.value(), b.value());
    EXPECT_EQ(read_all(utf8_path(b.value())), "version B");
    EXPECT_EQ(path_utf8(utf8_path(b.value()).filename()), "qvdyn_" + sha1_hex("version B").substr(0, 8) + ".dll");
}

TEST(EqapoDeploy, RelativeConfigFolderGivesAbsolutePath) {
    DeployDirs d;
    const fs::path before = fs::current_path();
    fs::current_path(d.dir.path());
    auto r = deploy_plugin_dll("config", d.dll, "qvdyn");
    // The current folder belongs to the whole process. It is put back before the assertions, since
    // a failing ASSERT leaves the test at once and later tests would run in the wrong folder.
    fs::current_path(before);
    ASSERT_TRUE(r);
    EXPECT_TRUE(utf8_path(r.value()).is_absolute()) << r.value();
    // The lookup happens from the old current folder again, so it succeeds only if the result
    // doesn't depend on it.
    EXPECT_TRUE(fs::exists(utf8_path(r.value())));
}

TEST(EqapoDeploy, MissingDllIsAnErrno2Text) {
    DeployDirs d;
    const fs::path missing = d.dir.path() / "dsp" / "nada.dll";
    auto r = deploy_plugin_dll(d.config, missing, "qvdyn");
    ASSERT_FALSE(r);
    const std::string p = path_utf8(missing);
    EXPECT_TRUE(r.error().starts_with("[Errno 2] ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(": '" + p + "'")) << r.error();
    // The system's wording differs between platforms, so the test only requires that some text
    // stands between the number and the path.
    EXPECT_GT(r.error().size(), std::string("[Errno 2] : ''").size() + p.size());
    // The failure must come before the plug-in folder is made, so that no empty folder stays
    // behind.
    EXPECT_FALSE(fs::exists(d.folder));
}

TEST(EqapoFiles, ErrorTexts) {
    FileError coded = file_error_from_errno(13);
    // A fixed text replaces the platform's own, so the expected result is the same everywhere.
    coded.text = "Permission denied (os error 13)";
    // The "(os error 13)" ending is dropped because the number already stands in front. The path
    // goes between the quotes unescaped, even with backslashes and an apostrophe in it.
    EXPECT_EQ(os_error_text(coded, std::string_view("C:\\a b\\it's.txt")), "[Errno 13] Permission denied: 'C:\\a b\\it's.txt'");
    // An error without a system number gets no "[Errno n]" prefix, only its text and the path.
    EXPECT_EQ(os_error_text(file_error_other("stream did not contain valid UTF-8"), std::string_view("x")),
              "stream did not contain valid UTF-8: 'x'");
}

TEST(EqapoFiles, ReadTextOrEmptyAndCrLfWriter) {
    TempDir dir;
    auto missing = read_text_or_empty(dir.path() / "no.txt");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing.value(), "");
    // A folder exists but can't be read as text. Only absence counts as empty; other failures must
    // reach the caller.
    auto folder = read_text_or_empty(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().starts_with("[Errno ")) << folder.error();

    // The byte order mark is dropped, and both CR LF and a lone CR become LF. The literal is split
    // because the "a" would otherwise be read as a further hex digit.
    write_all(dir.path() / "c.txt", "\xEF\xBB\xBF" "a\r\nb\rc\n");
    EXPECT_EQ(read_text_or_empty(dir.path() / "c.txt").value(), "a\nb\nc\n");

    const fs::path target = dir.path() / "w.txt";
    // The writer returns an error text or nothing, so false means success.
    ASSERT_FALSE(write_text_atomic_crlf(target, "a\nb"));
    EXPECT_EQ(read_all(target), "a\r\nb");
    // Each LF gets a CR whatever stands before it, so text that already has CR LF ends up with two
    // CRs. Callers must pass LF text.
    ASSERT_FALSE(write_text_atomic_crlf(target, "x\r\n"));
    EXPECT_EQ(read_all(target), "x\r\r\n");
    EXPECT_FALSE(fs::exists(dir.path() / "w.txt.qva"));

    // A rename that cannot happen names the target and leaves the temporary file.
    fs::create_directories(dir.path() / "d" / "inner");
    // A file can't be renamed over a folder that has something in it.
    auto err = write_text_atomic_crlf(dir.path() / "d", "t");
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->ends_with(": '" + path_utf8(dir.path() / "d") + "'")) << *err;
    EXPECT_TRUE(fs::exists(dir.path() / "d.qva"));
}

// Sets up the program's own files plus one foreign file, ajeno.txt, that must survive. Neither
// config.txt nor a backup exists yet; each test writes what its case needs.
struct RemovalDirs {
    TempDir dir;
    fs::path config = dir.path() / "config";
    fs::path config_txt = config / "config.txt";
    fs::path include = config / "qvaudio.txt";
    fs::path backup_dir = dir.path() / "data" / "respaldo_equalizerapo";
    RemovalDirs() {
        write_all(include, "Device: all\r\n");
        write_all(config / "qvaudio_hrir" / "d1" / "48000" / "az000.wav", "RIFF");
        write_all(config / "qvaudio_dsp" / "qvdyn_01234567.dll", "MZ");
        write_all(config / "ajeno.txt", "Preamp: -3 dB\r\n");
    }
    std::optional<std::string> remove() { return remove_integration(config, config_txt, include, backup_dir); }
    void expect_program_files_gone() const {
        EXPECT_FALSE(fs::exists(include));
        EXPECT_FALSE(fs::exists(config / "qvaudio_hrir"));
        EXPECT_FALSE(fs::exists(config / "qvaudio_dsp"));
        EXPECT_TRUE(fs::exists(config / "ajeno.txt"));
    }
};

TEST(EqapoRemoval, WithBackupRestoresItExactly) {
    RemovalDirs d;
    write_all(d.backup_dir / "config_original.txt", "Preamp: -6 dB\nInclude: example.txt\n");
    write_all(d.config_txt, "# (desactivado por QV Audio) Include: example.txt\r\n\r\n" + std::string(kMarkerLine) +
                           "\r\nInclude: qvaudio.txt\r\n");
    // With a backup, the present lines of config.txt don't matter: the backup's text replaces them
    // all, its LF ends written as CR LF.
    ASSERT_FALSE(d.remove());
    EXPECT_EQ(read_all(d.config_txt), "Preamp: -6 dB\r\nInclude: example.txt\r\n");
    EXPECT_TRUE(fs::exists(d.backup_dir / "config_original.txt"));
    d.expect_program_files_gone();
}

TEST(EqapoRemoval, WithoutBackupDropsOnlyTheProgramLines) {
    RemovalDirs d;
    // Six lines go in and three stay. Blanks around the include line don't protect it, and the
    // line that was commented out stays so, as there is no backup to restore it from.
    write_all(d.config_txt, "Device: all\r\n  INCLUDE: QVAUDIO.TXT  \r\n# (desactivado por QV Audio) Preamp: -6 dB\r\n" +
                           std::string(kMarkerLine) + "\r\n# --- qv audio (no borres) ---\r\nInclude: qvaudio.txt\r\n");
    ASSERT_FALSE(d.remove());
    // The marker is matched in its exact letter case; the include line in any.
    EXPECT_EQ(read_all(d.config_txt),
              "Device: all\r\n# (desactivado por QV Audio) Preamp: -6 dB\r\n# --- qv audio (no borres) ---\r\n");
    d.expect_program_files_gone();
}

TEST(EqapoRemoval, MissingConfigWithoutBackupBecomesOneLineEnd) {
    RemovalDirs d;
    // The absent config.txt is taken as empty text, and a file is still written.
    ASSERT_FALSE(d.remove());
    EXPECT_EQ(read_all(d.config_txt), "\r\n");
    d.expect_program_files_gone();
    // Nothing left to remove is no error either.
    ASSERT_FALSE(d.remove());
}

TEST(EqapoRemoval, UnreadableBackupIsTheError) {
    RemovalDirs d;
    // A folder in the backup's place exists but can't be read, which must not be mistaken for
    // having no backup.
    fs::create_directories(d.backup_dir / "config_original.txt");
    write_all(d.config_txt, "Include: qvaudio.txt\r\n");
    auto err = d.remove();
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->ends_with(": '" + path_utf8(d.backup_dir / "config_original.txt") + "'")) << *err;
    // The backup is read before anything is changed, so a failure leaves both config.txt and the
    // include file as they were and the removal can be tried again.
    EXPECT_EQ(read_all(d.config_txt), "Include: qvaudio.txt\r\n");
    EXPECT_TRUE(fs::exists(d.include));
}

#ifndef _WIN32
TEST(EqapoRemoval, LinksInsideProgramFoldersAreNotFollowed) {
    RemovalDirs d;
    const fs::path outside = d.dir.path() / "outside";
    write_all(outside / "precious.txt", "keep");
    // Deleting the folder must remove this link itself, not the files behind it.
    fs::create_directory_symlink(outside, d.config / "qvaudio_hrir" / "link");
    fs::create_directory_symlink(outside, d.config / "qvaudio_dsp_link_target");
    ASSERT_FALSE(d.remove());
    d.expect_program_files_gone();
    EXPECT_EQ(read_all(outside / "precious.txt"), "keep");
}
#endif

TEST(EqapoFiles, EntryStateReportsOnlyAbsenceAsMissing) {
    TempDir dir;
    // Starts as true so that the first call has to set it to false.
    bool exists = true;
    EXPECT_FALSE(eqapo_fs::entry_state(dir.path() / "nothing", exists));
    EXPECT_FALSE(exists);
    write_all(dir.path() / "f", "x");
    EXPECT_FALSE(eqapo_fs::entry_state(dir.path() / "f", exists));
    EXPECT_TRUE(exists);
#ifndef _WIN32
    // A name the system refuses to look up is an error, not "missing" (Wine
    // answers "not found" for an over-long name, so only natively).
    auto err = eqapo_fs::entry_state(dir.path() / std::string(300, 'n'), exists);
    EXPECT_TRUE(err.has_value());
#endif
}

}  // namespace
}  // namespace qva::test
