// Document files, file helpers, the log, the root folder and config.json.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <thread>

#include "app_log.h"
#include "json_file.h"
#include "json_reader.h"
#include "json_value.h"
#include "value_test_util.h"

using namespace value_test;

// save_json_file returns an empty optional on success and the error otherwise, so ASSERT_FALSE is
// the success check here and for the other helpers that return a file error.
TEST(SaveJsonFile, WritesTheDocumentFormThroughTheTemporaryName) {
    TempDir tmp;
    auto target = tmp / "estado.json";
    JsonValue doc = JsonValue::object();
    doc["a"] = 1;
    ASSERT_FALSE(save_json_file(target, doc));
    // The comparison is on raw bytes: lines end in CR LF, each level is indented by one space and
    // there is no line break after the closing brace.
    EXPECT_EQ(read_all(target), "{\r\n \"a\": 1\r\n}");
    EXPECT_FALSE(std::filesystem::exists(tmp / "estado.json.tmp"));

    // A temporary file left by an earlier failure is overwritten; the target replaced.
    write_all(tmp / "estado.json.tmp", "stale bytes that are longer than the document");
    doc["b"] = JsonValue::array({"é", nullptr});
    // The stale text is 45 bytes and this document is 44. A temporary file opened without
    // truncation would leave one stray byte after the closing brace, and the rename would carry it
    // into the target.
    ASSERT_FALSE(save_json_file(target, doc));
    EXPECT_EQ(read_all(target), "{\r\n \"a\": 1,\r\n \"b\": [\r\n  \"\xC3\xA9\",\r\n  null\r\n ]\r\n}");
    // value_or turns a failed read into a null value, so the test reports a mismatch instead of
    // reading an empty optional. Comparing dumps also checks the member order.
    EXPECT_EQ(load_json_document(target).value_or(JsonValue()).dump(), doc.dump());
}

TEST(SaveJsonFile, FailuresReachTheCallerAndKeepTheTarget) {
    TempDir tmp;
    // No such folder: the temporary file cannot be created.
    auto missing = tmp / "nope" / "estado.json";
    auto err = save_json_file(missing, JsonValue::object());
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind, FileError::Kind::not_found);
    // rfind with position 0 is a starts-with test. The rest of the message holds the temporary
    // folder's path, which changes between runs.
    EXPECT_EQ(errno_error_text(*err, missing.parent_path() / "estado.json.tmp").rfind("[Errno 2] No such file or directory: ", 0), 0u);

    // The temporary name is taken by a folder: the write fails, the old document stays.
    auto target = tmp / "estado.json";
    write_all(target, "old");
    std::filesystem::create_directory(tmp / "estado.json.tmp");
    // The old text survives because the target is not touched until the temporary file has been
    // written. Writing to the target directly would have replaced it with an empty object.
    EXPECT_TRUE(save_json_file(target, JsonValue::object()));
    EXPECT_EQ(read_all(target), "old");

    // The target is a folder: the rename fails after the temporary write.
    auto folder = tmp / "carpeta";
    std::filesystem::create_directory(folder);
    // The file inside shows afterwards that the folder was neither replaced nor emptied by the
    // failed rename.
    write_all(folder / "x", "keep");
    EXPECT_TRUE(save_json_file(folder, JsonValue::object()));
    EXPECT_EQ(read_all(folder / "x"), "keep");
}

TEST(LoadJsonDocument, ReadsLenientlyAndFoldsFailures) {
    TempDir tmp;
    // One input joins three tolerated things: a byte order mark, the NaN literal and trailing
    // white space. NaN is read as null, which is why the compact form shows null.
    write_all(tmp / "a.json", "\xEF\xBB\xBF{\"v\": NaN}\r\n");
    auto v = load_json_document(tmp / "a.json");
    ASSERT_TRUE(v);
    EXPECT_EQ(json_compact(*v), "{\"v\":null}");
    // A missing file, text after the value and bad UTF-8 all come back as the same empty optional,
    // so a caller cannot tell from the result which one happened.
    EXPECT_FALSE(load_json_document(tmp / "missing.json"));
    write_all(tmp / "b.json", "{\"v\": 1} trailing");
    EXPECT_FALSE(load_json_document(tmp / "b.json"));
    // The byte 0xFF cannot occur in UTF-8, so this fails although the quotes are balanced.
    write_all(tmp / "c.json", "\"\xFF\"");
    EXPECT_FALSE(load_json_document(tmp / "c.json"));
}

