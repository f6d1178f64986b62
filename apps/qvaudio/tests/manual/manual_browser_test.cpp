// The manual through the running routes and Debian's Chromium: the page and
// its JSON, a real PDF export (A4, the manual's headings in its text), a
// hanging browser, and a screenshot of the page kept as a test artifact.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "app_log.h"
#include "backend.h"
#include "backend_startup.h"
#include "demo_platform.h"
#include "manual_loader.h"
#include "manual_pdf.h"
#include "posix_test_runner.h"
#include "program_wiring.h"
#include "route_fakes.h"
#include "routes.h"
#include "sys.h"
#include "web_test_support.h"

namespace fs = std::filesystem;

namespace qva {
namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
constexpr const char* kChromium = "/usr/bin/chromium";

// Gives back what the command wrote to stdout and drops its exit status, so callers add 2>&1 to
// see a tool's errors in the text. A popen that fails gives an empty string, which the caller's
// own search then reports.
std::string shell(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

// What ends up on the page after pdftotext: the entities of a title decoded.
std::string plain_title(std::string t) {
    for (auto [from, to] : {std::pair{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}}) {
        // The search starts over from the front after each replacement, and ends because every
        // replacement makes the string shorter. "A &amp; B" becomes "A & B".
        for (std::size_t at; (at = t.find(from)) != std::string::npos;) t.replace(at, std::strlen(from), to);
    }
    return t;
}

// Each test gets its own folder, backend and server. The server's handlers reach the fixture
// through this, so a test can still change seams_ or limit_ after SetUp and the next export uses
// the new values.
class ManualBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here also keeps the test body from running, but TearDown still runs, with root_
        // empty and no loop_.
        if (!fs::exists(kChromium)) GTEST_SKIP() << "no " << kChromium;
        root_ = webtest::fresh_dir("manual_browser");
        fs::copy(fs::path(QV_RUNTIME_DATA) / "manual", root_ / "manual", fs::copy_options::recursive);
        if (fs::exists(fs::path(QV_RUNTIME_DATA) / "ui"))
            fs::copy(fs::path(QV_RUNTIME_DATA) / "ui", root_ / "ui", fs::copy_options::recursive);
        fs::create_directories(root_ / "Downloads");
        fs::create_directories(root_ / "tmp");
        // Data, downloads and the browser's temporary files all lie under root_, so removing that
        // one folder clears up after the test.
        auto data = root_ / "data" / "demo";
        auto platform = std::make_shared<DemoPlatform>(data / "demo_equalizerapo" / "config");
        backend_ = start_backend(root_, data, default_app_config(), platform, std::make_shared<webtest::OkChain>());

        seams_.browser_candidates = [] { return std::vector<fs::path>{kChromium}; };
        // Only this test adds --no-sandbox: it runs as root in a container.
        seams_.run = [this](const fs::path& program, const std::vector<std::string>& args) {
            std::vector<std::string> with{"--no-sandbox"};
            with.insert(with.end(), args.begin(), args.end());
            seen_args_ = args;
            return manualtest::run_posix(program, with, limit_);
        };
        seams_.target_folder = [this] { return root_ / "Downloads"; };
        seams_.temp_folder = [this] { return root_ / "tmp"; };
        seams_.now = [] { return unix_now(); };
        seams_.reveal = [](const fs::path&) {};

        // The program's own manual routes; the export runs on this test's seams.
        const RouteHandlers program = program_route_handlers();
        // Fakes fill the whole table first, then the three manual handlers replace theirs. The
        // table is copied into the context below, so a later change to handlers_ would not reach
        // the server, while a change to seams_ does.
        handlers_ = webtest::fake_route_handlers();
        handlers_.manual = program.manual;
        handlers_.manual_page = program.manual_page;
        handlers_.manual_pdf = [this](const RequestContext& c, const JsonValue& lang) {
            return export_manual_pdf(seams_, c.port, lang);
        };
        // ctx and context_ share one object: ctx can still be written, context_ is the const view
        // the router gets. The port exists only once the loop is made, so it is filled in last,
        // and no request may be sent before that, since the export takes its port from the
        // context.
        auto ctx = std::make_shared<RequestContext>();
        ctx->token = kToken;
        ctx->backend = backend_;
        ctx->root = root_;
        ctx->handlers = std::make_shared<const RouteHandlers>(handlers_);
        context_ = ctx;
        loop_ = std::make_unique<webtest::ServerLoop>(
            [this](std::unique_ptr<HttpRequest> r) { get_router(*r, context_); });
        ctx->port = loop_->port();
    }
    void TearDown() override {
        // The server goes before the folder it serves from and before the fixture members its
        // handlers use.
        loop_.reset();
        std::error_code ec;
        // An empty root_ means SetUp skipped before making a folder. The error_code form keeps a
        // failed removal from throwing out of TearDown.
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    webtest::Reply get(const std::string& url) {
        return webtest::exchange(loop_->port(), "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    // A failed connection, a failed send and a body that is not strict JSON all give a default
    // JsonValue, so the caller's check of "ok" fails instead of the helper throwing.
    JsonValue export_pdf(const std::string& body) {
        webtest::TestClient c(loop_->port());
        std::string req = "POST /api/manual/pdf HTTP/1.1\r\nHost: 127.0.0.1\r\nx-token: " + std::string(kToken) +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        if (!c.ok() || !c.send(req)) return {};
        auto reply = webtest::parse_reply(c.read_reply(180000));
        auto v = json_parse_strict_value(reply.body);
        return v ? *v : JsonValue();
    }

    fs::path root_;
    std::shared_ptr<Backend> backend_;
    PdfExportSeams seams_;
    RouteHandlers handlers_;
    std::shared_ptr<const RequestContext> context_;
    std::unique_ptr<webtest::ServerLoop> loop_;
    // The time one browser run may take. It is applied in the run seam above, not in the export,
    // which is how a test can shorten it.
    std::chrono::milliseconds limit_{90000};
    std::vector<std::string> seen_args_;
};

TEST_F(ManualBrowser, PageAndJsonOverTheRoutes) {
    auto en = get("/manual?lang=en");
    EXPECT_EQ(en.status, 200);
    EXPECT_EQ(en.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(en.body.find("PDF / Print</button>"), std::string::npos);
    // Matching the very end of the body also shows that the page arrived whole, and that without
    // print=1 no print script follows the table.
    EXPECT_TRUE(en.body.ends_with("</table></body></html>"));
    // No lang is given here, so this also checks that the page falls back to Spanish.
    auto es = get("/manual.html?print=1");
    EXPECT_NE(es.body.find("PDF / Imprimir</button>"), std::string::npos);
    EXPECT_TRUE(es.body.ends_with("print(),400))</script></body></html>"));
    for (const char* lang : {"es", "en"}) {
        auto api = get(std::string("/api/manual?lang=") + lang);
        auto m = json_parse_strict_value(api.body);
        ASSERT_TRUE(m) << api.body;
        EXPECT_EQ((*m)["ok"], true);
        std::string page = get(std::string("/manual?lang=") + lang).body;
        // The contents list comes from the JSON route and the headings from the page route, so an
        // id made differently by the two would leave a link in the contents with no target.
        for (const auto& entry : (*m)["toc"]) {
            EXPECT_NE(page.find("<h2 id=\"" + entry["id"].get<std::string>() + "\">"), std::string::npos) << entry;
            for (const auto& sub : entry["sub"])
                EXPECT_NE(page.find("<h3 id=\"" + sub["id"].get<std::string>() + "\">"), std::string::npos) << sub;
        }
    }
}

TEST_F(ManualBrowser, ChromiumPrintsTheManualToA4) {
    JsonValue reply = export_pdf(R"({"lang":"en"})");
    ASSERT_EQ(reply["ok"], true) << reply;
    // The message and the path below both carry the version and the language code, so they must be
    // changed together when the version changes.
    EXPECT_EQ(reply["msg"], "Manual saved to Downloads: QVAudio_Manual_v2.0.83_EN.pdf");
    fs::path pdf = root_ / "Downloads" / "QVAudio_Manual_v2.0.83_EN.pdf";
    EXPECT_EQ(reply["path"], path_utf8(pdf));
    ASSERT_GE(fs::file_size(pdf), 2000u);
    // Counted without the --no-sandbox that the run seam adds; an argument added to or dropped
    // from the export's own list changes this number.
    EXPECT_EQ(seen_args_.size(), 11u);
    std::string info = shell("pdfinfo '" + pdf.string() + "' 2>&1");
    // A4 is 595.28 x 841.89 pt; Chromium lays the page out in whole CSS
    // pixels and writes 594.96 x 841.92, which pdfinfo still names A4.
    double w = 0, h = 0;
    std::size_t at = info.find("Page size:");
    ASSERT_NE(at, std::string::npos) << info;
    ASSERT_EQ(std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &w, &h), 2) << info;
    // A tolerance of 1 pt takes in Chromium's rounding, which is off by 0.32 in width and 0.03 in
    // height, and still rejects Letter paper at 612 x 792.
    EXPECT_NEAR(w, 595.28, 1.0) << info;
    EXPECT_NEAR(h, 841.89, 1.0) << info;
    EXPECT_NE(info.find("pts (A4)"), std::string::npos) << info;
    std::string text = shell("pdftotext -layout '" + pdf.string() + "' - 2>&1");
    // The titles are read from the same copied manual that the server used. Each must be found as
    // one unbroken string, so a title that wrapped onto two lines in the PDF would fail here. Only
    // the top level of the contents is looked for.
    JsonValue m = load_manual(root_, "en");
    for (const auto& entry : m["toc"])
        EXPECT_NE(text.find(plain_title(entry["title"])), std::string::npos) << entry["title"];
    EXPECT_NE(text.find("USER MANUAL"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "the browser profile was left behind";
    // Keeping the PDF as an artifact is a side product: with ec, a folder that cannot be written
    // does not fail the test.
    std::error_code ec;
    fs::create_directories(QV_ARTIFACT_DIR, ec);
    fs::copy_file(pdf, fs::path(QV_ARTIFACT_DIR) / "manual_en.pdf", fs::copy_options::overwrite_existing, ec);
}

TEST_F(ManualBrowser, HangingBrowserRunsOutOfTime) {
    fs::path stub = root_ / "hang.sh";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is run. With exec, sleep takes the shell's place, so ending that one process leaves no
    // sleeping child.
    std::ofstream(stub) << "#!/bin/sh\nexec sleep 30\n";
    fs::permissions(stub, fs::perms::owner_all);
    seams_.browser_candidates = [stub] { return std::vector<fs::path>{stub}; };
    limit_ = std::chrono::milliseconds(800);
    auto start = std::chrono::steady_clock::now();
    JsonValue reply = export_pdf(R"({"lang":"en"})");
    // The bound lies between the 800 ms limit and the stub's 30 s sleep, so a reply within it
    // shows that the run was cut short and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The text says 90 s although this run was cut at 800 ms: the shorter limit is known only to
    // the test's run seam, and the export words the message by itself.
    EXPECT_EQ(json_compact(reply),
              R"j({"ok":false,"fallback":true,"msg":"No se pudo crear el PDF: tiempo agotado (90 s)"})j");
}

TEST_F(ManualBrowser, ScreenshotOfThePage) {
    fs::create_directories(QV_ARTIFACT_DIR);
    fs::path shot = fs::path(QV_ARTIFACT_DIR) / "manual_page.png";
    // An image left by an earlier run would satisfy the checks below even if Chromium wrote
    // nothing this time.
    fs::remove(shot);
    fs::path profile = root_ / "tmp" / "shot_profile";
    // Chromium is started directly here, not through the export. The virtual time budget lets the
    // page's timers run ahead before the picture is taken, and the profile lies under root_, so
    // TearDown removes it.
    BrowserRun r = manualtest::run_posix(
        kChromium,
        {"--no-sandbox", "--headless=new", "--disable-gpu", "--no-first-run", "--hide-scrollbars",
         "--user-data-dir=" + profile.string(), "--window-size=1100,1500", "--virtual-time-budget=4000",
         "--screenshot=" + shot.string(), "http://127.0.0.1:" + std::to_string(loop_->port()) + "/manual?lang=es"},
        std::chrono::seconds(90));
    ASSERT_TRUE(fs::exists(shot)) << r.output;
    EXPECT_GT(fs::file_size(shot), 20000u);
}

}  // namespace
}  // namespace qva
