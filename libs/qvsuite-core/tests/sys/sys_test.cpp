// System helpers of the core library: text conversion, UTF-8 paths, small
// JSON files, parameters of the elevated start, clock and file errors.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include "sys.h"
#include "test_files.h"

namespace {

using Tmp = qvtest::TempDir;
using qvtest::read_all;
using qvtest::write_all;

}  // namespace

// Conversion in either direction never fails: what belongs to no whole character becomes U+FFFD
// and the text around it survives.
TEST(Text, Utf8AndUtf16) {
    const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
    std::u16string u = utf8_to_utf16(s);
    // The emoji is U+1F600, above U+FFFF, so it takes two units: 0x1F600 - 0x10000 = 0xF600, whose
    // upper ten bits give 0xD83D and lower ten 0xDE00.
    EXPECT_EQ(u, (std::u16string{u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(utf16_to_utf8(u), s);
    EXPECT_EQ(utf8_to_utf16("x\xFFy"), (std::u16string{u'x', 0xFFFD, u'y'}));
    EXPECT_EQ(utf16_to_utf8(std::u16string{0xD83D, u'x', 0xDE00}), "\xEF\xBF\xBDx\xEF\xBF\xBD");
    EXPECT_EQ(utf16_to_utf8(std::u16string{}), "");
    // F4 90 80 80 would encode 0x110000, one past the last code point, so each of its four bytes
    // is replaced on its own. F4 8F BF BF is U+10FFFF and still valid, while C0 80 is an overlong
    // form of NUL and is refused.
    EXPECT_EQ(utf8_sanitize("\xF4\x90\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_TRUE(utf8_valid("\xF4\x8F\xBF\xBF"));
    EXPECT_FALSE(utf8_valid("\xC0\x80"));
}

TEST(Paths, NonAsciiNamesSurviveTheRoundTrip) {
    Tmp tmp;
    const std::string name = "ñandú 😀 €.json";
    auto p = tmp.path() / utf8_path(name);
    ASSERT_FALSE(write_file_bytes(p, "{}"));
    std::string listed;
    // The folder holds just the one file, so the last name listed is the one written above.
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) listed = path_utf8(e.path().filename());
    EXPECT_EQ(listed, name);
    std::string back;
    // The path goes to text and back before the read, so a character lost in either step would
    // make the file unreachable.
    ASSERT_FALSE(read_file_bytes(utf8_path(path_utf8(p)), back));
    EXPECT_EQ(back, "{}");
}

// Covers the name of the temporary file, the replacing write and what the reader refuses. The
// write and file functions return an error, so a false result means success.
TEST(JsonFiles, AtomicWriteAndStrictRead) {
    Tmp tmp;
    struct Row { const char* name; const char* tmp; };
    // Only the last extension is swapped for .tmp: "a.b.c" gives "a.b.tmp". A leading dot starts a
    // name, not an extension, so ".hidden" gains the suffix, and the bare final dot of "a." is
    // replaced.
    const Row rows[] = {{"instancia.json", "instancia.tmp"}, {"noext", "noext.tmp"}, {".hidden", ".hidden.tmp"},
                        {"a.b.c", "a.b.tmp"}, {"a.", "a.tmp"}};
    for (const auto& r : rows)
        EXPECT_EQ(atomic_temp_path(tmp.path() / r.name), tmp.path() / r.tmp) << r.name;

    // Neither "data" nor "sub" exists yet, so the write has to create the missing folders itself.
    auto target = tmp.path() / "data" / "sub" / "instancia.json";
    JsonValue v = JsonValue::object();
    v["port"] = std::uint64_t{8775};
    // Members are written in the order they were first set, with port before pid. Setting pid
    // again below changes its value but not its place.
    v["pid"] = std::uint64_t{42};
    v["version"] = "2.0.83";
    ASSERT_FALSE(write_json_atomic(target, v));
    EXPECT_EQ(read_all(target), R"({"port":8775,"pid":42,"version":"2.0.83"})");
    v["pid"] = std::uint64_t{43};
    ASSERT_FALSE(write_json_atomic(target, v));
    EXPECT_EQ(read_all(target), R"({"port":8775,"pid":43,"version":"2.0.83"})");
    // The temporary file would lie beside the target; after a successful write it must be gone.
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "data" / "sub" / "instancia.tmp"));
    auto back = read_json_file(target);
    ASSERT_TRUE(back);
    EXPECT_EQ(json_compact(*back), read_all(target));

    write_all(tmp.path() / "file", "x");
    EXPECT_TRUE(write_json_atomic(tmp.path() / "file" / "x.json", v));  // parent is a file

    struct Read { std::string text; bool ok; };
    // The reader takes blanks around one value but refuses a byte order mark, trailing text, NaN,
    // an empty file and an escaped lone surrogate. Nesting is limited: 127 open arrays are read,
    // 128 are not.
    const Read reads[] = {{"\xEF\xBB\xBF{}", false}, {"{}\n", true}, {"{} x", false}, {"{\"a\": NaN}", false},
                          {" \t\r\n[1]\r\n", true}, {std::string(127, '[') + std::string(127, ']'), true},
                          {std::string(128, '[') + std::string(128, ']'), false}, {"", false}, {"\"\\ud800\"", false}};
    for (const auto& r : reads) {
        write_all(tmp.path() / "r.json", r.text);
        EXPECT_EQ(read_json_file(tmp.path() / "r.json").has_value(), r.ok) << r.text;
    }
    // A missing file and a folder give the same empty result as malformed text, so a caller cannot
    // tell these cases apart.
    EXPECT_FALSE(read_json_file(tmp.path() / "missing.json"));
    EXPECT_FALSE(read_json_file(tmp.path()));  // a folder
}

// Each parameter is put in quotes and joined to the next by one space. The quotes keep "a b" in
// one piece and let an empty parameter keep its place; no parameters give an empty string, not a
// pair of quotes.
TEST(Elevation, ParameterText) {
    EXPECT_EQ(elevated_parameters({"--uninstall", "--no-elevate"}), "\"--uninstall\" \"--no-elevate\"");
    EXPECT_EQ(elevated_parameters({}), "");
    EXPECT_EQ(elevated_parameters({"a b", ""}), "\"a b\" \"\"");
    EXPECT_EQ(elevated_parameters({" x "}), "\" x \"");
}

TEST(Clock, UnixNowFollowsTheSystemClock) {
    double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    double now = unix_now();
    double after = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // unix_now must fall between two readings of the same clock; the millisecond on either side
    // leaves room for rounding.
    EXPECT_GE(now, before - 0.001);
    EXPECT_LE(now, after + 0.001);
}

TEST(Errors, KindsAndDisplay) {
    // Win32 codes: 3 is a path not found, 5 access denied, 183 an existing file and 32 a sharing
    // violation, which has no kind of its own here.
    EXPECT_EQ(file_error_from_win32(3).kind, FileError::Kind::not_found);
    EXPECT_EQ(file_error_from_win32(5).kind, FileError::Kind::permission_denied);
    EXPECT_EQ(file_error_from_win32(183).kind, FileError::Kind::already_exists);
    EXPECT_EQ(file_error_from_win32(32).kind, FileError::Kind::other);
    FileError e = file_error_from_win32(32);
    EXPECT_EQ(file_error_display(e), e.text + " (os error 32)");
    // An error made from plain text carries no system code, so no "(os error ...)" is added.
    EXPECT_EQ(file_error_display(file_error_other("sin código")), "sin código");
    EXPECT_EQ(file_error_from_errno(ENOENT).kind, FileError::Kind::not_found);
    EXPECT_EQ(file_error_from_errno(EACCES).kind, FileError::Kind::permission_denied);
    // No system message exists for this code, so the fallback prints the number, as unsigned
    // decimal.
    EXPECT_EQ(system_error_message(0xDEADBEEF), "error del sistema 3735928559");

    Tmp tmp;
    std::string out;
    auto missing = read_file_bytes(tmp.path() / "nope", out);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind, FileError::Kind::not_found);
    EXPECT_FALSE(create_folders(tmp.path() / "a" / "b"));
    EXPECT_FALSE(create_folders(tmp.path() / "a" / "b"));  // existing is fine
    write_all(tmp.path() / "f", "x");
    // "f" is a file, so no folder can be made below it and an error comes back.
    EXPECT_TRUE(create_folders(tmp.path() / "f" / "g"));
    ASSERT_FALSE(append_file_bytes(tmp.path() / "log", "a\n"));
    ASSERT_FALSE(append_file_bytes(tmp.path() / "log", "b\n"));
    EXPECT_EQ(read_all(tmp.path() / "log"), "a\nb\n");
    auto r = rename_replace(tmp.path() / "nope", tmp.path() / "other");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, FileError::Kind::not_found);
}

TEST(Environment, ProgramFolderAndVariables) {
    EXPECT_FALSE(program_folder().empty());
    EXPECT_TRUE(std::filesystem::is_directory(program_folder()));
    // Both calls return a reference to the same object, so callers may keep it.
    EXPECT_EQ(&program_folder(), &program_folder());
    EXPECT_FALSE(env_var("QV_SURELY_NOT_SET_4711"));
}
