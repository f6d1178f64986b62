// The PDF export with stand-in browsers: arguments, replies, the Downloads
// rule, the blocked old file, and the cleanup of the browser profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "json_file.h"  // format_local_time
#include "manual_pdf.h"
#include "manual_test_util.h"
#include "sys.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace qva {
namespace {

using manualtest::TempRoot;

std::string arg_value(const std::vector<std::string>& args, std::string_view prefix) {
    for (const auto& a : args)
        if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
    return "";
}

// Needed to build a planted folder name that contains this process's id.
int own_pid() {
#ifdef _WIN32
    return _getpid();
#else
    return ::getpid();
#endif
}

// The content does not matter, only the length. The temporary stream closes at the end of the
// statement, so the size on disk is final when the function returns.
void write_bytes(const fs::path& p, std::size_t n) { std::ofstream(p, std::ios::binary) << std::string(n, '%'); }

// Each test gets a new fixture object, so its folders and notes start fresh. Most tests change
// size_, exit_code_ or single seams before they export.
class PdfExport : public ::testing::Test {
protected:
    // The lambdas capture this and read the members when called, so a value a test sets later
    // still takes effect.
    PdfExport() : root_("pdf") {
        fs::create_directories(downloads());
        fs::create_directories(temp());
        write_bytes(browser(), 10);
        // The first candidate does not exist, so the export has to move on to the second. That one
        // is a 10-byte file that is never started.
        seams_.browser_candidates = [this] { return std::vector<fs::path>{root_.path() / "missing.exe", browser()}; };
        seams_.target_folder = [this] { return downloads(); };
        seams_.temp_folder = [this] { return temp(); };
        seams_.profile_record = root_.path() / "data" / "perfil_pdf.json";
        // A fixed time keeps the time-stamped names predictable. Its quarter second is the 250 at
        // the end of the planted name 1765000000250.
        seams_.now = [] { return 1765000000.25; };
        seams_.reveal = [this](const fs::path& p) { revealed_.push_back(p); };
        // A browser that prints `size` bytes, or nothing for a negative size.
        seams_.run = [this](const fs::path& program, const std::vector<std::string>& args) {
            program_ = program;
            args_ = args;
            profile_ = arg_value(args, "--user-data-dir=");
            // This has to be checked during the run, because the folder is gone afterwards.
            // symlink_status does not follow links, so a link to a folder does not pass as a
            // folder.
            profile_existed_ = fs::is_directory(fs::symlink_status(profile_)) && fs::is_empty(profile_);
            // Read now for the same reason: the record exists only while the browser runs.
            record_during_run_ = qvtest::read_all(seams_.profile_record);
            if (size_ >= 0) write_bytes(arg_value(args, "--print-to-pdf="), static_cast<std::size_t>(size_));
            return BrowserRun{exit_code_, output_};
        };
    }
    fs::path downloads() const { return root_.path() / "Descargas"; }
    fs::path temp() const { return root_.path() / "tmp"; }
    fs::path browser() const { return root_.path() / "browser.exe"; }
    // Nothing of the browser's profile is left in the temporary folder.
    bool temp_is_empty() const { return fs::is_empty(temp()); }

