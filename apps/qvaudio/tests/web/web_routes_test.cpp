// GET and POST routing over real loopback connections: the Host check, the
// token check, body values, the route table, images and the query helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <fstream>
#include <thread>

#include "app_log.h"
#include "backend.h"
#include "backend_startup.h"
#include "demo_platform.h"
#include "route_fakes.h"
#include "routes.h"
#include "test_wait.h"
#include "web_test_support.h"

namespace qva {
namespace {

using webtest::exchange;
using webtest::parse_reply;
using webtest::Reply;
using webtest::ServerLoop;
using webtest::TestClient;

// make_context puts this token into the context, so tests can build right and wrong headers from
// it. It needs a lowercase letter at index 10, which TokenCheckComesFirst turns into a capital.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";


// Content-Length follows from the body, so an empty body announces 0. The extra headers are
// spliced in as they stand, and each must end with its own CRLF or it would run into the next
// header.
std::string post(std::string_view path, std::string_view body, std::string_view extra_headers = "") {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:8775\r\n" + std::string(extra_headers) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}
std::string token_header() { return std::string("x-token: ") + kToken + "\r\n"; }
// The URL goes into the request line unescaped, which lets tests send a fragment, a backslash or a
// percent sign just as written.
std::string get(std::string_view url, std::string_view host = "127.0.0.1:8775") {
    return "GET " + std::string(url) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n";
}

// Each test gets a fresh directory, a demo backend, fake handlers and a running server loop. The
// context copies handlers_, quit_, start_thread_ and sse_timing_ when it is built, and the loop is
// given limits_ at the same time, so a test that changes one of these must call make_context
// again. Handlers record what they were given in seen_ on the server's side, under mu_, and tests
// read it through seen().
class RoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = webtest::fresh_dir("routes");
        auto data = root_ / "data" / "demo";
        auto platform = std::make_shared<DemoPlatform>(data / "demo_equalizerapo" / "config");
        backend_ = start_backend(root_, data, default_app_config(), platform, std::make_shared<webtest::OkChain>());
        handlers_ = webtest::fake_route_handlers();
        // Records the body as the router handed it over, so tests can compare the parsed value and
        // also count how often a handler ran.
        handlers_.apply = [this](Backend&, const JsonValue& body) {
            std::lock_guard lock(mu_);
            seen_.push_back(body);
            JsonValue v = JsonValue::object();
            v["ok"] = true;
            return v;
        };
        handlers_.toggle_ab = [this](Backend& b, const JsonValue& on) {
            {
                // The lock covers only the record and is released before the push below, so mu_ is
                // not held while the backend works on the event.
                std::lock_guard lock(mu_);
                seen_.push_back(on);
            }
            push_server_event(b, "bypass", {{"on", on}});
            JsonValue v = JsonValue::object();
            v["ok"] = true;
            return v;
        };
        handlers_.voz_clip = [this](Backend&, const std::string& which, std::uint64_t id) -> std::optional<std::string> {
            std::lock_guard lock(mu_);
            seen_.push_back(JsonValue::array({which, id}));
            // Just one clip exists, "antes" with id 7. Any other pair gives no value, which the
            // route answers with 404.
            if (which == "antes" && id == 7) return std::string("RIFF");
            return std::nullopt;
        };
        handlers_.start_control = [this](Backend&, const std::string& arg) -> std::optional<std::string> {
            std::lock_guard lock(mu_);
            seen_.push_back("control " + arg);
            // A returned string is the error message and no value means success. The escaped bytes
            // are the UTF-8 form of the accented letter that the reply in
            // OpenStartsOnlyWhitelistedTargets shows.
            if (arg != "mmsys.cpl") return std::string("No se abri\xC3\xB3.");
            return std::nullopt;
        };
        make_context();
    }
    void TearDown() override {
        // The loop goes first, so the directory is not removed under a server that still reads
        // from it.
        loop_.reset();
        std::error_code ec;
        // With an error code passed in, a directory that can't be removed does not throw out of
        // the teardown.
        std::filesystem::remove_all(root_, ec);
    }
    // Builds a context from the fixture's present settings and starts a new loop on it. SetUp
    // calls it once, and a test calls it again after changing a setting.
    void make_context() {
        loop_.reset();
        auto ctx = std::make_shared<RequestContext>();
        ctx->token = kToken;
        // The page ends with the token, so a test can search a reply for it to see whether page
        // content got through.
        ctx->index_page = "<title>QV Audio</title>" + std::string(kToken);
        ctx->backend = backend_;
        // The callback runs on whatever thread start_thread provides, so shown_ is atomic.
        ctx->show_ui = std::make_shared<const std::function<void()>>([this] { shown_ = true; });
        ctx->quit = quit_;
        ctx->port = 8775;
        ctx->root = root_;
        // This is a copy: changing a slot in handlers_ afterwards does not reach the loop that is
        // already running.
        ctx->handlers = std::make_shared<const RouteHandlers>(handlers_);
        ctx->start_thread = start_thread_;
        ctx->sse_timing = sse_timing_;
        std::shared_ptr<const RequestContext> shared = ctx;
        context_ = shared;
        // The lambda holds its own reference to the context, so the context lives at least as long
        // as the loop that routes with it.
        loop_ = std::make_unique<ServerLoop>(
            [this, shared](std::unique_ptr<HttpRequest> r) {
                // Counted before routing starts, so a test can wait until every head has arrived
                // even when the routes are still waiting for their bodies.
                ++routed_;
                get_router(*r, shared);
            },
            limits_);
    }
    Reply send(const std::string& request) { return exchange(loop_->port(), request); }
    // Returns a copy made under the lock, so a test can walk through it while a handler appends to
    // the original.
    std::vector<JsonValue> seen() {
        std::lock_guard lock(mu_);
        return seen_;
    }