TEST(ReadTextUniversal, LineEndsBomAndBadBytes) {
    TempDir tmp;
    struct Row { std::string in; std::string out; };
    // In x\r\r\n the first CR is a line end of its own and CR LF is a second, giving two. A
    // sequence that is merely cut short yields one replacement mark: E2 82 before x gives one mark
    // and x survives. F0 80 80 yields three, because 80 may not follow F0 and each byte is then
    // bad by itself.
    const Row rows[] = {
        {"a\r\nb\rc\n", "a\nb\nc\n"},
        {"\xEF\xBB\xBFx\r\r\n", "x\n\n"},
        {"\xEF\xBB\xBF\xEF\xBB\xBFy", "\xEF\xBB\xBFy"},  // only one mark is dropped
        {"\xE2\x82x", "\xEF\xBF\xBDx"},
        {"\xF0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a\xC3", "a\xEF\xBF\xBD"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const auto& r : rows) {
        write_all(tmp / "t.txt", r.in);
        // The output starts as junk so that a reader which appends, or leaves the string alone for
        // an empty file, fails the comparison.
        std::string out = "junk";
        EXPECT_FALSE(read_text_universal(tmp / "t.txt", out));
        EXPECT_EQ(out, r.out) << hex(r.in);
    }
    std::string out = "junk";
    auto err = read_text_universal(tmp / "none.txt", out);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind, FileError::Kind::not_found);
    // A failed read clears the output too, so text from an earlier call cannot be taken for the
    // file's contents.
    EXPECT_EQ(out, "");
}

TEST(CopyTree, CopiesNestedFoldersOverExistingFiles) {
    TempDir tmp;
    auto src = tmp / "hrir";
    std::filesystem::create_directories(src / "sub" / "deeper");
    write_all(src / "info.json", "{\"v\":2}");
    // 70000 bytes is more than 64 KiB, so a copy that works through a buffer of that size or less
    // has to go round more than once.
    write_all(src / "sub" / "a.wav", std::string(70000, 'x'));
    write_all(src / "sub" / "deeper" / "ñ.txt", "eñe");
    auto dst = tmp / "config" / "qvaudio_hrir" / "set";
    std::filesystem::create_directories(dst);
    // The old file is 20 bytes and the new one 7, so an overwrite that did not truncate would
    // leave a tail of the old text.
    write_all(dst / "info.json", "{\"v\":1, \"old\": true}");
    write_all(dst / "extra.txt", "kept");
    ASSERT_FALSE(copy_tree(src, dst));
    EXPECT_EQ(read_all(dst / "info.json"), "{\"v\":2}");
    EXPECT_EQ(read_all(dst / "sub" / "a.wav"), std::string(70000, 'x'));
    EXPECT_EQ(read_all(dst / "sub" / "deeper" / "ñ.txt"), "eñe");
    EXPECT_EQ(read_all(dst / "extra.txt"), "kept");  // nothing is deleted

    // The destination exists after this failed copy, so its presence must not be read as a sign of
    // success; only the returned error tells.
    auto err = copy_tree(tmp / "missing", tmp / "out");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind, FileError::Kind::not_found);
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "out"));  // the target is made first
}

#ifndef _WIN32
TEST(CopyTree, LinksAreCopiedAsWhatTheyPointTo) {
    TempDir tmp;
    auto src = tmp / "src";
    std::filesystem::create_directories(src);
    write_all(tmp / "real.txt", "contents");
    std::filesystem::create_symlink(tmp / "real.txt", src / "link.txt");
    ASSERT_FALSE(copy_tree(src, tmp / "dst"));
    EXPECT_FALSE(std::filesystem::is_symlink(tmp / "dst" / "link.txt"));
    EXPECT_EQ(read_all(tmp / "dst" / "link.txt"), "contents");
    // A link to a folder is not followed as a folder: copying it as a file fails.
    std::filesystem::create_directory_symlink(src, src / "loop");
    // The link points at its own parent. Following it as a folder would go down src/loop/loop and
    // so on, while treating it as a file ends the copy with an error.
    EXPECT_TRUE(copy_tree(src, tmp / "dst2"));
}
#endif

