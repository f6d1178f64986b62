/*
 * Checks package extraction on archives built in memory, where names, flags and header fields can
 * be set byte by byte. Entries go through build_zip, then extract() saves the bytes in a temporary
 * folder, puts an old file in the target and unpacks over it; the tests look at the result and at
 * what is left on disk. The old file is gone after a successful extraction and intact after a
 * refused name. Error texts are mostly compared literally, so a new wording in the extractor has
 * to be repeated here.
 */
#include "zip.h"

#include <gtest/gtest.h>

#include "cp437.h"
#include "inflate.h"
#include "update_test_support.h"
#include "zip_builder.h"

using namespace qvu;
using upd_test::BuildEntry;
using upd_test::build_zip;

namespace {

std::string fixture(const char* name) { return upd_test::read_all(upd_test::data_dir() / "zip" / name); }

// A stored entry: method stays 0, and crc and usize stay -1, so build_zip fills in the true
// values. Tests then overwrite single fields to break one thing at a time.
BuildEntry file(std::string name, std::string data) {
    BuildEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    return e;
}

// A package with one file per name, each holding its own name.
std::string package(const std::vector<std::string>& names) {
    std::vector<BuildEntry> entries;
    for (const std::string& n : names) {
        entries.push_back(file(n, "content of " + n));
        entries.back().flags = 0x800;  // names in UTF-8
    }
    return build_zip(entries);
}

// One extraction with its own temporary folder, so the cases of a loop cannot see each other's
// files. The target sits inside it, next to the archive.
struct Extraction {
    upd_test::TempDir dir;
    ExtractResult result;
    std::filesystem::path target() const { return dir / "nuevo"; }
    std::string read(std::string_view rel) const { return upd_test::read_all(target() / utf8_path(rel)); }
    bool exists(std::string_view rel) const { return std::filesystem::exists(target() / utf8_path(rel)); }
};

// Writes the archive, leaves a sentinel in the target folder, extracts.
void extract(Extraction& x, const std::string& archive) {
    upd_test::write_all(x.dir / "pkg.zip", archive);
    std::filesystem::create_directories(x.target());
    upd_test::write_all(x.target() / "sentinel", "old");
    x.result = extract_package(x.dir / "pkg.zip", x.target());
}

}  // namespace

TEST(ExtractPackage, UnpacksTheTopFolderAndLeavesOutDataAndTools) {
    BuildEntry deflated;
    deflated.name = "QVAudio/manual/texto.txt";
    deflated.data = fixture("text.txt");
    deflated.compressed = fixture("text.dyn.deflate");
    deflated.method = 8;
    // The literal is split because a hex escape takes in every hex digit that follows, and the
    // next letter, a, is one. Flag 0x800 marks the name as UTF-8; the \x82 entry below lacks it
    // and is read as code page 437.
    BuildEntry utf8 = file("QVAudio/se\xC3\xB1" "al.txt", "utf8");
    utf8.flags = 0x800;
    const std::string archive = build_zip({
        file("QVAudio/", ""),
        file("QVAudio/ui/", ""),
        file("QVAudio/qvaudio.exe", "MZ"),
        file("QVAudio\\ui\\index.html", "<html>"),
        file("QVAudio/Data/x.json", "{}"),
        file("QVAudio/TOOLS/y.exe", "tool"),
        file("QVAudio/data", "a file named data"),
        file("QVAudio/manual/data/z.md", "# z"),
        file("qvaudio/x", "other case"),
        file("Other/readme.txt", "outside"),
        file("QVAudio/a//b.txt", "doubled slash"),
        file("QVAudio/\x82t\x82.txt", "cp437"),
        utf8,
        deflated,
        file("QVAudio/CONFIG.txt", "not a device"),
        file("QVAudio/.hidden", "dot first"),
        file("QVAudio/empty.bin", ""),
    });
    Extraction x;
    extract(x, archive);
    ASSERT_TRUE(x.result.ok()) << x.result.error;
    // The ten are qvaudio.exe, ui/index.html, manual/data/z.md, a/b.txt, the two accented names,
    // texto.txt, CONFIG.txt, .hidden and empty.bin. Data and tools are left out whatever their
    // case, but only directly under the top folder, whose own name must match exactly.
    EXPECT_EQ(x.result.files, 10u);
    EXPECT_FALSE(x.exists("sentinel"));  // the target folder is rebuilt
    EXPECT_EQ(x.read("qvaudio.exe"), "MZ");
    EXPECT_EQ(x.read("ui/index.html"), "<html>");
    EXPECT_EQ(x.read("manual/data/z.md"), "# z");
    EXPECT_EQ(x.read("a/b.txt"), "doubled slash");
    EXPECT_EQ(x.read("\xC3\xA9t\xC3\xA9.txt"), "cp437");
    EXPECT_EQ(x.read("se\xC3\xB1" "al.txt"), "utf8");
    EXPECT_TRUE(x.read("manual/texto.txt") == fixture("text.txt"));
    EXPECT_EQ(x.read("CONFIG.txt"), "not a device");
    EXPECT_EQ(x.read(".hidden"), "dot first");
    EXPECT_TRUE(x.exists("empty.bin"));
    EXPECT_FALSE(x.exists("Data"));
    EXPECT_FALSE(x.exists("TOOLS"));
    EXPECT_FALSE(x.exists("data"));
    EXPECT_FALSE(x.exists("x"));
    EXPECT_FALSE(x.exists("readme.txt"));
}

