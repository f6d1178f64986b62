// The HTTP/1.1 server: head parsing, framing, keep-alive, 100-continue,
// unanswered requests and the limits that keep one client from blocking
// the others.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "web_test_support.h"

namespace qva {
namespace {

using namespace std::chrono_literals;
using webtest::exchange;
using webtest::parse_reply;
using webtest::ServerLoop;
using webtest::TestClient;

TEST(HttpHead, ParsesRequestLineAndHeadersInOrder) {
    RequestHead h;
    ASSERT_EQ(parse_request_head("POST /api/x?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Token:  ab c \t\r\nx-token: 2\r\n",
                                 100, h),
              HeadError::none);
    EXPECT_EQ(h.method, "POST");
    EXPECT_EQ(h.url, "/api/x?a=1");
    EXPECT_EQ(h.minor_version, 1);
    ASSERT_EQ(h.headers.size(), 3u);
    EXPECT_EQ(h.headers[1].first, "X-Token");
    EXPECT_EQ(h.headers[1].second, "ab c");  // blanks around the value dropped, inside kept
    EXPECT_EQ(h.headers[2].second, "2");
    ASSERT_EQ(parse_request_head("GET / HTTP/1.0\nHost: a\n", 100, h), HeadError::none);  // bare LF lines
    EXPECT_EQ(h.minor_version, 0);
}

TEST(HttpHead, RefusesWhatCouldBeReadTwoWays) {
    struct Case {
        const char* head;
        HeadError want;
    };
    const Case cases[] = {
        {"GET /\r\n", HeadError::malformed},
        {"GET  / HTTP/1.1\r\n", HeadError::malformed},
        {"GET / HTTP/1.1 \r\n", HeadError::malformed},
        {"G(T / HTTP/1.1\r\n", HeadError::malformed},
        {"GET /a\x01 HTTP/1.1\r\n", HeadError::malformed},
        {"GET / HTTP/1.1\r\nHost : x\r\n", HeadError::malformed},       // blank before the colon
        {"GET / HTTP/1.1\r\nHost: x\r\n folded\r\n", HeadError::malformed},
        {"GET / HTTP/1.1\r\nNoColon\r\n", HeadError::malformed},
        {"GET / HTTP/1.1\r\nA: b\x7f\r\n", HeadError::malformed},
        {"GET / HTTP/2.0\r\n", HeadError::version},
        {"GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\n", HeadError::too_large},  // limit 2 headers
    };
    for (const auto& c : cases) {
        RequestHead h;
        EXPECT_EQ(parse_request_head(c.head, 2, h), c.want) << c.head;
    }
}

TEST(HttpHead, DeclaredLength) {
    struct Case {
        HeaderList headers;
        std::optional<std::uint64_t> want;
        bool bad;
    };
    const Case cases[] = {
        {{}, std::nullopt, false},
        {{{"Content-Length", "12"}}, 12, false},
        {{{"content-length", "5"}, {"CONTENT-LENGTH", "5"}}, 5, false},
        {{{"Content-Length", "5"}, {"Content-Length", "6"}}, std::nullopt, true},
        {{{"Content-Length", "-1"}}, std::nullopt, true},
        {{{"Content-Length", "1a"}}, std::nullopt, true},
        {{{"Content-Length", ""}}, std::nullopt, true},
        {{{"Content-Length", "99999999999999999999999"}}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        bool bad = false;
        EXPECT_EQ(declared_length(c.headers, bad), c.want);
        EXPECT_EQ(bad, c.bad);
    }
}

TEST(HttpFraming, ChunkLengthIsLowerCaseHexAndDateIsImfFixdate) {
    EXPECT_EQ(chunk_frame(std::string(26, 'x')), "1a\r\n" + std::string(26, 'x') + "\r\n");
    EXPECT_EQ(chunk_frame(std::string(4096, 'y')).substr(0, 6), "1000\r\n");
    EXPECT_EQ(http_date(std::chrono::system_clock::time_point(784111777s)), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(http_date(std::chrono::system_clock::time_point(951782400s)), "Tue, 29 Feb 2000 00:00:00 GMT");
}

// Echoes the method, URL and body; answers with the status asked in the URL.
void echo(std::unique_ptr<HttpRequest> r) {
    std::string body;
    char buf[4096];
    long n;
    while ((n = r->read_body(buf, sizeof buf)) > 0) body.append(buf, static_cast<std::size_t>(n));
    r->respond(200, {{"Content-Type", "text/plain"}, {"Content-Length", "999"}, {"Connection", "upgrade"}},
               r->method() + " " + r->url() + " " + body);
}

TEST(HttpServerTest, KeepAliveAndPipelinedRequestsAnsweredInOrder) {
    ServerLoop s(echo);
    TestClient c(s.port());
    ASSERT_TRUE(c.ok());
    c.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nPOST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyzGET /c HTTP/1.1\r\nHost: x\r\n\r\n");
    auto a = parse_reply(c.read_reply());
    auto b = parse_reply(c.read_reply());
    auto d = parse_reply(c.read_reply());
    EXPECT_EQ(a.body, "GET /a ");
    EXPECT_EQ(b.body, "POST /b xyz");
    EXPECT_EQ(d.body, "GET /c ");
    // The program's framing headers are replaced by the server's own.
    EXPECT_EQ(a.header("Content-Length"), "7");
    EXPECT_FALSE(a.header("Connection"));
    EXPECT_TRUE(a.header("Date"));
    EXPECT_EQ(a.head.substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

TEST(HttpServerTest, ConnectionCloseRules) {
    ServerLoop s(echo);
    struct Case {
        const char* request;
        bool stays_open;
        std::optional<std::string> connection_header;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true, std::nullopt},
        {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false, "close"},
        {"GET / HTTP/1.0\r\nHost: x\r\n\r\n", false, "close"},
        {"GET / HTTP/1.0\r\nHost: x\r\nConnection: Keep-Alive\r\n\r\n", true, "keep-alive"},
        // A chunked upload is not read, so the connection cannot carry more.
        {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, "close"},
    };
    for (const auto& cs : cases) {
        TestClient c(s.port());
        c.send(cs.request);
        auto r = parse_reply(c.read_reply());
        EXPECT_EQ(r.status, 200) << cs.request;
        EXPECT_EQ(r.header("Connection"), cs.connection_header) << cs.request;
        if (cs.stays_open) {
            c.send("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
            EXPECT_EQ(parse_reply(c.read_reply()).body, "GET /again ") << cs.request;
        } else {
            EXPECT_TRUE(c.wait_closed()) << cs.request;
        }
    }
}

TEST(HttpServerTest, ChunkedUploadReachesHandlerWithoutBody) {
    ServerLoop s(echo);
    auto r = exchange(s.port(), "POST /p HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n");
    EXPECT_EQ(r.body, "POST /p ");
}

TEST(HttpServerTest, ContinueIsSentBeforeTheBodyIsRead) {
    ServerLoop s(echo);
    TestClient c(s.port());
    c.send("POST /u HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    std::string got = c.read_until([](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; });
    EXPECT_EQ(got, "HTTP/1.1 100 Continue\r\n\r\n");
    c.buffer().clear();
    c.send("hello");
    EXPECT_EQ(parse_reply(c.read_reply()).body, "POST /u hello");
}

TEST(HttpServerTest, UnreadBodyIsSkippedAndHeadRepliesCarryNoBody) {
    ServerLoop s([](std::unique_ptr<HttpRequest> r) { r->respond(200, {}, "0123456789"); });
    TestClient c(s.port());
    c.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcdHEAD / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(parse_reply(c.read_reply()).body, "0123456789");
    // HEAD: the length of the body that GET would get, and no bytes.
    std::string head = c.read_until([](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; });
    std::string first = head.substr(0, head.find("\r\n\r\n") + 4);
    c.buffer().erase(0, first.size());
    EXPECT_NE(first.find("Content-Length: 10\r\n"), std::string::npos);
    EXPECT_EQ(parse_reply(c.read_reply()).body, "0123456789");
}

TEST(HttpServerTest, RequestDroppedWithoutAnswerGets500AndServerGoesOn) {
    ServerLoop s([](std::unique_ptr<HttpRequest> r) {
        if (r->url() == "/ok") r->respond(200, {}, "fine");
    });
    auto dropped = exchange(s.port(), "GET /drop HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(dropped.status, 500);
    EXPECT_EQ(dropped.body, "");
    EXPECT_EQ(exchange(s.port(), "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n").body, "fine");
}

TEST(HttpServerTest, BadHeadsAreAnsweredAndClosed) {
    ServerLimits lim;
    lim.max_head_bytes = 1024;
    ServerLoop s(echo, lim);
    struct Case {
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n", 431},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(4000, 'a'), 431},  // never ends
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"GET / HTTP/3.0\r\nHost: x\r\n\r\n", 505},
        {"BAD\r\n\r\n", 400},
    };
    for (const auto& cs : cases) {
        TestClient c(s.port());
        c.send(cs.request);
        EXPECT_EQ(parse_reply(c.read_reply()).status, cs.status) << cs.request.substr(0, 40);
        EXPECT_TRUE(c.wait_closed()) << cs.request.substr(0, 40);
    }
}

TEST(HttpServerTest, SlowAndIdleClientsDoNotBlockOthersAndAreDropped) {
    // Time-outs far longer than the test, reached only when the test moves
    // the server's clock: the real request below cannot owe its answer to a
    // time-out, however slow the machine is.
    webtest::SkewedClock clock;
    ServerLimits lim;
    lim.now = clock.source();
    lim.sweep_interval_ms = 20;
    lim.head_timeout_ms = 600000;
    lim.idle_timeout_ms = 600000;
    lim.max_connections = 4;
    ServerLoop s(echo, lim);
    // A flood of connections that never send a complete head.
    std::vector<std::unique_ptr<TestClient>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<TestClient>(s.port()));
        if (i % 2) idle.back()->send("GET / HTT");  // a slow head
    }
    EXPECT_EQ(exchange(s.port(), "GET /real HTTP/1.1\r\nHost: x\r\n\r\n").body, "GET /real ");
    // The slow ones are closed once their time is up.
    clock.advance(601000ms);
    EXPECT_TRUE(idle.back()->wait_closed(60000));
    EXPECT_LE(s.server().open_connections(), lim.max_connections);
}

// A body may trickle in without ever hitting the wait of one read, and a
// reply may sit unread: both end at their overall deadline, on the server's
// own clock.
TEST(HttpServerTest, BodyAndReplyEndAtTheirOverallDeadlines) {
    webtest::SkewedClock clock;
    ServerLimits lim;
    lim.now = clock.source();
    lim.sweep_interval_ms = 20;
    std::promise<std::pair<bool, std::string>> body_result;
    std::promise<bool> reply_result;
    std::promise<void> handler_started;
    std::mutex m;
    std::condition_variable cv;
    std::size_t body_read = 0;
    ServerLoop s([&](std::unique_ptr<HttpRequest> r) {
        if (r->url() == "/big") {
            reply_result.set_value(r->respond(200, {}, std::string(32 << 20, 'x')));
            return;
        }
        handler_started.set_value();
        std::string body;
        char buf[64];
        long n;
        while ((n = r->read_body(buf, sizeof buf)) > 0) {
            body.append(buf, static_cast<std::size_t>(n));
            std::lock_guard<std::mutex> g(m);
            body_read = body.size();
            cv.notify_all();
        }
        body_result.set_value({r->body_cut_off(), body});
        std::lock_guard<std::mutex> g(m);
        cv.notify_all();
    }, lim);

    TestClient slow(s.port());
    slow.send("POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n");
    // The body's deadline counts from the head: the clock moves only once
    // the handler runs, and each byte only after the one before was read, so
    // a loaded machine cannot shift which byte meets the deadline.
    ASSERT_EQ(handler_started.get_future().wait_for(60s), std::future_status::ready);
    auto body_done = body_result.get_future();
    // Each byte comes well inside the wait of one read (2 s of 10), but
    // together they outlast the body's deadline (15 s from the head).
    for (std::size_t i = 0; i < 12 && body_done.wait_for(0ms) != std::future_status::ready; ++i) {
        slow.send("b");
        {
            std::unique_lock<std::mutex> g(m);
            cv.wait_for(g, 60s, [&] {
                return body_read > i || body_done.wait_for(0ms) == std::future_status::ready;
            });
        }
        clock.advance(2000ms);
    }
    ASSERT_EQ(body_done.wait_for(60s), std::future_status::ready);
    auto [cut, body] = body_done.get();
    EXPECT_TRUE(cut);
    EXPECT_GE(body.size(), 6u);   // not before 15 s of the server's clock
    EXPECT_LE(body.size(), 10u);  // nor long after
    EXPECT_TRUE(slow.wait_closed(2000));

    // A client that asks for a big reply and never reads it.
    TestClient sink(s.port());
    sink.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    auto reply_done = reply_result.get_future();
    EXPECT_EQ(reply_done.wait_for(300ms), std::future_status::timeout);  // blocked on the full socket
    // The reply's deadline counts from its start, which a loaded machine may
    // delay: keep moving the clock past it until the write gives up.
    for (auto until = std::chrono::steady_clock::now() + 60s;
         reply_done.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < until;) {
        clock.advance(16000ms);
        reply_done.wait_for(200ms);
    }
    ASSERT_EQ(reply_done.wait_for(0ms), std::future_status::ready);
    EXPECT_FALSE(reply_done.get());
}

// Hundreds of connections that trickle bodies or hold event streams: the
// server stays within its limits and a client polling like the page does
// keeps being answered.
TEST(HttpServerTest, TrickledBodiesAndStreamFloodsDoNotLockOutThePage) {
    ServerLimits lim;
    lim.max_connections = 64;
    lim.max_streams = 4;
    std::atomic<int> live_streams{0};
    ServerLoop s([&](std::unique_ptr<HttpRequest> r) {
        if (r->url() == "/events") {
            auto raw = r->take_connection();
            ++live_streams;
            while (raw->write(": ping\n\n")) std::this_thread::sleep_for(20ms);
            --live_streams;
            return;
        }
        if (r->url() == "/state") {
            r->respond(200, {}, "state");
            return;
        }
        std::string body;
        char buf[64];
        long n;
        while ((n = r->read_body(buf, sizeof buf)) > 0) body.append(buf, static_cast<std::size_t>(n));
        r->respond(200, {}, body);
    }, lim);

    std::vector<std::unique_ptr<TestClient>> attackers;
    for (int i = 0; i < 300; ++i) {
        attackers.push_back(std::make_unique<TestClient>(s.port()));
        if (i % 4 == 3) {
            attackers.back()->send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
        } else {
            attackers.back()->send("POST /apply HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{");
        }
    }
    for (int poll = 0; poll < 20; ++poll) {
        // The attack goes on between the polls.
        for (int i = 0; i < 5; ++i) {
            attackers.push_back(std::make_unique<TestClient>(s.port()));
            attackers.back()->send("POST /apply HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{");
        }
        auto r = exchange(s.port(), "GET /state HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_EQ(r.status, 200) << "poll " << poll;
        EXPECT_EQ(r.body, "state");
    }
    EXPECT_LE(s.server().open_connections(), lim.max_connections);
    // Streams over the cap notice at their next write that they were ended.
    auto until = std::chrono::steady_clock::now() + 2s;
    while (live_streams > static_cast<int>(lim.max_streams) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_LE(live_streams.load(), static_cast<int>(lim.max_streams));
}

TEST(HttpServerTest, PortIsNeverShared) {
    auto first = HttpServer::bind(0);
    ASSERT_TRUE(first);
    EXPECT_FALSE(HttpServer::bind(first->port()));
    EXPECT_FALSE(net::listen_loopback(first->port(), 4));
}

TEST(HttpServerTest, RawConnectionWritesUnframedBytes) {
    ServerLoop s([](std::unique_ptr<HttpRequest> r) {
        auto raw = r->take_connection();
        EXPECT_FALSE(r->respond(200, {}, "late"));  // nothing is framed any more
        raw->write("HTTP/1.1 200 OK\r\n\r\nraw");
    });
    TestClient c(s.port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(c.wait_closed());
    EXPECT_EQ(c.buffer(), "HTTP/1.1 200 OK\r\n\r\nraw");
}

}  // namespace
}  // namespace qva
