// The PDF export on Windows (Wine): Edge found at its installation path
// through the environment, a stub msedge.exe of ours receiving the eleven
// arguments through a real process start, the small-file and time-limit
// replies, and a directory link in the profile removed as a link.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>

#include "manual_pdf.h"
#include "sys.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace qva {
namespace {

// Quotes one argument so that the usual Windows command-line splitting gives it back unchanged.
// Backslashes are counted first and written once the next character is known, because they need
// doubling only in front of a quote.
std::wstring quote_arg(const std::wstring& a) {
    // An argument without blanks or quotes goes through as it is, backslashes included. An empty
    // one must still be quoted, or it would vanish and shift the later arguments.
    if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // In front of a quote, n backslashes become 2n + 1: one backslash and a quote turn into
        // three backslashes and a quote. In front of other characters the count stays as it was.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    // Trailing backslashes are doubled so that the closing quote still ends the argument instead
    // of being escaped.
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

// A bare runner for this test only (the product's lives in the core library):
// no pipes, ended at the limit with exit code 1 and reported as -1.
BrowserRun run_for_test(const fs::path& program, const std::vector<std::string>& args, DWORD limit_ms) {
    std::wstring cmd = quote_arg(program.wstring());
    for (const auto& a : args) cmd += L" " + quote_arg(utf8_path(a).wstring());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    if (!CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi))
        return {-1, "start failed"};
    BrowserRun r;
    if (WaitForSingleObject(pi.hProcess, limit_ms) == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, 1);
        // Termination is asynchronous. Without this wait the stub's program file could still be in
        // use when a test deletes it.
        WaitForSingleObject(pi.hProcess, INFINITE);
        r.exit_code = -1;
    } else {
        DWORD code = 0;
        r.exit_code = GetExitCodeProcess(pi.hProcess, &code) ? static_cast<std::int32_t>(code) : -1;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return r;
}

using qvtest::read_all;
using qvtest::write_all;

// Gives each test a private tree with the stub in Edge's place, and seams whose process start,
// folders and reveal step are redirected into it. The tests steer the stub through mode() and
// limit_, then read what it left beside itself.
class EdgeStub : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        // The process id separates concurrent runs, and the space in the name makes the paths
        // below it need quoting.
        root_ = fs::path(tmp) / (L"qva pdf " + std::to_wstring(GetCurrentProcessId()));
        fs::remove_all(root_);
        edge_dir_ = root_ / L"Program Files (x86)" / L"Microsoft" / L"Edge" / L"Application";
        fs::create_directories(edge_dir_);
        fs::copy_file(qvtest::host_path(QVA_STUB_MSEDGE), edge_dir_ / L"msedge.exe");
        fs::create_directories(downloads());
        fs::create_directories(root_ / L"tmp");
        // The first variable leads to the stub and the second to a folder that doesn't exist, so
        // of the two candidates only the first can be started.
        SetEnvironmentVariableW(L"ProgramFiles(x86)", (root_ / L"Program Files (x86)").c_str());
        SetEnvironmentVariableW(L"ProgramFiles", (root_ / L"nothing here").c_str());

        seams_ = system_pdf_seams(root_ / L"data");
        // limit_ is read at each call, so a test can shorten it after SetUp.
        seams_.run = [this](const fs::path& p, const std::vector<std::string>& a) { return run_for_test(p, a, limit_); };
        seams_.target_folder = [this] { return downloads(); };
        seams_.temp_folder = [this] { return root_ / L"tmp"; };
        seams_.profile_record = root_ / L"data" / L"perfil_pdf.json";
        seams_.reveal = [this](const fs::path& p) { revealed_.push_back(p); };
    }
    void TearDown() override {
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path downloads() const { return root_ / L"Mis Descargas ñ"; }
    // The temporary stream closes at the end of the statement, so the mode is on disk before the
    // stub starts.
    void mode(const std::string& m) { std::ofstream(edge_dir_ / L"mode.txt", std::ios::binary) << m; }

    fs::path root_, edge_dir_;
    PdfExportSeams seams_;
    DWORD limit_ = 30000;
    std::vector<fs::path> revealed_;
};

