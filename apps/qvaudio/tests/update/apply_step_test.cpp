// The apply step on temporary folders: package and folder sources, a missing
// source, access denied with retries and roll-back, the result file and log.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "apply_step.h"
#include "backend_fakes.h"
#include "inflate.h"
#include "json_text.h"
#include "sys.h"
#include "test_files.h"

namespace qva {
namespace {

namespace fs = std::filesystem;

using qvtest::read_all;
using qvtest::write_all;

// Appends the low 16 bits of v with the low byte first, the byte order of zip headers: 0x0800
// becomes the bytes 00 08.
void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, so 0x04034b50 becomes the bytes 50 4b 03 04, the "PK" mark that opens a
// local file header.
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A zip of stored entries.
std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string out, central;
    for (const auto& [name, data] : files) {
        const std::uint32_t crc = qvu::crc32(data);
        // Taken before the local header is appended, because the central entry must point at the
        // start of that header. The first file gets 0; after "QVAudio/qvaudio.exe" with "new exe"
        // the next one gets 30 + 19 + 7 = 56.
        const auto offset = static_cast<std::uint32_t>(out.size());
        // Both kinds of header share their middle fields, so one lambda writes them. The central
        // form has one more version field in front and the comment length, disk, attributes and
        // offset behind.
        auto header = [&](std::string& s, bool central_entry) {
            put32(s, central_entry ? 0x02014b50 : 0x04034b50);
            if (central_entry) put16(s, 20);
            put16(s, 20);
            // Flag bit 11: the entry name is UTF-8.
            put16(s, 0x800);
            // Method 0 means stored, which is why the compressed and the plain size below are both
            // data.size(). The two zeros after it are the time and the date.
            put16(s, 0);
            put16(s, 0);
            put16(s, 0);
            put32(s, crc);
            put32(s, static_cast<std::uint32_t>(data.size()));
            put32(s, static_cast<std::uint32_t>(data.size()));
            put16(s, static_cast<unsigned>(name.size()));
            put16(s, 0);
            if (central_entry) {
                put16(s, 0);
                put16(s, 0);
                put16(s, 0);
                put32(s, 0);
                put32(s, offset);
            }
            s += name;
        };
        header(out, false);
        out += data;
        header(central, true);
    }
    // Must be read before the directory is appended, since the end record gives the place where
    // the directory starts.
    const auto cd_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    // The end record: two disk numbers, the entry count for this disk and in total, the size and
    // offset of the directory, and an empty comment.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<unsigned>(files.size()));
    put16(out, static_cast<unsigned>(files.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

// One recorded call of start_detached; the working folder passed with it is not kept.
struct Started {
    fs::path exe;
    std::vector<std::string> args;
};

// Builds a small installed tree in a temporary folder and starts from the real system operations,
// replacing only the pause, the process wait, the launch and the log clock. Files are therefore
// really moved and deleted, while pauses and relaunches are just recorded for the tests to count.
class ApplyStep : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path install = dir.path() / "QVAudio";
    // Lies inside the installation's own data folder, so the step has to keep "data" in place
    // while it replaces what stands beside it.
    fs::path upd = install / "data" / "actualizacion";
    ApplyOps ops = system_apply_ops();
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<Started> started;
    // Empty unless a test sets it, and then asked about the path a rename starts from, not the one
    // it goes to.
    std::function<bool(const fs::path& from)> deny;  // access denied for this rename

    void SetUp() override {
        ops.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
        // Returns at once, so a pid such as 4242 never makes a test wait on a real process.
        ops.wait_process = [](std::uint32_t, std::chrono::milliseconds) { return false; };
        ops.start_detached = [this](const fs::path& exe, const std::vector<std::string>& args, const fs::path&) {
            started.push_back({exe, args});
            return std::optional<std::string>();
        };
        ops.log_time = [] { return std::string("2026-12-18 01:02:03"); };
        // The real rename is copied out first: a wrapper that called ops.rename would call itself
        // without end.
        auto real = ops.rename;
        ops.rename = [this, real](const fs::path& a, const fs::path& b) -> std::optional<FileError> {
            if (deny && deny(a)) return file_error_other("Acceso denegado.", FileError::Kind::permission_denied);
            return real(a, b);
        };
        write_all(install / "qvaudio.exe", "old exe");
        write_all(install / "ui" / "index.html", "old ui");
        write_all(install / "notas_desarrollo.txt", "old notes");
        write_all(install / "data" / "estado.json", "{}");
        write_all(install / "Tools" / "t.txt", "tool");
    }
    // Leaves pid, quiet and no_relaunch at their defaults; a test that needs another value sets it
    // on the result.
    ApplyRequest request(const fs::path& source) {
        ApplyRequest r;
        r.source = path_utf8(source);
        r.install = path_utf8(install);
        r.version = "2.0.84";
        r.from = "2.0.83";
        return r;
    }
};

TEST_F(ApplyStep, PackageReplacesInstallationAndKeepsDataAndTools) {
    const fs::path zip = dir.path() / "pkg.zip";
    // The entries sit under a top folder that is dropped on installation: "QVAudio/qvaudio.exe"
    // has to arrive as qvaudio.exe directly in the installation folder.
    write_all(zip, stored_zip({{"QVAudio/qvaudio.exe", "new exe"},
                          {"QVAudio/notas_desarrollo.txt", "new notes"},
                          {"QVAudio/lib/a.dll", "a"}}));
    auto r = request(zip);
    r.pid = 4242;
    r.quiet = true;
    JsonValue result = apply_update(r, ops);
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["files"], 3);
    EXPECT_EQ(test::keys_of(result),
              (std::vector<std::string>{"ok", "version", "from", "time", "files", "clean"}));
    EXPECT_EQ(read_all(install / "qvaudio.exe"), "new exe");
    EXPECT_EQ(read_all(install / "notas_desarrollo.txt"), "new notes");
    // The package brings no "ui", and the old one must still go: the step replaces the
    // installation and does not lay new files over old ones.
    EXPECT_FALSE(fs::exists(install / "ui"));
    EXPECT_EQ(read_all(install / "Tools" / "t.txt"), "tool");
    EXPECT_EQ(read_all(install / "data" / "estado.json"), "{}");
    EXPECT_FALSE(fs::exists(upd / "nuevo"));
    EXPECT_FALSE(fs::exists(upd / "respaldo"));
    auto saved = read_json_file(upd / "resultado.json");
    ASSERT_TRUE(saved);
    EXPECT_EQ(json_compact(*saved), json_compact(result));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].exe, install / "qvaudio.exe");
    // The quiet request is what adds "--no-window"; without it the program gets "--no-elevate"
    // alone.
    EXPECT_EQ(started[0].args, (std::vector<std::string>{"--no-elevate", "--no-window"}));
    // The single pause belongs to the nonzero pid. No rename was denied, so no retry adds another.
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1500)}));
    const std::string log = read_all(upd / "actualizacion.log");
    EXPECT_NE(log.find("2026-12-18 01:02:03 Instalando v2.0.84 sobre v2.0.83 en "), std::string::npos);
    // The three elements removed are qvaudio.exe, ui and notas_desarrollo.txt, a folder counting
    // as one. data and Tools stay and are not counted.
    EXPECT_NE(log.find("Listo: instalación limpia, 3 archivo(s); se quitaron 3 elemento(s)"), std::string::npos)
        << log;
}