    TempRoot root_;
    PdfExportSeams seams_;
    fs::path program_;
    std::vector<std::string> args_;
    fs::path profile_;
    bool profile_existed_ = false;
    std::string record_during_run_;
    std::vector<fs::path> revealed_;
    // 2000 bytes is the smallest size accepted as a PDF; the table of outcomes shows 1999 refused.
    long size_ = 2000;
    std::int32_t exit_code_ = 0;
    std::string output_;
};

TEST_F(PdfExport, PrintsThePageWithTheBrowserArguments) {
    JsonValue reply = export_manual_pdf(seams_, 8775, "en");
    fs::path target = downloads() / "QVAudio_Manual_v2.0.83_EN.pdf";
    EXPECT_EQ(json_compact(reply), json_compact(JsonValue::object(
                                       {{"ok", true},
                                        {"path", path_utf8(target)},
                                        {"msg", "Manual saved to Downloads: QVAudio_Manual_v2.0.83_EN.pdf"}})));
    EXPECT_EQ(program_, browser());
    // The order of the arguments is compared too. The profile name is new for each export, so the
    // expected list takes it from the run itself, and the checks below test that name separately.
    EXPECT_EQ(args_, (std::vector<std::string>{"--headless=new", "--disable-gpu", "--no-first-run",
                                               "--no-default-browser-check", "--user-data-dir=" + path_utf8(profile_),
                                               "--no-pdf-header-footer", "--print-to-pdf-no-header",
                                               "--run-all-compositor-stages-before-draw", "--virtual-time-budget=4000",
                                               "--print-to-pdf=" + path_utf8(target),
                                               "http://127.0.0.1:8775/manual?lang=en"}));
    // A fresh empty folder of the export's own, named in the record while
    // the browser runs; both gone after.
    EXPECT_TRUE(profile_existed_);
    EXPECT_EQ(profile_.parent_path(), temp());
    // The prefix matters beyond this test: the clean-up at start-up refuses folders without it.
    EXPECT_EQ(path_utf8(profile_.filename()).rfind("qva_pdf_", 0), 0u);
    EXPECT_EQ(record_during_run_, json_compact(JsonValue::object({{"carpeta", path_utf8(profile_)}})));
    EXPECT_TRUE(temp_is_empty());
    EXPECT_FALSE(fs::exists(seams_.profile_record));
    // Comparing the whole list also shows that the file was revealed exactly once.
    EXPECT_EQ(revealed_, std::vector<fs::path>{target});
}

TEST_F(PdfExport, RepliesOfEachOutcome) {
    // The reply text has three forms. One that starts with a star is a fragment to be found, one
    // with "path":"*" leaves the path open, and any other must match exactly.
    struct Case {
        const char* name;
        // A JSON value rather than text, so that null and the number 7 can be passed as the
        // language.
        JsonValue lang;
        long size;
        std::int32_t exit_code;
        const char* output;
        const char* reply;
    } cases[] = {
        {"spanish by default", JsonValue(), 2000, 0, "",
         R"({"ok":true,"path":"*","msg":"Manual guardado en Descargas: QVAudio_Manual_v2.0.83_ES.pdf"})"},
        {"unknown language", "fr", 2500, 0, "", "*Manual guardado en Descargas: QVAudio_Manual_v2.0.83_ES.pdf*"},
        {"not text", 7, 2500, 0, "", "*QVAudio_Manual_v2.0.83_ES.pdf*"},
        {"1999 bytes", "en", 1999, 0, "", R"({"ok":false,"fallback":true,"msg":"Edge couldn't create the PDF."})"},
        {"no file, exit 0", "es", -1, 0, "", R"({"ok":false,"fallback":true,"msg":"Edge no pudo crear el PDF."})"},
        {"time limit, silent", "en", -1, -1, " \r\n",
         R"j({"ok":false,"fallback":true,"msg":"No se pudo crear el PDF: tiempo agotado (90 s)"})j"},
        {"start failure text", "en", -1, -1, "  El sistema no puede encontrar el archivo (os error 2)\n",
         R"j({"ok":false,"fallback":true,"msg":"No se pudo crear el PDF: El sistema no puede encontrar el archivo (os error 2)"})j"},
        {"ended late but the file is there", "en", 3000, -1, "", "*Manual saved to Downloads*"},
    };
    for (const auto& c : cases) {
        // The folder is emptied for each case, so a PDF from the case before cannot pass for the
        // new one.
        fs::remove_all(downloads());
        fs::create_directories(downloads());
        size_ = c.size;
        exit_code_ = c.exit_code;
        output_ = c.output;
        // The file decides first: 3000 bytes succeed even with exit code -1. Without a usable
        // file, exit code 0 gives the fixed Edge message. With -1 the trimmed output is quoted,
        // and if nothing is left of it, as with " \r\n", the time limit is reported.
        std::string got = json_compact(export_manual_pdf(seams_, 8775, c.lang));
        std::string want = c.reply;
        if (want.front() == '*') {
            // Taking 2 from the size drops both stars.
            EXPECT_NE(got.find(want.substr(1, want.size() - 2)), std::string::npos) << c.name << ": " << got;
        } else if (want.find("\"path\":\"*\"") != std::string::npos) {
            // The first 19 characters are {"ok":true,"path":" and the path after them depends on
            // the temporary folder. The next check resumes at "msg".
            EXPECT_EQ(got.substr(0, 19), want.substr(0, 19)) << c.name;
            EXPECT_NE(got.find(want.substr(want.find("\"msg\""))), std::string::npos) << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, want) << c.name;
        }
        // The profile folder has to go after failures as well as after successes.
        EXPECT_TRUE(temp_is_empty()) << c.name;
    }
}

TEST_F(PdfExport, NoBrowserAnswersAtOnce) {
    seams_.browser_candidates = [this] { return std::vector<fs::path>{root_.path() / "a.exe", root_.path() / "b.exe"}; };
    bool ran = false;
    // Replaces the run so that a start of any kind is noticed, even one that would have failed.
    seams_.run = [&ran](const fs::path&, const std::vector<std::string>&) {
        ran = true;
        return BrowserRun{};
    };
    EXPECT_EQ(json_compact(export_manual_pdf(seams_, 8775, "en")),
              R"({"ok":false,"fallback":true,"msg":"Microsoft Edge wasn't found to create the PDF."})");
    // An empty language gives the Spanish message, like a missing one.
    EXPECT_EQ(json_compact(export_manual_pdf(seams_, 8775, "")),
              R"({"ok":false,"fallback":true,"msg":"No se encontró Microsoft Edge para crear el PDF."})");
    EXPECT_FALSE(ran);
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(PdfExport, OldFileIsReplacedOrSidesteppedWhenBlocked) {
    fs::path target = downloads() / "QVAudio_Manual_v2.0.83_ES.pdf";
    // The old file has 5 bytes, so a size of 2000 afterwards proves that it was replaced.
    write_bytes(target, 5);
    EXPECT_EQ(export_manual_pdf(seams_, 8775, "es")["ok"], true);
    EXPECT_EQ(fs::file_size(target), 2000u);
    // An entry that cannot be deleted (here a folder with a file in it, which
    // the export must never empty): the new file takes a time-stamped name.
    fs::remove(target);
    fs::create_directories(target);
    write_bytes(target / "keep.txt", 3);
    JsonValue reply = export_manual_pdf(seams_, 8775, "es");
    // Formats the fixture's fixed time with the same helper in local time, so the expected name
    // holds in every time zone.
    std::string stamped = "QVAudio_Manual_v2.0.83_ES" + format_local_time(1765000000.25, "_%H%M%S") + ".pdf";
    EXPECT_EQ(reply["msg"], "Manual guardado en Descargas: " + stamped);
    EXPECT_EQ(fs::file_size(downloads() / stamped), 2000u);
    EXPECT_TRUE(fs::exists(target / "keep.txt"));
}

// Folders and links planted under the names the export used to take (the
// process id and the time) are never handed to the browser, nor deleted;
// what the browser leaves in its own folder goes, links as links.
TEST_F(PdfExport, PlantedNamesAreNeitherUsedNorDeleted) {
    // This folder can be reached from the temporary folder only through links. If precious.txt
    // disappears, a deletion has followed one.
    fs::path outside = root_.path() / "outside";
    fs::create_directories(outside / "deep");
    write_bytes(outside / "deep" / "precious.txt", 7);
    // Among them the name that this process's id and the export's time
    // would give.
    std::vector<fs::path> planted = {temp() / ("qva_pdf_" + std::to_string(own_pid()) + "_1765000000250")};
    for (int ms = 0; ms < 5; ++ms) planted.push_back(temp() / ("qva_pdf_" + std::to_string(ms)));
    for (const fs::path& name : planted) {
        fs::create_directories(name);
        write_bytes(name / "theirs.txt", 1);
        std::error_code ec;
        // Adding with += appends to the name without a separator, which gives a link beside the
        // planted folder. The error code keeps systems that refuse links from throwing.
        fs::create_directory_symlink(outside, fs::path(name) += "_enlace", ec);
    }
    bool linked = true;
    // This browser leaves nested folders, a file, a link to a folder and a link to a file in its
    // profile, so the removal has to deal with each kind.
    seams_.run = [&](const fs::path&, const std::vector<std::string>& args) {
        profile_ = arg_value(args, "--user-data-dir=");
        profile_existed_ = fs::is_directory(fs::symlink_status(profile_)) && fs::is_empty(profile_);
        fs::create_directories(profile_ / "Default" / "Cache");
        write_bytes(profile_ / "Default" / "Cache" / "data_0", 100);
        std::error_code ec;
        fs::create_directory_symlink(outside, profile_ / "Default" / "linked", ec);
        fs::create_symlink(outside / "deep" / "precious.txt", profile_ / "file_link", ec);
        linked = !ec;
        write_bytes(arg_value(args, "--print-to-pdf="), 2000);
        return BrowserRun{0, ""};
    };
    // Repeated because each export needs a new name while the planted ones are still there.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(export_manual_pdf(seams_, 8775, "es")["ok"], true);
        EXPECT_TRUE(profile_existed_);
        EXPECT_EQ(std::count(planted.begin(), planted.end(), profile_), 0);
        // symlink_status also sees a link whose target is missing, so a leftover of that kind
        // would be noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(profile_)));
    }
    // One byte in each planted folder shows that it was neither emptied nor overwritten.
    for (const fs::path& p : planted) EXPECT_EQ(fs::file_size(p / "theirs.txt"), 1u) << p;
    EXPECT_EQ(fs::file_size(outside / "deep" / "precious.txt"), 7u);
    if (!linked) std::printf("note: this system makes no symbolic links; only the plain folders were checked\n");
}

// A second request while an export runs is told so at once and leaves nothing.
TEST_F(PdfExport, OneExportAtATime) {
    // Guards running, release and runs, which the test and the export thread share.
    std::mutex mu;
    std::condition_variable cv;
    bool running = false, release = false;
    int runs = 0;
    // The first browser run is held until the test lets it go.
    seams_.run = [&](const fs::path&, const std::vector<std::string>& args) {
        {
            std::unique_lock lock(mu);
            // Later runs pass straight through, so the export at the end of the test does not
            // block.
            if (runs++ == 0) {
                running = true;
                cv.notify_all();
                // Waiting gives up the mutex, which lets the test see running and set release. The
                // predicate covers wake-ups without cause.
                cv.wait(lock, [&] { return release; });
            }
        }
        write_bytes(arg_value(args, "--print-to-pdf="), 2000);
        return BrowserRun{0, ""};
    };
    // Written by the thread and read only after join, so it needs no lock.
    JsonValue first;
    std::thread t([&] { first = export_manual_pdf(seams_, 8775, "es"); });
    {
        std::unique_lock lock(mu);
        // The second request must not come before the first export is inside its browser run, or
        // it could be the one that gets to run.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return running; }));
    }
    // Here fallback is false, unlike in the failures above: an export is already on its way.
    EXPECT_EQ(json_compact(export_manual_pdf(seams_, 8775, "es")),
              R"({"ok":false,"fallback":false,"msg":"Ya se está creando un PDF del manual. Espera a que termine."})");
    EXPECT_EQ(export_manual_pdf(seams_, 8775, "en")["msg"],
              "A PDF of the manual is already being made. Wait for it to finish.");
    {
        // The flag changes under the mutex, so the waiting run cannot miss it between its check
        // and its sleep.
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    t.join();
    EXPECT_EQ(first["ok"], true) << first.dump();
    EXPECT_TRUE(temp_is_empty());
    // Shows that the mark of a running export is cleared once that export ends.
    EXPECT_EQ(export_manual_pdf(seams_, 8775, "es")["ok"], true);
}

// At start-up only the folder that the record names goes, and only when it
// is a folder of the export's own name directly in the temporary folder.
TEST_F(PdfExport, StaleProfileNamedByTheRecordIsRemovedAtTheNextStart) {
    const fs::path outside = root_.path() / "outside";
    fs::create_directories(outside);
    // Each folder differs from the accepted one in a single respect: its name, an empty rest after
    // the prefix, or its place.
    struct Case {
        const char* name;
        fs::path folder;
        bool removed;
    } cases[] = {
        {"left by an ended export", temp() / "qva_pdf_k3j5", true},
        {"another name in the temporary folder", temp() / "mine", false},
        {"the prefix alone", temp() / "qva_pdf_", false},
        {"outside the temporary folder", outside / "qva_pdf_x", false},
        {"below a folder of the temporary folder", temp() / "sub" / "qva_pdf_y", false},
    };
    for (const auto& c : cases) {
        fs::create_directories(c.folder / "Default");
        // A file inside means that removal has to work on a folder that is not empty.
        write_bytes(c.folder / "Default" / "data", 5);
        fs::create_directories(seams_.profile_record.parent_path());
        // Writes the record as an export that never reached its clean-up would leave it.
        qvtest::write_all(seams_.profile_record, json_compact(JsonValue::object({{"carpeta", path_utf8(c.folder)}})));
        remove_stale_pdf_profile(seams_);
        EXPECT_EQ(!fs::exists(c.folder), c.removed) << c.name;
        // The record goes even when its folder is refused, so the same entry is not tried again at
        // every start.
        EXPECT_FALSE(fs::exists(seams_.profile_record)) << c.name;
        // Clears the folders that were rightly kept.
        fs::remove_all(c.folder);
    }
    // A link under the export's name goes nowhere near its target.
    std::error_code ec;
    fs::create_directory_symlink(outside, temp() / "qva_pdf_link", ec);
    if (!ec) {
        write_bytes(outside / "keep", 3);
        qvtest::write_all(seams_.profile_record,
                          json_compact(JsonValue::object({{"carpeta", path_utf8(temp() / "qva_pdf_link")}})));
        remove_stale_pdf_profile(seams_);
        // Only the target's file is checked here, not what becomes of the link itself.
        EXPECT_EQ(fs::file_size(outside / "keep"), 3u);
    } else {
        std::printf("note: this system makes no symbolic links; the case of a link was not run\n");
    }
    // The temporary folder as Windows gives it, with a trailing separator.
    const fs::path left = temp() / "qva_pdf_w7x2";
    fs::create_directories(left / "Default");
    qvtest::write_all(seams_.profile_record, json_compact(JsonValue::object({{"carpeta", path_utf8(left)}})));
    PdfExportSeams slash = seams_;
    // As paths, tmp and tmp/ compare unequal, so comparing the profile's parent with this folder
    // as given would refuse a folder that belongs to the export.
    slash.temp_folder = [this] { return fs::path(temp().native() + fs::path::preferred_separator); };
    remove_stale_pdf_profile(slash);
    EXPECT_FALSE(fs::exists(left));
    // No record, or one that is not ours to read: nothing happens.
    remove_stale_pdf_profile(seams_);
    // Valid JSON, but a list and not an object, so it names no folder. The record is still
    // removed.
    qvtest::write_all(seams_.profile_record, "[1]");
    remove_stale_pdf_profile(seams_);
    EXPECT_FALSE(fs::exists(seams_.profile_record));
}

// The order is the known folder, then Downloads under home, then home itself, where the first two
// must exist. Folders are created between the checks so that each step adds one possibility.
TEST(PdfDownloads, FolderRule) {
    TempRoot root("downloads");
    fs::path home = root.path() / "home", known = root.path() / "known";
    fs::create_directories(home);
    EXPECT_EQ(choose_download_folder(known, home), home);
    // With neither folder given the result is an empty path.
    EXPECT_EQ(choose_download_folder(std::nullopt, std::nullopt), fs::path());
    fs::create_directories(home / "Downloads");
    EXPECT_EQ(choose_download_folder(known, home), home / "Downloads");
    fs::create_directories(known);
    EXPECT_EQ(choose_download_folder(known, home), known);
    // Home is the last resort and is returned even though nobody was never created.
    EXPECT_EQ(choose_download_folder(std::nullopt, root.path() / "nobody"), root.path() / "nobody");
}

TEST(PdfExportSystem, SystemRunnerReportsAMissingBrowserAsAFailure) {
    TempRoot root("runner");
    // This uses the real runner. A program that cannot be started has to come back as a result,
    // not as an exception.
    BrowserRun r = system_pdf_seams(root.path() / "data").run(root.path() / "no-browser-here", {"--headless"});
    EXPECT_NE(r.exit_code, 0);
    // The text matters because the export quotes it in its message; empty output would be reported
    // as a time limit.
    EXPECT_FALSE(r.output.empty());
}

}  // namespace
}  // namespace qva