    std::filesystem::path root_;
    std::shared_ptr<Backend> backend_;
    RouteHandlers handlers_;
    SharedCallback quit_;
    std::function<bool(std::function<void()>)> start_thread_;
    ServerLimits limits_;
    // Short times keep an event stream from holding up a test. PushedEventReachesOpenStreamQuickly
    // sets much longer ones.
    SseTiming sse_timing_ = [] {
        SseTiming t;
        t.window = std::chrono::milliseconds(400);
        t.stream_length = std::chrono::milliseconds(500);
        return t;
    }();
    std::unique_ptr<ServerLoop> loop_;
    std::shared_ptr<const RequestContext> context_;
    std::mutex mu_;
    std::vector<JsonValue> seen_;
    std::atomic<bool> shown_{false};
    std::atomic<int> routed_{0};  // requests whose head reached the router
};

TEST_F(RoutesTest, PageAndUnknownPathsCarryNoStoreAndPagesRefuseFraming) {
    struct Case {
        const char* url;
        int status;
        const char* type;
    };
    // The query and the fragment are cut off before the path is matched, and the match respects
    // case: "/API/STATE" is unknown although "/api/state" is served.
    const Case cases[] = {
        {"/", 200, "text/html; charset=utf-8"},
        {"/index.html?x=1", 200, "text/html; charset=utf-8"},
        {"/index.html#top", 200, "text/html; charset=utf-8"},
        {"/API/STATE", 404, "application/json; charset=utf-8"},
        {"/index.htm", 404, "application/json; charset=utf-8"},
        {"/api/state", 200, "application/json; charset=utf-8"},
        {"/manual?lang=en", 200, "text/html; charset=utf-8"},
    };
    for (const auto& c : cases) {
        Reply r = send(get(c.url));
        EXPECT_EQ(r.status, c.status) << c.url;
        EXPECT_EQ(r.header("Content-Type"), c.type) << c.url;
        EXPECT_EQ(r.header("Cache-Control"), "no-store") << c.url;
        // No other site may frame a page of ours (a click through an invisible frame).
        bool html = std::string_view(c.type).substr(0, 9) == "text/html";
        EXPECT_EQ(r.header("X-Frame-Options"), html ? std::optional<std::string>("DENY") : std::nullopt) << c.url;
        EXPECT_EQ(r.header("Content-Security-Policy"),
                  html ? std::optional<std::string>("frame-ancestors 'none'") : std::nullopt)
            << c.url;
        if (c.status == 404) {
            EXPECT_EQ(r.body, R"({"error":"no encontrado"})");
        }
    }
    // The index page does hold the token, which gives the searches for it in refused replies their
    // meaning.
    EXPECT_NE(send(get("/")).body.find(kToken), std::string::npos);
}

// Each path reaches its own slot, GET and POST apart (the fake handlers
// answer with their slot's name).
TEST_F(RoutesTest, EveryPathReachesItsOwnHandler) {
    struct Case {
        const char* method;
        const char* url;
        const char* reply;
    };
    // Paths that exist for both methods, such as "/api/update" and "/api/voz/diag", have a
    // different slot for each. The manual's language is "es" when the query names none.
    const Case cases[] = {
        {"GET", "/api/state", R"({"handler":"state"})"},
        {"GET", "/api/history", R"({"handler":"history"})"},
        {"GET", "/api/update", R"({"handler":"update_status"})"},
        {"GET", "/api/voz", R"({"handler":"voz_state"})"},
        {"GET", "/api/voz/meter", R"({"handler":"voz_meter"})"},
        {"GET", "/api/voz/diag", R"({"handler":"voz_diag"})"},
        {"GET", "/api/autostart", R"({"handler":"autostart"})"},
        {"GET", "/api/manual?lang=en", R"({"handler":"manual","lang":"en"})"},
        {"GET", "/api/manual", R"({"handler":"manual","lang":"es"})"},
        {"GET", "/manual", "<!doctype html><title>manual_page</title>"},
        {"GET", "/manual.html?print=1", "<!doctype html><title>manual_page</title>"},
        {"POST", "/api/prefs", R"({"handler":"prefs"})"},
        {"POST", "/api/eqapo", R"({"handler":"eqapo"})"},
        {"POST", "/api/update", R"({"handler":"update_action"})"},
        {"POST", "/api/balance", R"({"handler":"balance"})"},
        {"POST", "/api/preview", R"({"handler":"preview"})"},
        {"POST", "/api/calibration", R"({"handler":"calibration"})"},
        {"POST", "/api/userpreset", R"({"handler":"user_preset"})"},
        {"POST", "/api/history/revert", R"({"handler":"history_revert"})"},
        {"POST", "/api/autostart", R"({"handler":"autostart_set"})"},
        {"POST", "/api/voz", R"({"handler":"voz_settings"})"},
        {"POST", "/api/party/state", R"({"handler":"party_state"})"},
        {"POST", "/api/voz/rec", R"({"handler":"voz_rec"})"},
        {"POST", "/api/voz/diag", R"({"handler":"voz_diag_start"})"},
        {"POST", "/api/manual/pdf", R"({"handler":"manual_pdf"})"},
    };
    for (const auto& c : cases) {
        // A GET goes out without a token and must still be served, while a POST carries the token
        // and an empty object.
        const bool is_get = std::string_view(c.method) == "GET";
        Reply r = send(is_get ? get(c.url) : post(c.url, "{}", token_header()));
        EXPECT_EQ(r.status, 200) << c.method << " " << c.url;
        EXPECT_EQ(r.body, c.reply) << c.method << " " << c.url;
    }
}

// The slots are named as RouteHandlers declares them, each one once, and a
// slot missing from the names would leave the sizes apart (every slot is a
// std::function, and they all have one size).
TEST(RouteSlots, EveryEmptySlotIsNamed) {
    const auto all = empty_route_slots(RouteHandlers{});
    EXPECT_EQ(all.size() * sizeof(std::function<void()>), sizeof(RouteHandlers));
    // Sorting a copy brings equal names side by side for adjacent_find, and leaves the list itself
    // in its own order for the message.
    std::vector<std::string_view> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << ::testing::PrintToString(all);

    RouteHandlers h = webtest::fake_route_handlers();
    EXPECT_TRUE(empty_route_slots(h).empty()) << ::testing::PrintToString(empty_route_slots(h));
    h.manual_page = nullptr;
    h.voz_clip = nullptr;
    // The names come in the order of the slots and not in the order they were cleared: manual_page
    // was emptied first but is listed last.
    EXPECT_EQ(empty_route_slots(h), (std::vector<std::string_view>{"voz_clip", "manual_page"}));
}

TEST_F(RoutesTest, OtherMethodsAre501) {
    Reply put = send("PUT / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(put.status, 501);
    EXPECT_EQ(put.body, "Unsupported method");
    EXPECT_EQ(put.header("Content-Type"), "text/plain");
    TestClient head(loop_->port());
    head.send("HEAD / HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // A reply to HEAD has no body whatever its headers announce, so the test reads up to the blank
    // line and waits for nothing more.
    EXPECT_EQ(parse_reply(head.read_until([](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; }))
                  .status,
              501);
}

TEST_F(RoutesTest, OnlyLoopbackHostNamesAreServed) {
    struct Case {
        const char* host_lines;
        int status;
    };
    // The name must match whole, in any case, and the port may be left out. The port needs only to
    // be a number up to 65535 and not the server's own: 1 and 00080 pass, while 65536, letters and
    // a bare colon are refused. A missing Host is refused, and so is a second one, even after a
    // good first.
    const Case cases[] = {
        {"Host: 127.0.0.1\r\n", 200},
        {"Host: 127.0.0.1:8775\r\n", 200},
        {"Host: localhost:1\r\n", 200},
        {"Host: LocalHost\r\n", 200},
        {"Host: [::1]:8775\r\n", 200},
        {"Host: evil.example\r\n", 403},
        {"Host: evil.example:8775\r\n", 403},
        {"Host: 127.0.0.1.evil.example\r\n", 403},
        {"Host: localhost:65535\r\n", 200},
        {"Host: localhost:00080\r\n", 200},
        {"Host: localhost:65536\r\n", 403},
        {"Host: 127.0.0.1:99999\r\n", 403},
        {"Host: localhost:123456\r\n", 403},
        {"Host: localhost:abc\r\n", 403},
        {"Host: localhost:\r\n", 403},
        {"Host: [::1\r\n", 403},
        {"", 403},
        {"Host: 127.0.0.1\r\nHost: evil.example\r\n", 403},
    };
    for (const auto& c : cases) {
        Reply r = send(std::string("GET /api/state HTTP/1.1\r\n") + c.host_lines + "\r\n");
        EXPECT_EQ(r.status, c.status) << c.host_lines;
        if (c.status == 403) {
            // A refusal must not give away the token, nor be stored by a cache.
            EXPECT_EQ(r.body.find(kToken), std::string::npos);
            EXPECT_EQ(r.header("Cache-Control"), "no-store");
        }
    }
    // The page itself (which holds the token) is refused the same way.
    EXPECT_EQ(send(get("/", "attacker.example")).status, 403);
    EXPECT_EQ(send(post("/api/apply", "{}", token_header() + "")).status, 200);
}

TEST_F(RoutesTest, TokenCheckComesFirst) {
    struct Case {
        std::string headers;
        std::string path;
        int status;
    };
    std::string upper = kToken;
    // Differs from the token only in the case of one letter, so the row that uses it shows that
    // the value is compared with regard to case. The X-TOKEN row shows that the header's name is
    // not.
    upper[10] = 'A';
    // Without the token an unknown path gets 403 like a known one, and only a request with the
    // token learns from a 404 that there is no such route. A wrong x-token line does not spoil a
    // right one that follows it.
    const Case cases[] = {
        {"", "/api/apply", 403},
        {"X-TOKEN: " + std::string(kToken) + "\r\n", "/api/apply", 200},
        {"x-token: " + upper + "\r\n", "/api/apply", 403},
        {"x-token: " + std::string(kToken).substr(0, 31) + "\r\n", "/api/apply", 403},
        {"x-token: wrong\r\nX-Token: " + std::string(kToken) + "\r\n", "/api/apply", 200},
        {"x-tokens: " + std::string(kToken) + "\r\n", "/api/apply", 403},
        {"", "/api/nothing", 403},
        {token_header(), "/api/nothing", 404},
        {token_header(), "/api/state", 404},  // only a GET route
    };
    for (const auto& c : cases) {
        Reply r = send(post(c.path, "{}", c.headers));
        EXPECT_EQ(r.status, c.status) << c.headers << c.path;
        if (c.status == 403) {
            EXPECT_EQ(r.body, R"({"ok":false,"msg":"token inválido"})");
        }
    }
    // Two of the rows expect 200, and each of them ran the apply handler once.
    EXPECT_EQ(seen().size(), 2u);  // no handler ran for a refused request
}

// The answer must come from the head alone. Were the route to read the body before checking the
// token, it would wait for 16 MiB that are not sent.
TEST_F(RoutesTest, RequestWithoutTokenIsRefusedBeforeItsBody) {
    TestClient c(loop_->port());
    c.send("POST /api/apply HTTP/1.1\r\nHost: localhost\r\nContent-Length: 16777216\r\n\r\n");
    Reply r = parse_reply(c.read_reply());  // the body never comes
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"token inválido"})");
    EXPECT_EQ(r.header("Connection"), "close");
    // What the client still sends is thrown away, and the connection ends.
    c.send(std::string(256 * 1024, 'x'));
    // The client has sent far less than it announced, so the server must end the connection
    // without waiting for the rest.
    EXPECT_TRUE(c.wait_closed());
    EXPECT_TRUE(seen().empty());
}

// Bodies announced at 16 MiB that trickle in, with and without the token:
// memory follows the bytes that arrived, not the lengths announced.
TEST_F(RoutesTest, AnnouncedBodyLengthsReserveNoMemory) {
    // Server and clients share this process, so the growth measured here includes the connections
    // and request threads of both sides.
    std::size_t before = webtest::resident_bytes();
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 24; ++i) {
        clients.push_back(std::make_unique<TestClient>(loop_->port()));
        // Odd rounds carry the token, so 12 of the 24 requests go on to wait for their body and
        // the other 12 are refused.
        clients.back()->send("POST /api/apply HTTP/1.1\r\nHost: localhost\r\n" + (i % 2 ? token_header() : "") +
                             "Content-Length: 16777216\r\n\r\n{\"a\":");
    }
    // Every head has reached the router however busy the machine; a moment
    // more lets each route get to its body.
    ASSERT_TRUE(qvtest::wait_until([&] { return routed_ >= 24; })) << routed_.load() << " of 24 routed";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::size_t during = webtest::resident_bytes();
    // The limit is 48 MiB of growth. Filling a 16 MiB buffer for just the 12 requests with a token
    // would already take 192 MiB.
    EXPECT_LT(during, before + (48u << 20)) << "before " << (before >> 20) << " MiB, during " << (during >> 20) << " MiB";
    clients.clear();
}