TEST(ErrnoErrorText, ClassificationAndQuoting) {
    const std::string p = "C:\\x\\y.txt";
    // The quoted form of the path above: single quotes around it and each backslash doubled.
    const std::string q = "'C:\\\\x\\\\y.txt'";
    // Five different system codes give the same errno 2 text, so the original code can no longer
    // be seen in the message.
    for (std::uint32_t code : {2u, 3u, 15u, 53u, 67u})
        EXPECT_EQ(errno_error_text(file_error_from_win32(code), p), "[Errno 2] No such file or directory: " + q) << code;
    EXPECT_EQ(errno_error_text(file_error_from_win32(5), p), "[Errno 13] Permission denied: " + q);
    for (std::uint32_t code : {80u, 183u})
        EXPECT_EQ(errno_error_text(file_error_from_win32(code), p), "[Errno 17] File exists: " + q) << code;
    EXPECT_EQ(errno_error_text(file_error_other("x", FileError::Kind::not_found), "a"), "[Errno 2] No such file or directory: 'a'");
    EXPECT_EQ(errno_error_text(file_error_other("x", FileError::Kind::permission_denied), "a"), "[Errno 13] Permission denied: 'a'");
    EXPECT_EQ(errno_error_text(file_error_other("x", FileError::Kind::already_exists), "a"), "[Errno 17] File exists: 'a'");
    // With no kind given there is no bracketed number: the message stands as passed in, followed
    // by the quoted path.
    EXPECT_EQ(errno_error_text(file_error_other("algo falló"), "a"), "algo falló: 'a'");
    EXPECT_EQ(errno_error_text(file_error_from_errno(ENOENT), "a"), "[Errno 2] No such file or directory: 'a'");

    // Any other system code: its message between the code and the path.
    std::string t = errno_error_text(file_error_from_win32(32), p);
    // The system's own wording is not compared, since it can differ between machines. Only the
    // start, the end and the total length are checked.
    EXPECT_EQ(t.rfind("[WinError 32] ", 0), 0u) << t;
    // The 2 counts the colon and the space in front of the quoted path.
    EXPECT_EQ(t.substr(t.size() - q.size() - 2), ": " + q) << t;
    // Being longer than the same text with an empty message proves that something stands between
    // the code and the path.
    EXPECT_GT(t.size(), std::string("[WinError 32] : ").size() + q.size()) << t;

    // Quote choice and escapes of the legacy quoted form.
    EXPECT_EQ(legacy_quote("it's.txt"), "\"it's.txt\"");
    // Single quotes are the default. A text with only a single quote in it switches to double
    // quotes, as in the check above; one with both kinds stays in single quotes and escapes the
    // inner single quote.
    EXPECT_EQ(legacy_quote("it's \"x\""), "'it\\'s \"x\"'");
    EXPECT_EQ(legacy_quote("a\tb\nc\rd"), "'a\\tb\\nc\\rd'");
    EXPECT_EQ(legacy_quote("é"), "'é'");
    // A path byte that is not UTF-8 becomes a replacement mark, so the message itself remains
    // valid UTF-8.
    EXPECT_EQ(errno_error_text(file_error_other("e"), std::string_view("\xFF")), "e: '\xEF\xBF\xBD'");
}

namespace {

// Runs `body` with TZ set to `tz` (native only: the C library reads TZ).
template <class F>
void with_tz(const char* tz, F body) {
    const char* old = std::getenv("TZ");
    // The value is copied before TZ is changed, because the pointer from getenv may no longer be
    // valid afterwards.
    std::string saved = old ? old : "";
    set_env("TZ", tz);
    // tzset makes the C library read TZ again. TZ belongs to the whole process, so no other thread
    // may be converting times while the body runs.
    tzset();
    body();
    // An unset TZ is handed back as null and not as an empty string, because the two can mean
    // different zones. The second tzset then applies the restored value.
    set_env("TZ", old ? saved.c_str() : nullptr);
    tzset();
}

}  // namespace

TEST(FormatLocalTime, PatternsAndOutOfRangeTimes) {
    // 10**12 seconds is past what the Windows conversion takes: UTC calendar.
    EXPECT_EQ(format_local_time(1e12, "%Y-%m-%d %H:%M:%S"), "33658-09-27 01:46:40");
    // The year is written with as many digits as it needs; it is not cut to four.
    EXPECT_EQ(format_local_time(1e15, "%Y/%m/%d"), "31690708/07/05");
    // 1e300 does not fit any 64-bit integer, so a plain conversion would be undefined. Only the
    // width of the seconds field is asked for, not its value.
    EXPECT_EQ(format_local_time(1e300, "%S").size(), 2u);
    // Negative and NaN count as the epoch; other percent forms stay.
    std::string epoch = format_local_time(0, "%Y %H:%M:%S %% %j %y");
    EXPECT_EQ(format_local_time(-5, "%Y %H:%M:%S %% %j %y"), epoch);
    EXPECT_EQ(format_local_time(std::nan(""), "%Y %H:%M:%S %% %j %y"), epoch);
    // 22 is 4 for the year, 8 for the time, 2 each for the three percent forms left as they are,
    // and 4 spaces. The doubled percent sign is not folded into one.
    ASSERT_EQ(epoch.size(), 22u) << epoch;
    // Second 0 falls in 1969 in zones west of UTC and in 1970 elsewhere.
    EXPECT_TRUE(epoch.rfind("1969 ", 0) == 0 || epoch.rfind("1970 ", 0) == 0) << epoch;
    // Offset 10 is the colon before the seconds. The hour and minute in front of it depend on the
    // machine's zone and are not compared.
    EXPECT_EQ(epoch.substr(10), ":00 %% %j %y") << epoch;
    // Minutes and seconds of a time agree with UTC in whole-hour zones.
    EXPECT_EQ(format_local_time(1765962303.999, "%M%S"), "0503");
}

