// The PDF export with stand-in browsers: arguments, replies, the Downloads
// rule, the blocked old file, and the cleanup of the browser profile.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "json_file.h"  // format_local_time
#include "manual_pdf.h"
#include "manual_test_util.h"
#include "sys.h"

namespace fs = std::filesystem;

namespace qva {
namespace {

using manualtest::TempRoot;

std::string arg_value(const std::vector<std::string>& args, std::string_view prefix) {
    for (const auto& a : args)
        if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
    return "";
}

void write_bytes(const fs::path& p, std::size_t n) { std::ofstream(p, std::ios::binary) << std::string(n, '%'); }

class PdfExport : public ::testing::Test {
protected:
    PdfExport() : root_("pdf") {
        fs::create_directories(downloads());
        fs::create_directories(temp());
        write_bytes(browser(), 10);
        seams_.browser_candidates = [this] { return std::vector<fs::path>{root_.path() / "missing.exe", browser()}; };
        seams_.target_folder = [this] { return downloads(); };
        seams_.temp_folder = [this] { return temp(); };
        seams_.now = [] { return 1765000000.25; };
        seams_.process_id = [] { return 4242u; };
        seams_.reveal = [this](const fs::path& p) { revealed_.push_back(p); };
        // A browser that prints `size` bytes, or nothing for a negative size.
        seams_.run = [this](const fs::path& program, const std::vector<std::string>& args) {
            program_ = program;
            args_ = args;
            profile_existed_ = fs::is_directory(arg_value(args, "--user-data-dir="));
            if (size_ >= 0) write_bytes(arg_value(args, "--print-to-pdf="), static_cast<std::size_t>(size_));
            return BrowserRun{exit_code_, output_};
        };
    }
    fs::path downloads() const { return root_.path() / "Descargas"; }
    fs::path temp() const { return root_.path() / "tmp"; }
    fs::path browser() const { return root_.path() / "browser.exe"; }
    fs::path profile() const { return temp() / "qva_pdf_4242_1765000000250"; }