TEST_F(ApplyStep, FolderSourceInsideInstallationIsMovedAndRemoved) {
    const fs::path src = upd / "nuevo_manual";
    write_all(src / "qvaudio.exe", "new exe");
    // A new version may carry a data folder of its own; installing it would mix foreign files into
    // the user's data.
    write_all(src / "data" / "x.json", "ignored");
    auto r = request(src);
    r.no_relaunch = true;
    JsonValue result = apply_update(r, ops);
    EXPECT_EQ(result["ok"], true);
    // The count covers the source as given: data/x.json is counted although it is not installed.
    EXPECT_EQ(result["files"], 2);
    EXPECT_EQ(read_all(install / "qvaudio.exe"), "new exe");
    EXPECT_FALSE(fs::exists(install / "data" / "x.json"));
    // A source inside the installation is cleared away even though its data folder was left unused
    // in it.
    EXPECT_FALSE(fs::exists(src));
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(sleeps.empty());  // pid 0: no wait, no pause
}

TEST_F(ApplyStep, MissingSourceTouchesNothingAndRelaunchesOldProgram) {
    const fs::path src = dir.path() / "missing";
    JsonValue result = apply_update(request(src), ops);
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["error"], "no existe la carpeta de la versión nueva: " + path_utf8(fs::absolute(src)));
    EXPECT_EQ(test::keys_of(result), (std::vector<std::string>{"ok", "version", "from", "time", "error"}));
    EXPECT_EQ(read_all(install / "qvaudio.exe"), "old exe");
    EXPECT_EQ(read_all(install / "ui" / "index.html"), "old ui");
    // A failed step still starts the program, so the user is not left with it closed.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].args, (std::vector<std::string>{"--no-elevate"}));
}