TEST_F(RoutesTest, BodyValueHandedToHandler) {
    struct Case {
        std::string body;
        std::string want;  // compact JSON the handler receives
    };
    // An empty or unreadable body reaches the handler as an empty object, and a value that is not
    // an object is handed on unchanged. The last two rows mark the depth limit: 127 nested arrays
    // arrive whole, 128 become an empty object.
    const Case cases[] = {
        {"", "{}"},
        {"{\"preset\":\"plano\",\"intensity\":80}", "{\"preset\":\"plano\",\"intensity\":80}"},
        {"{} \r\n", "{}"},
        {"{}x", "{}"},
        {"not json", "{}"},
        {"[1]", "[1]"},
        {"\"x\"", "\"x\""},
        {std::string(127, '[') + std::string(127, ']'), std::string(127, '[') + std::string(127, ']')},
        {std::string(128, '[') + std::string(128, ']'), "{}"},
    };
    // Each send waits for its reply before the next one starts, so the recorded bodies stand in
    // the order of the cases.
    for (const auto& c : cases) send(post("/api/apply", c.body, token_header()));
    auto got = seen();
    // This has to stop the test on a mismatch, because the loop below uses one index for both
    // lists.
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(json_compact(got[i]), cases[i].want) << cases[i].body;
}

TEST_F(RoutesTest, BodyCutShortByItsDeadlineRunsNoHandler) {
    webtest::SkewedClock clock;
    limits_.now = clock.source();
    // Sweeping every 20 ms lets the server notice a moved clock well within one 200 ms wait of the
    // loop below.
    limits_.sweep_interval_ms = 20;
    make_context();
    TestClient c(loop_->port());
    // Only 10 of the 40 announced bytes are sent, so the body can end by its deadline alone.
    c.send("POST /api/apply HTTP/1.1\r\nHost: localhost\r\n" + token_header() +
           "Content-Length: 40\r\n\r\n{\"preset\":");
    // The deadline counts from the moment the server read the head, which a
    // loaded machine may delay: move the clock past it until the cut shows.
    bool closed = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !closed && std::chrono::steady_clock::now() < until;) {
        // Each turn moves the server's clock 16 seconds on, then waits up to 200 ms of real time
        // for the cut. The real clock only bounds the loop, at 60 seconds.
        clock.advance(std::chrono::seconds(16));
        closed = c.wait_closed(200);
    }
    EXPECT_TRUE(closed);
    // Leaves a handler that was wrongly started the time to record its body before the list is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(seen().empty());  // not run with an empty object in place of the body
}