TEST(ExtractPackage, DataPrependedToTheArchiveIsSkipped) {
    Extraction x;
    // The recorded offsets are 1000 too small: the local header recorded at 0 really starts at
    // byte 1000.
    extract(x, std::string(1000, '\x5a') + package({"QVAudio/a.txt"}).substr(0));
    // The builder's offsets do not know about the prefix: that is the point.
    ASSERT_TRUE(x.result.ok()) << x.result.error;
    EXPECT_EQ(x.read("a.txt"), "content of QVAudio/a.txt");
}

// Names that could leave the target, or that Windows cannot hold, refuse the
// whole package before the target folder is touched.
TEST(ExtractPackage, UnsafeNamesRefuseThePackageBeforeAnythingIsDeleted) {
    // The last name lies under data, which extraction leaves out, and is refused all the same: the
    // name check covers skipped entries too.
    const char* names[] = {
        "QVAudio/../x", "QVAudio/a/./b", "QVAudio/a/../../b", "QVAudio/C:x", "QVAudio//x", "QVAudio/\\x",
        // Also refused on purpose: trailing dots and blanks, device names,
        // control characters and the characters Windows forbids.
        "QVAudio/a./b", "QVAudio/a /b", "QVAudio/b.", "QVAudio/CON", "QVAudio/x/nul.txt", "QVAudio/Com1.log",
        "QVAudio/lpt9", "QVAudio/AUX .txt", "QVAudio/CONIN$", "QVAudio/com\xC2\xB9", "QVAudio/a\x01" "b",
        "QVAudio/a\x7f", "QVAudio/a\tb", "QVAudio/a<b", "QVAudio/a>b", "QVAudio/a\"b", "QVAudio/a|b", "QVAudio/a?b",
        "QVAudio/a*b", "QVAudio/data/../../x",
    };
    for (const char* bad : names) {
        Extraction x;
        // The good entry comes first, so a missing ok.txt shows that the bad name was found before
        // the first file was written.
        extract(x, package({"QVAudio/ok.txt", bad}));
        EXPECT_EQ(x.result.error, std::string("ruta no permitida en el paquete: ") + backslash_to_slash(bad)) << bad;
        EXPECT_EQ(x.read("sentinel"), "old") << bad;
        EXPECT_FALSE(x.exists("ok.txt")) << bad;
    }
    // Near misses: a device name counts only as the whole part before an extension, and com takes
    // a single digit, so CONSOLE and COM10 pass; ..a starts with dots but does not end in one.
    for (const char* fine : {"CONSOLE", "COM10", "LPT", "nul_x", "a.b.c", "x y", "..a", "com"}) {
        EXPECT_TRUE(path_part_allowed(fine)) << fine;
    }
}

