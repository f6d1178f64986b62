// The event stream's bytes and rhythm, with short windows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "event_stream.h"
#include "http_server.h"
#include "json_text.h"
#include "web_test_support.h"

namespace qva {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Written {
    std::string bytes;
    Clock::time_point at;
};

// Collects the writes; from write number `fail_at` on they report failure.
struct Sink {
    std::mutex mu;
    std::vector<Written> writes;
    std::size_t fail_at = SIZE_MAX;
    std::function<bool(std::string_view)> fn() {
        return [this](std::string_view b) {
            std::lock_guard lock(mu);
            writes.push_back({std::string(b), Clock::now()});
            return writes.size() <= fail_at;
        };
    }
};

SseTiming fast(std::chrono::milliseconds length, std::chrono::milliseconds window) {
    SseTiming t;
    t.stream_length = length;
    t.window = window;
    return t;
}

// Payload of a chunk, checking its framing.
std::string unchunk(const std::string& chunk) {
    std::size_t crlf = chunk.find("\r\n");
    std::size_t len = std::stoul(chunk.substr(0, crlf), nullptr, 16);
    EXPECT_EQ(chunk.size(), crlf + 2 + len + 2);
    EXPECT_EQ(chunk.substr(chunk.size() - 2), "\r\n");
    for (char c : chunk.substr(0, crlf)) EXPECT_FALSE(c >= 'A' && c <= 'F');
    return chunk.substr(crlf + 2, len);
}

void push3(EventQueue& q) {
    q.push("preset", {{"preset", "plano"}}, 1.5);
    q.push("ptt", {{"down", true}}, 2.0);
    q.push("bypass", {{"on", false}}, 2.5);
}

TEST(EventStream, HeadThenQueuedEventsInOneChunkThenPingsThenEnd) {
    EventQueue q;
    push3(q);
    Sink sink;
    auto t0 = Clock::now();
    run_event_stream(sink.fn(), q, 0, fast(150ms, 60ms));
    auto took = Clock::now() - t0;
    ASSERT_GE(sink.writes.size(), 4u);
    EXPECT_EQ(sink.writes[0].bytes, kSseHead);
    EXPECT_EQ(kSseHead.size(), 129u);
    EXPECT_EQ(unchunk(sink.writes[1].bytes),
              "data: {\"preset\":\"plano\",\"kind\":\"preset\",\"seq\":1,\"t\":1.5}\n\n"
              "data: {\"down\":true,\"kind\":\"ptt\",\"seq\":2,\"t\":2.0}\n\n"
              "data: {\"on\":false,\"kind\":\"bypass\",\"seq\":3,\"t\":2.5}\n\n");
    for (std::size_t i = 2; i + 1 < sink.writes.size(); ++i) EXPECT_EQ(unchunk(sink.writes[i].bytes), ": ping\n\n");
    EXPECT_EQ(sink.writes.back().bytes, "0\r\n\r\n");
    // A pass that began before the deadline runs to its end, so the stream
    // lasts at least its length; one that ignored its end would never stop.
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 60s);
}

// Queued events go out at once, not after a window: with a window of ten
// minutes, anything but at once would keep the test far past its bound.
TEST(EventStream, QueuedEventsAreSentAtOnce) {
    EventQueue q;
    push3(q);
    Sink sink;
    sink.fail_at = 1;  // the page goes away after the events: the stream ends
    auto t0 = Clock::now();
    run_event_stream(sink.fn(), q, 0, fast(1200s, 600s));
    ASSERT_EQ(sink.writes.size(), 2u);
    EXPECT_NE(unchunk(sink.writes[1].bytes).find("\"seq\":3"), std::string::npos);
    EXPECT_LT(Clock::now() - t0, 60s);
}

TEST(EventStream, AfterSelectsEvents) {
    struct Case {
        std::int64_t after;
        int data_blocks;
    };
    const Case cases[] = {{-5, 3}, {0, 3}, {2, 1}, {3, 0}, {99, 0}};
    for (const auto& c : cases) {
        EventQueue q;
        push3(q);
        Sink sink;
        run_event_stream(sink.fn(), q, c.after, fast(30ms, 40ms));
        std::string all;
        for (std::size_t i = 1; i < sink.writes.size(); ++i) all += sink.writes[i].bytes;
        int blocks = 0;
        for (std::size_t at = all.find("data: "); at != std::string::npos; at = all.find("data: ", at + 1)) ++blocks;
        EXPECT_EQ(blocks, c.data_blocks) << c.after;
        if (c.data_blocks == 0) {
            EXPECT_NE(all.find(": ping\n\n"), std::string::npos) << c.after;
        }
    }
}

TEST(EventStream, EventPushedDuringTheWaitIsSentAtOnce) {
    EventQueue q;
    q.push("ptt", {{"down", false}}, 1.0);
    Sink sink;
    sink.fail_at = 1;  // the page "goes away" while the event is written
    Clock::time_point pushed;
    std::thread pusher([&] {
        std::this_thread::sleep_for(50ms);
        pushed = Clock::now();
        q.push("bypass", {{"on", true}}, 3.0);
    });
    auto t0 = Clock::now();
    // Windows of ten minutes: the event must wake the wait, not its end.
    run_event_stream(sink.fn(), q, 1, fast(1200s, 600s));
    pusher.join();
    ASSERT_EQ(sink.writes.size(), 2u);
    EXPECT_LT(sink.writes[1].at - pushed, 60s);
    EXPECT_NE(unchunk(sink.writes[1].bytes).find("\"seq\":2"), std::string::npos);
    // A failed write ends the stream at once, without the last chunk.
    EXPECT_LT(Clock::now() - t0, 60s);
}