TEST_F(EdgeStub, ElevenArgumentsReachEdgeAndThePdfIsKept) {
    auto candidates = seams_.browser_candidates();
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], edge_dir_ / L"msedge.exe");
    // 2000 bytes is accepted here and 1999 is refused in the next test, which together pin the
    // smallest size that counts as a PDF.
    mode("pdf 2000");
    JsonValue reply = export_manual_pdf(seams_, 8775, "en");
    fs::path target = downloads() / L"QVAudio_Manual_v2.0.83_EN.pdf";
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["path"], path_utf8(target));
    EXPECT_EQ(fs::file_size(target), 2000u);
    EXPECT_EQ(revealed_, std::vector<fs::path>{target});
    std::string args = read_all(edge_dir_ / L"args.txt");
    std::istringstream lines(args);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 11u) << args;
    EXPECT_EQ(got[0], "--headless=new");
    // Only the beginning is compared, because the profile folder's name goes on after this prefix.
    EXPECT_EQ(got[4].rfind("--user-data-dir=" + path_utf8(root_ / L"tmp" / L"qva_pdf_"), 0), 0u) << got[4];
    EXPECT_EQ(got[9], "--print-to-pdf=" + path_utf8(target));
    EXPECT_EQ(got[10], "http://127.0.0.1:8775/manual?lang=en");
    EXPECT_TRUE(fs::is_empty(root_ / L"tmp"));
}

TEST_F(EdgeStub, SmallFileTimeLimitAndMissingEdge) {
    mode("pdf 1999");
    EXPECT_EQ(json_compact(export_manual_pdf(seams_, 8775, "es")),
              R"({"ok":false,"fallback":true,"msg":"Edge no pudo crear el PDF."})");
    mode("hang");
    // The runner gives up after 1.5 s and reports -1. The expected message still says 90 s, so its
    // number doesn't come from this limit.
    limit_ = 1500;
    EXPECT_EQ(json_compact(export_manual_pdf(seams_, 8775, "en")),
              R"j({"ok":false,"fallback":true,"msg":"No se pudo crear el PDF: tiempo agotado (90 s)"})j");
    fs::remove(edge_dir_ / L"msedge.exe");
    EXPECT_EQ(json_compact(export_manual_pdf(seams_, 8775, "en")),
              R"({"ok":false,"fallback":true,"msg":"Microsoft Edge wasn't found to create the PDF."})");
    EXPECT_TRUE(fs::is_empty(root_ / L"tmp"));
}

TEST_F(EdgeStub, LinkInTheProfileIsRemovedAsALink) {
    fs::path outside = root_ / L"outside";
    fs::create_directories(outside);
    std::ofstream(outside / L"precious.txt") << "keep";
    bool linked = false;
    // Replaces the process start: the lambda plants the link and writes the PDF itself. It relies
    // on the profile being argument 4 and the target argument 9, whose prefixes are 16 and 15
    // characters long.
    seams_.run = [&](const fs::path&, const std::vector<std::string>& args) {
        fs::path prof = utf8_path(args[4].substr(16));
        // Creating a link can fail for lack of privilege, so the result is kept for the end rather
        // than asserted.
        linked = CreateSymbolicLinkW((prof / L"link").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;
        std::ofstream(utf8_path(args[9].substr(15)), std::ios::binary) << std::string(2500, '%');
        return BrowserRun{0, ""};
    };
    EXPECT_EQ(export_manual_pdf(seams_, 8775, "es")["ok"], true);
    EXPECT_TRUE(fs::is_empty(root_ / L"tmp"));
    EXPECT_EQ(read_all(outside / L"precious.txt"), "keep");
    // Skipping comes last so that the other checks run even where no link could be made.
    if (!linked) GTEST_SKIP() << "no symbolic links here";
}

// The real folder differs between machines, so only its presence is checked.
TEST(PdfWindows, DownloadsFolderOfTheSystem) {
    fs::path folder = system_pdf_seams({}).target_folder();
    EXPECT_FALSE(folder.empty());
}

}  // namespace
}  // namespace qva