TEST(ExtractPackage, ArchiveErrorsGiveTheirTexts) {
    BuildEntry bad_crc = file("QVAudio/x", "data");
    bad_crc.crc = 1234;
    BuildEntry encrypted = file("QVAudio/secret", "data");
    encrypted.flags = 1;
    BuildEntry method = file("QVAudio/bz", "data");
    method.method = 12;
    BuildEntry too_big;  // declares fewer bytes than it unpacks to
    too_big.name = "QVAudio/t.txt";
    too_big.data = fixture("text.txt");
    too_big.compressed = fixture("text.dyn.deflate");
    too_big.method = 8;
    too_big.usize = 100;
    // Copied from too_big, so the usize of 100 must be reset; otherwise the length limit could be
    // hit before the stream runs out.
    BuildEntry truncated = too_big;
    truncated.usize = -1;
    truncated.compressed = truncated.compressed.substr(0, 500);

    std::string bad_local = package({"QVAudio/a"});
    bad_local[0] = 'X';
    std::string bad_central = package({"QVAudio/a"});
    bad_central[bad_central.find("PK\x01\x02")] = 'X';
    std::string zip64_count = package({"QVAudio/a"});
    // With no archive comment the end record is the last 22 bytes. Its total entry count is at
    // offset 10, and 0xFFFF there is the zip64 marker.
    zip64_count[zip64_count.size() - 22 + 10] = '\xff';
    zip64_count[zip64_count.size() - 22 + 11] = '\xff';
    std::string before_start = package({"QVAudio/a"});
    before_start[before_start.size() - 22 + 19] = '\x7f';  // directory offset far beyond the file
    std::string data_past_end = package({"QVAudio/a"});
    // The true size of 20 becomes 127. The data starts at byte 39 (30 of header, 9 of name), so it
    // would end at 166 in an archive of 136 bytes.
    data_past_end[data_past_end.find("PK\x01\x02") + 20] = '\x7f';  // compressed size

    struct Case {
        const char* what;
        std::string archive;
        std::string error;
    };
    const Case cases[] = {
        {"bad crc", build_zip({bad_crc}), "Bad CRC-32 for file 'QVAudio/x'"},
        {"encrypted", build_zip({encrypted}), "File 'QVAudio/secret' is encrypted, password required for extraction"},
        {"method", build_zip({method}), "compression type 12"},
        {"declared size passed", build_zip({too_big}), std::string(kInflateTooLong)},
        {"truncated deflate", build_zip({truncated}), std::string(kInflateIncomplete)},
        {"folders only", build_zip({file("QVAudio/", ""), file("QVAudio/ui/", "")}), "el paquete no trae la carpeta QVAudio"},
        {"nothing under the top folder", package({"Otro/a.txt", "QVAudio/data/x", "QVAudio/tools/y"}),
         "el paquete no trae la carpeta QVAudio"},
        {"too short", "PK", "File is not a zip file"},
        {"no end record", std::string(5000, 'z'), "File is not a zip file"},
        {"local header", bad_local, "Bad magic number for file header"},
        {"central header", bad_central, "Bad magic number for central directory"},
        {"zip64 count", zip64_count, "zip64 no soportado"},
        {"directory before the start", before_start, "File is not a zip file"},
        {"entry data past the end", data_past_end, "File is not a zip file"},
    };
    for (const Case& c : cases) {
        Extraction x;
        extract(x, c.archive);
        EXPECT_EQ(x.result.error, c.error) << c.what;
    }

    Extraction missing;
    // Called directly, since extract() would create an archive. The rest of the message depends on
    // the system, so only the marker is looked for.
    missing.result = extract_package(missing.dir / "none.zip", missing.target());
    EXPECT_NE(missing.result.error.find("(os error "), std::string::npos) << missing.result.error;
}

TEST(ZipNames, CodePage437AndSlashes) {
    EXPECT_EQ(cp437_to_utf8("a\x80\x9b\xe1\xff"), "a\xC3\x87\xC2\xA2\xC3\x9F\xC2\xA0");
    EXPECT_EQ(backslash_to_slash("a\\b\\\\c/d"), "a/b//c/d");
}