TEST_F(RoutesTest, ChunkedPostReachesHandlerWithEmptyObject) {
    send("POST /api/apply HTTP/1.1\r\nHost: localhost\r\n" + token_header() +
         "Transfer-Encoding: chunked\r\n\r\n7\r\n{\"a\":1}\r\n0\r\n\r\n");
    ASSERT_EQ(seen().size(), 1u);
    // The chunk holds a valid object of 7 bytes, yet the handler gets an empty one: chunked
    // content is not taken as the body.
    EXPECT_EQ(json_compact(seen()[0]), "{}");
}

TEST_F(RoutesTest, AbHandsOnlyTheOnMember) {
    for (const char* body : {"{\"on\":true}", "[1]", "\"x\"", "{}"}) send(post("/api/ab", body, token_header()));
    auto got = seen();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(json_compact(got[0]), "true");
    // An array, a string and an object without the member all still run the handler, with null as
    // the value.
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(got[i].is_null());
}

TEST_F(RoutesTest, OpenStartsOnlyWhitelistedTargets) {
    // The demo platform starts nothing that a test could watch, so a target that does not go to
    // start_control is looked for in the standard output.
    testing::internal::CaptureStdout();
    struct Case {
        const char* body;
        const char* reply;
    };
    // The fake start_control accepts only "mmsys.cpl", so "recording", whose target has a page
    // suffix, brings back its error message. A number, a URL or a body that is not an object is
    // refused without a message.
    const Case cases[] = {
        {R"({"what":"sound"})", R"({"ok":true})"},
        // A start that did not happen is no success.
        {R"({"what":"recording"})", R"({"ok":false,"msg":"No se abrió."})"},
        {R"({"what":"spatial"})", R"({"ok":true})"},
        {R"({"what":"nothing"})", R"({"ok":false})"},
        {R"({"what":5})", R"({"ok":false})"},
        {R"({"what":"https://evil.example/"})", R"({"ok":false})"},
        {R"(["sound"])", R"({"ok":false})"},
    };
    for (const auto& c : cases) EXPECT_EQ(send(post("/api/open", c.body, token_header())).body, c.reply) << c.body;
    std::string out = testing::internal::GetCapturedStdout();
    auto got = seen();
    // Just "sound" and "recording" lead to a control panel target. "spatial" succeeds too, but its
    // target is a settings URI and shows up in the output.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "control mmsys.cpl");
    EXPECT_NE(out.find("ms-settings:sound"), std::string::npos);
    EXPECT_EQ(out.find("evil"), std::string::npos);
}

TEST_F(RoutesTest, QuitAnswersBeforeTheQuitRuns) {
    std::mutex m;
    std::condition_variable cv;
    bool reply_seen = false, quit_ran_after_reply = false;
    std::thread quitter;
    // The quit waits until the test has read the reply. Were the reply sent only after the quit,
    // the wait would run out after 60 seconds and leave the flag false.
    quit_ = std::make_shared<const std::function<void()>>([&] {
        std::unique_lock lock(m);
        quit_ran_after_reply = cv.wait_for(lock, std::chrono::seconds(60), [&] { return reply_seen; });
    });
    // quitter is assigned on the server's side, perhaps after the reply has been read. The promise
    // tells the test when the thread object is set and can be joined.
    std::promise<void> started;
    start_thread_ = [&quitter, &started](std::function<void()> body) {
        quitter = std::thread(std::move(body));
        started.set_value();
        return true;
    };
    make_context();
    Reply r = send(post("/api/quit", "", token_header()));
    EXPECT_EQ(r.body, R"({"ok":true})");
    {
        // Set under the mutex that the quit waits with, so the change can't fall between its check
        // and its sleep and be missed.
        std::lock_guard lock(m);
        reply_seen = true;
    }
    cv.notify_all();
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    quitter.join();
    EXPECT_TRUE(quit_ran_after_reply);
}

TEST_F(RoutesTest, ShowWithoutThreadIs500AndNextRequestIsServed) {
    // Stands for a system that can't start a thread. The body is dropped without being run, so the
    // callback must not have been called.
    start_thread_ = [](std::function<void()>) { return false; };
    make_context();
    Reply r = send(get("/api/show"));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(shown_);
    // The failed start costs only that one request, and the loop goes on serving.
    EXPECT_EQ(send(get("/api/state")).status, 200);
}

TEST_F(RoutesTest, ShowStartsTheCallbackAndAnswers) {
    std::thread shower;
    start_thread_ = [&shower](std::function<void()> body) {
        // Needs no promise, unlike the quit test: the reply depends on whether the thread started,
        // so shower is set by the time the reply is read.
        shower = std::thread(std::move(body));
        return true;
    };
    make_context();
    EXPECT_EQ(send(get("/api/show")).body, R"({"ok":true})");
    // Joining first makes sure the callback has finished before shown_ is read.
    shower.join();
    EXPECT_TRUE(shown_);
}

TEST_F(RoutesTest, ImagesArePlainNamesUnderUiImg) {
    auto img = root_ / "ui" / "img";
    std::filesystem::create_directories(img);
    // logo.gif exists so that its 404 comes from the extension and not from a missing file. The
    // percent signs are part of a real file name.
    for (const char* name : {"LOGO.PNG", "logo_360.webp", "%2e%2e.png", "logo.gif", "icon.svg"})
        std::ofstream(img / name, std::ios::binary) << "bytes of " << name;
    std::filesystem::create_directories(img / "dir.png");
    // Lies one level above the image directory, where the backslash path below would lead if it
    // were followed.
    std::ofstream(root_ / "ui" / "secret.png") << "outside";
    struct Case {
        const char* url;
        int status;
        const char* type;
    };
    // Only the part after the last slash names the file, so "sub/logo_360.webp" finds the one
    // directly under img. A directory with an image name is not served. The last four rows are
    // device names on Windows, which keep that meaning with an extension and in any case.
    const Case cases[] = {
        {"/img/LOGO.PNG", 200, "image/png"},
        {"/img/sub/logo_360.webp", 200, "image/webp"},
        {"/img/%2e%2e.png", 200, "image/png"},  // no decoding: a file of that name
        {"/img/icon.svg", 200, "image/svg+xml"},
        {"/img/logo.gif", 404, nullptr},
        {"/img/logo", 404, nullptr},
        {"/img/logo.", 404, nullptr},
        {"/img/missing.png", 404, nullptr},
        {"/img/dir.png", 404, nullptr},
        {"/img/..\\secret.png", 404, nullptr},
        {"/img/C:secret.png", 404, nullptr},
        {"/img/CON.png", 404, nullptr},
        {"/img/nul.svg", 404, nullptr},
        {"/img/com1.ico", 404, nullptr},
        {"/img/LPT9.png", 404, nullptr},
    };
    for (const auto& c : cases) {
        Reply r = send(get(c.url));
        EXPECT_EQ(r.status, c.status) << c.url;
        if (c.type) {
            EXPECT_EQ(r.header("Content-Type"), c.type) << c.url;
        }
    }
    EXPECT_EQ(send(get("/img/LOGO.PNG")).body, "bytes of LOGO.PNG");
}

TEST_F(RoutesTest, ClipQueryValues) {
    // An id that is not a number becomes 0 and the handler is still asked, so this 404 comes from
    // its missing clip.
    EXPECT_EQ(send(get("/api/voz/wav?which=antes&id=abc")).status, 404);
    Reply r = send(get("/api/voz/wav?which=antes&id=7"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "audio/wav");
    EXPECT_EQ(send(get("/api/voz/wav")).status, 404);
    auto got = seen();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(json_compact(got[0]), R"(["antes",0])");
    EXPECT_EQ(json_compact(got[1]), R"(["antes",7])");
    // A missing parameter reaches the handler too, as an empty name and id 0.
    EXPECT_EQ(json_compact(got[2]), R"(["",0])");
}

TEST_F(RoutesTest, PushedEventReachesOpenStreamQuickly) {
    // A wait window far longer than the test's wait for the event: only a
    // wake-up on the push brings the event in time, however busy the machine.
    webtest::SkewedClock clock;
    // The window is four times the 30 seconds the test waits for the event, so a stream that just
    // slept through its window would fail.
    sse_timing_.window = std::chrono::seconds(120);
    sse_timing_.stream_length = std::chrono::seconds(600);
    sse_timing_.now = clock.source();
    make_context();
    TestClient stream(loop_->port());
    stream.send(get("/api/events?after=0"));
    std::string head = stream.read_until([](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; });
    // The whole head is compared, which works because no event has been pushed yet that could
    // follow it.
    EXPECT_EQ(head, kSseHead);
    // Drops the head, so that the search below looks only at what the stream sends from here on.
    stream.buffer().clear();
    // The stream is waiting by now on an unloaded machine; were it not yet,
    // it would find the event at its first look, and pass without the wake-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The fake toggle_ab handler pushes the "bypass" event that the open stream waits for.
    EXPECT_EQ(send(post("/api/ab", R"({"on":true})", token_header())).status, 200);
    const auto has_event = [](const std::string& b) {
        // The blank line that ends the event is followed by the CRLF that closes its chunk.
        // Waiting for both makes sure the event is complete before it is compared.
        return b.find("data: ") != std::string::npos && b.find("\n\n\r\n") != std::string::npos;
    };
    std::string chunk = stream.read_until(has_event, 30000);
    // The number is 1 because the backend is new for each test and this is its first event.
    EXPECT_NE(chunk.find("data: {\"on\":true,\"kind\":\"bypass\",\"seq\":1,"), std::string::npos) << chunk;
    // Past its length, the stream ends at its next wake-up.
    clock.advance(std::chrono::seconds(3600));
    // This push serves as the wake-up. The clock now stands 3600 seconds on, past the stream's
    // 600, so the stream ends and does not wait out its window.
    push_server_event(*backend_, "bypass", {{"on", false}});
    EXPECT_TRUE(stream.wait_closed());
}

// Request threads get a stack far below the system's default (8 MiB on
// Linux, 2 MiB for this program on Windows; Wine makes none below 1 MiB),
// and the deepest body the reader accepts still goes through them, parsed,
// handled and written back.
TEST_F(RoutesTest, RequestThreadsRunOnASmallStackThatHoldsTheDeepestBody) {
    // Shared with the handler, whose copies in the fixture and in the context outlive this
    // function's local variables.
    auto stack = std::make_shared<std::atomic<std::size_t>>(0);
    handlers_.apply = [stack](Backend&, const JsonValue& body) {
        *stack = webtest::current_thread_stack_bytes();
        // Returning the body as it came makes the reply test the writer at full depth as well as
        // the reader.
        return body;
    };
    make_context();
    auto server = HttpServer::bind(0, limits_);
    ASSERT_TRUE(server);
    // Runs request_loop itself and not the fixture's ServerLoop, whose lambda calls the router
    // directly, so the thread measured is one that request_loop provides.
    std::thread loop([server, context = context_] { request_loop(server, context); });
    // 126 arrays around one object make 127 levels, the deepest that BodyValueHandedToHandler
    // shows to be accepted.
    const std::string deepest = std::string(126, '[') + "{\"a\":1}" + std::string(126, ']');
    const Reply r = exchange(server->port(), post("/api/apply", deepest, token_header()));
    // Stopping comes before joining, since the loop serves until it is told to stop.
    server->stop();
    loop.join();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, deepest);
    // Still 0 if the handler never ran or the size could not be read, which would let the upper
    // limit below pass without a measurement.
    EXPECT_GT(stack->load(), 0u);
    EXPECT_LE(stack->load(), std::max<std::size_t>(kRequestThreadStack, 1024 * 1024));
}

TEST(QueryHelpers, QueryParam) {
    struct Case {
        const char* url;
        const char* key;
        std::optional<std::string> want;
    };
    // An empty value counts as absent, so the search goes on to a later pair with the same key. A
    // semicolon does not separate pairs, the key is decoded before it is compared and its case
    // matters, and only the first question mark starts the query.
    const Case cases[] = {
        {"/api/events?after=12", "after", "12"},
        {"/api/events?after=", "after", std::nullopt},
        {"/api/events?after=&after=7", "after", "7"},
        {"/api/events?x=1;after=5", "after", "5"},
        {"/api/events?after", "after", std::nullopt},
        {"/api/events", "after", std::nullopt},
        {"/m?l%61ng=en+gb", "lang", "en gb"},
        {"/m?Lang=en", "lang", std::nullopt},
        {"/m?a=1?lang=x", "a", "1?lang=x"},
    };
    for (const auto& c : cases) EXPECT_EQ(query_param(c.url, c.key), c.want) << c.url;
}

TEST(QueryHelpers, UrlDecodeValue) {
    // An escape that is cut short or not hexadecimal stays as written, and decoding resumes at the
    // next character: in "%%41" the first sign stays and "%41" becomes "A". A plus turns into a
    // space even after a stray percent sign. A byte that is not valid UTF-8 becomes the
    // replacement character, EF BF BD.
    const std::pair<const char*, const char*> cases[] = {
        {"a+b", "a b"},     {"%41", "A"},           {"%4", "%4"},    {"%zz1", "%zz1"},
        {"%+5", "% 5"},     {"%C3%A9", "\xC3\xA9"}, {"%FF", "\xEF\xBF\xBD"}, {"%%41", "%A"},
        {"100%", "100%"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(url_decode_value(in), want) << in;
}

TEST(QueryHelpers, Integers) {
    // The signed parser ignores spaces around the number, but not one between its digits.
    EXPECT_EQ(parse_query_i64(" 42 "), 42);
    EXPECT_EQ(parse_query_i64("-9223372036854775808"), INT64_MIN);
    // A value one above the 64-bit maximum gives no value; it is neither clamped nor wrapped
    // round.
    for (const char* bad : {"+", "", "-", "9223372036854775808", "1.0", "0x10", "4 2"})
        EXPECT_EQ(parse_query_i64(bad), std::nullopt) << bad;
    // The unsigned parser accepts a leading plus but is stricter about spaces: " 7" is refused
    // here, while the signed one reads " 42 ".
    EXPECT_EQ(parse_query_u64("+7"), 7u);
    EXPECT_EQ(parse_query_u64("18446744073709551615"), UINT64_MAX);
    for (const char* bad : {" 7", "-1", "18446744073709551616", "", "+"})
        EXPECT_EQ(parse_query_u64(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace qva