#ifndef _WIN32
TEST(FormatLocalTime, FollowsTheMachineZone) {
    // 2025-12-17 08:05:03 UTC.
    with_tz("UTC0", [] {
        // The half second is cut off, not rounded up to 04.
        EXPECT_EQ(format_local_time(1765958703.5, "_%H%M%S"), "_080503");
        EXPECT_EQ(format_local_time(1765958703.5, "%Y-%m-%d %H:%M:%S %Y"), "2025-12-17 08:05:03 2025");
    });
    // In this notation the sign is reversed: CET-1 is one hour ahead of UTC. Summer time runs from
    // the last Sunday in March to the last Sunday in October.
    with_tz("CET-1CEST,M3.5.0,M10.5.0/3", [] {
        EXPECT_EQ(format_local_time(1765958703.5, "_%H%M%S"), "_090503");
        EXPECT_EQ(format_local_time(1751357103.0, "%m-%d %H:%M"), "07-01 10:05");  // summer time
        // Minus one is raised to the epoch before the zone is applied, hence 01:00:00 and not
        // 00:59:59.
        EXPECT_EQ(format_local_time(-1, "%Y-%m-%d %H:%M:%S"), "1970-01-01 01:00:00");
    });
}
#endif

TEST(Log, LinesAreWholeUnderConcurrency) {
    TempDir tmp;
    auto root = tmp / "raíz";  // the data folder is made on first use
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run. The root is
        // captured by reference, which holds because the threads are joined before it goes out of
        // scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) log_line_at(root, "hilo " + std::to_string(t) + " línea " + std::to_string(i) + std::string(100, 'x'));
        });
    }
    for (auto& th : threads) th.join();
    std::string log = read_all(log_path(root));
    ASSERT_EQ(log_path(root), root / "data" / "qvaudio.log");
    std::size_t lines = 0, start = 0;
    while (start < log.size()) {
        std::size_t nl = log.find('\n', start);
        // This has to stop the test: with npos, nl + 1 would wrap round to 0 and the loop would
        // start over without end.
        ASSERT_NE(nl, std::string::npos);
        std::string line = log.substr(start, nl - start);
        EXPECT_EQ(line.rfind("hilo ", 0), 0u) << line;
        // The words before the tail contain no x, so the first x must sit exactly 100 characters
        // from the end. Two lines mixed together would move it.
        EXPECT_EQ(line.find("x"), line.size() - 100) << line;
        ++lines;
        start = nl + 1;
    }
    EXPECT_EQ(lines, 1600u);
    // A root that cannot hold a data folder loses the line silently.
    write_all(tmp / "file", "x");
    // The root is a plain file here, so no data folder can be made below it. The call has to
    // return without throwing.
    log_line_at(tmp / "file", "lost");
}

TEST(Log, TrimKeepsTheLastQuarterMegabyte) {
    TempDir tmp;
    auto root = tmp.path();
    std::filesystem::create_directories(root / "data");
    std::string big;
    for (std::size_t i = 0; big.size() < 524289; ++i) big += "línea " + std::to_string(i) + "\n";
    // The loop stops at the first size of at least 524289, one more than the limit, so this always
    // shortens the text to exactly 524288 bytes and never pads it.
    big.resize(524288);
    write_all(log_path(root), big);
    trim_log(root);
    EXPECT_EQ(read_all(log_path(root)), big);  // exactly 512 KiB stays
    // One byte over the limit is enough to start the trim.
    big += "Z";
    write_all(log_path(root), big);
    trim_log(root);
    std::string trimmed = read_all(log_path(root));
    // 29 is the length of the notice including its line break. The 262144 bytes after it are
    // counted from the end of the log and not from a line start, so the first kept line may be
    // partial.
    EXPECT_EQ(trimmed.size(), 29u + 262144u);
    EXPECT_EQ(trimmed, "[... registro recortado ...]\n" + big.substr(big.size() - 262144));
    trim_log(tmp / "nothing");  // no log: nothing happens
    EXPECT_FALSE(std::filesystem::exists(tmp / "nothing"));
}