    TempRoot root_;
    PdfExportSeams seams_;
    fs::path program_;
    std::vector<std::string> args_;
    bool profile_existed_ = false;
    std::vector<fs::path> revealed_;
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
    EXPECT_EQ(args_, (std::vector<std::string>{"--headless=new", "--disable-gpu", "--no-first-run",
                                               "--no-default-browser-check", "--user-data-dir=" + path_utf8(profile()),
                                               "--no-pdf-header-footer", "--print-to-pdf-no-header",
                                               "--run-all-compositor-stages-before-draw", "--virtual-time-budget=4000",
                                               "--print-to-pdf=" + path_utf8(target),
                                               "http://127.0.0.1:8775/manual?lang=en"}));
    EXPECT_TRUE(profile_existed_);
    EXPECT_FALSE(fs::exists(profile()));
    EXPECT_EQ(revealed_, std::vector<fs::path>{target});
}

TEST_F(PdfExport, RepliesOfEachOutcome) {
    struct Case {
        const char* name;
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
        fs::remove_all(downloads());
        fs::create_directories(downloads());
        size_ = c.size;
        exit_code_ = c.exit_code;
        output_ = c.output;
        std::string got = json_compact(export_manual_pdf(seams_, 8775, c.lang));
        std::string want = c.reply;
        if (want.front() == '*') {
            EXPECT_NE(got.find(want.substr(1, want.size() - 2)), std::string::npos) << c.name << ": " << got;
        } else if (want.find("\"path\":\"*\"") != std::string::npos) {
            EXPECT_EQ(got.substr(0, 19), want.substr(0, 19)) << c.name;
            EXPECT_NE(got.find(want.substr(want.find("\"msg\""))), std::string::npos) << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, want) << c.name;
        }
        EXPECT_FALSE(fs::exists(profile())) << c.name;
    }
}

TEST_F(PdfExport, NoBrowserAnswersAtOnce) {
    seams_.browser_candidates = [this] { return std::vector<fs::path>{root_.path() / "a.exe", root_.path() / "b.exe"}; };
    bool ran = false;
    seams_.run = [&ran](const fs::path&, const std::vector<std::string>&) {
        ran = true;
        return BrowserRun{};
    };
    EXPECT_EQ(json_compact(export_manual_pdf(seams_, 8775, "en")),
              R"({"ok":false,"fallback":true,"msg":"Microsoft Edge wasn't found to create the PDF."})");
    EXPECT_EQ(json_compact(export_manual_pdf(seams_, 8775, "")),
              R"({"ok":false,"fallback":true,"msg":"No se encontró Microsoft Edge para crear el PDF."})");
    EXPECT_FALSE(ran);
    EXPECT_FALSE(fs::exists(profile()));
}

TEST_F(PdfExport, OldFileIsReplacedOrSidesteppedWhenBlocked) {
    fs::path target = downloads() / "QVAudio_Manual_v2.0.83_ES.pdf";
    write_bytes(target, 5);
    EXPECT_EQ(export_manual_pdf(seams_, 8775, "es")["ok"], true);
    EXPECT_EQ(fs::file_size(target), 2000u);
    // An entry that cannot be deleted (here a folder with a file in it, which
    // the export must never empty): the new file takes a time-stamped name.
    fs::remove(target);
    fs::create_directories(target);
    write_bytes(target / "keep.txt", 3);
    JsonValue reply = export_manual_pdf(seams_, 8775, "es");
    std::string stamped = "QVAudio_Manual_v2.0.83_ES" + format_local_time(1765000000.25, "_%H%M%S") + ".pdf";
    EXPECT_EQ(reply["msg"], "Manual guardado en Descargas: " + stamped);
    EXPECT_EQ(fs::file_size(downloads() / stamped), 2000u);
    EXPECT_TRUE(fs::exists(target / "keep.txt"));
}

// The profile folder is deleted with what the browser left in it, but a link
// inside is removed as a link, and a folder the export did not make stays.
TEST_F(PdfExport, ProfileCleanupNeverLeavesItsFolder) {
    fs::path outside = root_.path() / "outside";
    fs::create_directories(outside / "deep");
    write_bytes(outside / "deep" / "precious.txt", 7);
    bool linked = true;
    seams_.run = [&](const fs::path&, const std::vector<std::string>& args) {
        fs::path prof = arg_value(args, "--user-data-dir=");
        fs::create_directories(prof / "Default" / "Cache");
        write_bytes(prof / "Default" / "Cache" / "data_0", 100);
        write_bytes(prof / "Local State", 10);
        std::error_code ec;
        fs::create_directory_symlink(outside, prof / "Default" / "linked", ec);
        fs::create_symlink(outside / "deep" / "precious.txt", prof / "file_link", ec);
        linked = !ec;
        write_bytes(arg_value(args, "--print-to-pdf="), 2000);
        return BrowserRun{0, ""};
    };
    // A folder of the same name made by someone else before the export.
    fs::create_directories(profile());
    write_bytes(profile() / "theirs.txt", 1);
    EXPECT_EQ(export_manual_pdf(seams_, 8775, "es")["ok"], true);
    EXPECT_TRUE(fs::exists(profile() / "theirs.txt"));
    fs::remove_all(profile());

    EXPECT_EQ(export_manual_pdf(seams_, 8775, "es")["ok"], true);
    EXPECT_FALSE(fs::exists(profile()));
    EXPECT_EQ(fs::file_size(outside / "deep" / "precious.txt"), 7u);
    // The Windows build's std::filesystem makes no links; its own test
    // (EdgeStub.LinkInTheProfileIsRemovedAsALink) makes them through the system.
    if (!linked) GTEST_SKIP() << "the links part did not run: this build's std::filesystem makes no symbolic links";
}

TEST(PdfDownloads, FolderRule) {
    TempRoot root("downloads");
    fs::path home = root.path() / "home", known = root.path() / "known";
    fs::create_directories(home);
    EXPECT_EQ(choose_download_folder(known, home), home);
    EXPECT_EQ(choose_download_folder(std::nullopt, std::nullopt), fs::path());
    fs::create_directories(home / "Downloads");
    EXPECT_EQ(choose_download_folder(known, home), home / "Downloads");
    fs::create_directories(known);
    EXPECT_EQ(choose_download_folder(known, home), known);
    EXPECT_EQ(choose_download_folder(std::nullopt, root.path() / "nobody"), root.path() / "nobody");
}

TEST(PdfExportSystem, SystemRunnerReportsAMissingBrowserAsAFailure) {
    TempRoot root("runner");
    BrowserRun r = system_pdf_seams().run(root.path() / "no-browser-here", {"--headless"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_FALSE(r.output.empty());
}

}  // namespace
}  // namespace qva