TEST(EventStream, AfterAdvancesOnlyToIntegerSeqs) {
    EventQueue q;
    q.push("a", {}, 1.0);
    std::string all;
    // Event 2 arrives while event 1 is being written; the page goes away once
    // it has event 2, so no window of the stream is waited out.
    auto write = [&](std::string_view b) {
        all += b;
        if (b.find("\"seq\":1") != std::string_view::npos) q.push("b", {}, 2.0);
        return b.find("\"seq\":2") == std::string_view::npos;
    };
    run_event_stream(write, q, 0, fast(1200s, 600s));
    // Event 1 once, then event 2 once: `after` moved on after each send.
    EXPECT_EQ(all.find("\"seq\":1"), all.rfind("\"seq\":1"));
    EXPECT_NE(all.find("\"seq\":2"), std::string::npos);
    EXPECT_EQ(all.find("\"seq\":2"), all.rfind("\"seq\":2"));
}

TEST(EventStream, HeadWriteFailureEndsBeforeAnything) {
    EventQueue q;
    push3(q);
    Sink sink;
    sink.fail_at = 0;
    auto t0 = Clock::now();
    run_event_stream(sink.fn(), q, 0, fast(1200s, 600s));
    EXPECT_EQ(sink.writes.size(), 1u);
    EXPECT_LT(Clock::now() - t0, 60s);
}

// A stream the server dropped ends within a slice of its wait, not at the
// end of its window, and writes nothing more.
TEST(EventStream, CutStreamEndsWithoutWaitingForItsWindow) {
    EventQueue q;
    Sink sink;
    std::atomic<bool> cut{false};
    std::thread cutter([&] {
        std::this_thread::sleep_for(50ms);
        cut = true;
    });
    auto t0 = Clock::now();
    run_event_stream(sink.fn(), q, 0, fast(600s, 60s), [&] { return cut.load(); });
    cutter.join();
    EXPECT_LT(Clock::now() - t0, 20s);  // its window is 60 s
    ASSERT_EQ(sink.writes.size(), 1u);
    EXPECT_EQ(sink.writes[0].bytes, kSseHead);
}

// Streams opened far beyond their cap: each new one drops the oldest, whose
// threads end at once and count until they have, so the process never holds
// more threads than the limits allow.
TEST(EventStream, StreamFloodKeepsThreadsWithinTheLimits) {
    EventQueue q;
    ServerLimits lim;
    lim.max_connections = 12;
    lim.max_streams = 4;
    SseTiming timing;  // the real 15 s window
    webtest::ServerLoop s([&](std::unique_ptr<HttpRequest> r) { sse_stream(*r, q, 0, timing); }, lim);
    ASSERT_NE(s.port(), 0);
    const std::size_t base = webtest::thread_count();
    ASSERT_GT(base, 0u);
    // Two threads (its reader and its request's) for each connection that
    // runs: the limit and as many dropped ones on their way out.
    // A few threads of the test process outside the server (the sanitizer's,
    // an earlier test's last detached one) may come and go meanwhile; the
    // fault this guards against left hundreds.
    constexpr std::size_t kOthers = 8;
    const std::size_t ceiling = base + 2 * (2 * lim.max_connections) + kOthers;
    std::size_t most = base;
    std::vector<std::unique_ptr<webtest::TestClient>> clients;
    for (int i = 0; i < 200; ++i) {
        clients.push_back(std::make_unique<webtest::TestClient>(s.port()));
        ASSERT_TRUE(clients.back()->send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n")) << i;
        const std::string head = clients.back()->read_until(
            [](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; }, 30000);
        ASSERT_NE(head.find("text/event-stream"), std::string::npos) << i;
        most = std::max(most, webtest::thread_count());
        EXPECT_LE(s.server().open_connections(), lim.max_connections) << i;
        EXPECT_LE(s.server().running_connections(), 2 * lim.max_connections) << i;
    }
    EXPECT_LE(most, ceiling);
    // The dropped ones are gone soon; the newest streams stay.
    const auto until = Clock::now() + 30s;
    while (webtest::thread_count() > base + 2 * lim.max_streams && Clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_LE(webtest::thread_count(), base + 2 * lim.max_streams + kOthers);
    EXPECT_EQ(s.server().running_connections(), lim.max_streams);
}

TEST(EventStream, DataBlockIsOneCompactLine) {
    JsonValue ev = JsonValue::object();
    ev["text"] = "línea\nsegunda";
    ev["x"] = std::nan("");
    EXPECT_EQ(sse_data_block(ev), "data: {\"text\":\"línea\\nsegunda\",\"x\":null}\n\n");
}

}  // namespace
}  // namespace qva