TEST(AppRoot, EnvironmentOrProgramFolder) {
    TempDir tmp;
    // An empty variable counts the same as an unset one.
    set_env("QVAUDIO_ROOT", "");
    EXPECT_EQ(compute_app_root(), program_folder());
    set_env("QVAUDIO_ROOT", nullptr);
    EXPECT_EQ(compute_app_root(), program_folder());
    std::string root = path_utf8(tmp / "no existe" / "ñ");
    set_env("QVAUDIO_ROOT", root.c_str());
    EXPECT_EQ(compute_app_root(), utf8_path(root));  // unchanged, not checked
    // Logging creates the folders that were missing on the way, the root itself included.
    log_line_at(compute_app_root(), "hola");
    EXPECT_EQ(read_all(tmp / "no existe" / "ñ" / "data" / "qvaudio.log"), "hola\n");
    // The variable outlives this test within the process, so it is removed for the tests that run
    // after it.
    set_env("QVAUDIO_ROOT", nullptr);
}

TEST(AppConfig, DefaultsAndOverrides) {
    TempDir tmp;
    struct Row { const char* file; std::uint16_t port; bool tray; const char* compact; };
    // The compact column shows the stored document, the other two what the accessors make of it. A
    // port of 0, 65536, "9000" or 8000.0 stays in the document as given, but the accessor answers
    // 8775; 65535 is the last one accepted. Defaults come first in the order, then the file's
    // other keys, without those that start with an underscore. Broken text, an array, a byte order
    // mark or NaN gives the plain defaults.
    const Row rows[] = {
        {nullptr, 8775, true, R"({"port":8775,"tray":true,"party_url":""})"},
        {R"({"_port": 9000, "port": 9000, "tray": false})", 9000, false, R"({"port":9000,"tray":false,"party_url":""})"},
        {R"({"port": "9000"})", 8775, true, R"({"port":"9000","tray":true,"party_url":""})"},
        {R"({"port": 8000.0})", 8775, true, R"({"port":8000.0,"tray":true,"party_url":""})"},
        {R"({"port": 0, "tray": 0})", 8775, true, R"({"port":0,"tray":0,"party_url":""})"},
        {R"({"port": 65535, "tray": null})", 65535, true, R"({"port":65535,"tray":null,"party_url":""})"},
        {R"({"port": 65536})", 8775, true, R"({"port":65536,"tray":true,"party_url":""})"},
        {R"({"port": -1, "tray": "false"})", 8775, true, R"({"port":-1,"tray":"false","party_url":""})"},
        {R"({"zz": 1, "party_url": "https://p", "": 2, "_c": "nota"})", 8775, true,
         R"({"port":8775,"tray":true,"party_url":"https://p","zz":1,"":2})"},
        {"[1, 2]", 8775, true, R"({"port":8775,"tray":true,"party_url":""})"},
        {"{\"port\": 9000", 8775, true, R"({"port":8775,"tray":true,"party_url":""})"},
        {"{\"port\": 9000} x", 8775, true, R"({"port":8775,"tray":true,"party_url":""})"},
        {"\xEF\xBB\xBF{\"port\": 9000}", 8775, true, R"({"port":8775,"tray":true,"party_url":""})"},
        {"{\"tray\": NaN}", 8775, true, R"({"port":8775,"tray":true,"party_url":""})"},
    };
    for (const auto& r : rows) {
        // Each row starts without a file, so the row that has none still sees the defaults if the
        // table is reordered.
        std::filesystem::remove(tmp / "config.json");
        if (r.file) write_all(tmp / "config.json", r.file);
        AppConfig c = load_app_config(tmp.path());
        EXPECT_EQ(json_compact(c), r.compact) << (r.file ? r.file : "(no file)");
        EXPECT_EQ(app_config_port(c), r.port) << (r.file ? r.file : "(no file)");
        EXPECT_EQ(app_config_tray(c), r.tray) << (r.file ? r.file : "(no file)");
    }
    write_all(tmp / "config.json", R"({"party_url": "https://fiesta"})");
    EXPECT_EQ(app_config_party_url(load_app_config(tmp.path())), "https://fiesta");
    EXPECT_EQ(app_config_party_url(JsonValue::object()), "");
}