TEST_F(ApplyStep, AccessDeniedRetriesThenRollsBackEverythingIncludingNotes) {
    const fs::path src = upd / "nuevo";
    write_all(src / "notas_desarrollo.txt", "new notes");
    write_all(src / "qvaudio.exe", "new exe");
    write_all(src / "ui" / "index.html", "new ui");
    // The new "ui" folder cannot be moved in: access denied every time.
    deny = [&](const fs::path& from) { return from == src / "ui"; };
    JsonValue result = apply_update(request(src), ops);
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["error"], "Acceso denegado.");
    // With pid 0 there is no opening pause, so all nine come from retrying the denied rename.
    EXPECT_EQ(sleeps.size(), 9u);
    EXPECT_EQ(read_all(install / "qvaudio.exe"), "old exe");
    EXPECT_EQ(read_all(install / "ui" / "index.html"), "old ui");
    EXPECT_EQ(read_all(install / "notas_desarrollo.txt"), "old notes");
    EXPECT_FALSE(fs::exists(src));
    const std::string log = read_all(upd / "actualizacion.log");
    // The doubled full stop is expected: the error text ends in one and the log line adds its own.
    EXPECT_NE(log.find("ERROR: Acceso denegado.. Restaurando la versión anterior"), std::string::npos) << log;
    ASSERT_EQ(started.size(), 1u);
}

// An entry that cannot be read, in the old installation or in the new
// version: the listing goes on past it, the step notes it and its result is
// not clean.
TEST_F(ApplyStep, UnreadableEntryIsSkippedNotedAndNotClean) {
    const fs::path src = upd / "nuevo";
    // The second round runs on the tree the first one left, so each round writes again the files
    // that were replaced or removed.
    for (const fs::path& unreadable_in : {install, src}) {
        SCOPED_TRACE(path_utf8(unreadable_in));
        write_all(install / "qvaudio.exe", "old exe");
        write_all(install / "ui" / "index.html", "old ui");
        write_all(install / "zz.txt", "old");
        write_all(src / "qvaudio.exe", "new exe");
        write_all(src / "lib" / "a.dll", "a");
        write_all(src / "ui" / "index.html", "new ui");
        // Otherwise the closing line of the first round would satisfy the search made in the
        // second.
        fs::remove(upd / "actualizacion.log");
        // The first round installed "lib"; left there, it would be a fourth removed element in the
        // second round.
        fs::remove_all(install / "lib");
        ops.read_dir = [&](const fs::path& folder) {
            DirRead r = read_dir_entries(folder);
            // The broken entry goes in at index 1, between real ones, so the entries after it show
            // that the listing went on. This needs a folder with at least one entry, which both
            // have.
            if (folder == unreadable_in)
                r.entries.insert(r.entries.begin() + 1, DirEntryRead{{}, file_error_other("Error de E/S.")});
            return r;
        };
        auto r = request(src);
        r.no_relaunch = true;
        JsonValue result = apply_update(r, ops);
        EXPECT_EQ(result["ok"], true);
        EXPECT_EQ(result["clean"], false);
        EXPECT_EQ(read_all(install / "qvaudio.exe"), "new exe");
        EXPECT_EQ(read_all(install / "ui" / "index.html"), "new ui");
        EXPECT_EQ(read_all(install / "lib" / "a.dll"), "a");
        EXPECT_FALSE(fs::exists(install / "zz.txt"));
        const std::string log = read_all(upd / "actualizacion.log");
        EXPECT_NE(log.find("  no se pudo leer una entrada de " + path_utf8(unreadable_in) + ": Error de E/S.\n"),
                  std::string::npos)
            << log;
        // The three files are qvaudio.exe, lib/a.dll and ui/index.html; the three elements removed
        // are qvaudio.exe, ui and zz.txt. The old notes, which the new version does not bring, are
        // not among them.
        EXPECT_NE(log.find("Listo: instalación incompleta, 1 entrada(s) sin leer, 3 archivo(s); se quitaron 3 "),
                  std::string::npos)
            << log;
    }
}

TEST_F(ApplyStep, BadPackageNameRefusedBeforeAnythingMoves) {
    const fs::path zip = dir.path() / "evil.zip";
    // The good entry comes first, so an old qvaudio.exe still in place afterwards shows that one
    // bad name refuses the whole package.
    write_all(zip, stored_zip({{"QVAudio/qvaudio.exe", "new"}, {"QVAudio/../../escape.txt", "x"}}));
    JsonValue result = apply_update(request(zip), ops);
    EXPECT_EQ(result["ok"], false);
    EXPECT_NE(result["error"].get<std::string>().find("ruta no permitida en el paquete"), std::string::npos);
    EXPECT_EQ(read_all(install / "qvaudio.exe"), "old exe");
    EXPECT_FALSE(fs::exists(dir.path() / "escape.txt"));
    EXPECT_FALSE(fs::exists(install / "escape.txt"));
}

}  // namespace
}  // namespace qva
