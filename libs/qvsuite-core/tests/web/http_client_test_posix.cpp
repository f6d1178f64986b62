// The Linux stand-in of the network client against a loopback server of the
// test's own: plain HTTP only, loopback only, the same error texts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "http_client.h"

namespace {

// Answers each connection with what `reply` makes of the request text.
class LoopbackServer {
public:
    // The port is left at 0, so the system picks a free one and getsockname reads it back for
    // url(). The thread starts last, once the socket listens: a client may connect as soon as the
    // constructor returns, and waits in the queue until serve() accepts it.
    explicit LoopbackServer(std::function<std::string(const std::string&)> reply) : reply_(std::move(reply)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    // shutdown wakes the thread out of a blocked accept, which then fails and ends serve(). The
    // join also waits for a reply still being made, so a reply function that blocks must be
    // released before the server goes out of scope.
    ~LoopbackServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Read it after http_get has returned: serve() stores the request before it sends the answer,
    // and the next connection overwrites it.
    std::string last_request() const { return last_; }

private:
    // Connections are served one after another on a single thread; a second client waits in the
    // listen queue.
    void serve() {
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string req;
            char buf[4096];
            // The headers may arrive in several pieces, so reading goes on until the blank line
            // that ends them. Nothing is read past that, which suffices for GET requests without a
            // body.
            while (req.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<std::size_t>(n));
            }
            last_ = req;
            std::string out = reply_(req);
            // send may take only part of a large answer, so the rest is offered again from where
            // it stopped.
            for (std::size_t sent = 0; sent < out.size();) {
                // Clients that stop early, as in the limit and sink cases, close the connection
                // mid-answer. Without MSG_NOSIGNAL the next send could raise SIGPIPE and end the
                // whole test program.
                ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(c);
        }
    }
    std::function<std::string(const std::string&)> reply_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because the destructor sets it while the server thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::string last_;
};

// A wait that only a server which never answers reaches.
constexpr int kWait = 60000;

// The length counts bytes, not letters: "no está" is 8 in UTF-8.
std::string reply(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

TEST(HttpGetLoopback, StatusBodyAndHeadersSent) {
    LoopbackServer server([](const std::string& req) {
        // The space after the query makes the match cover the whole target, so a client that
        // dropped "?q=1" would get the 200 answer.
        if (req.starts_with("GET /missing?q=1 ")) return reply(404, "no está");
        return reply(200, "hola");
    });
    auto ok = http_get(server.url("/ok"), {{"User-Agent", "QVAudio/2"}, {"Cache-Control", "no-cache"}}, kWait);
    ASSERT_TRUE(ok) << ok.error;
    EXPECT_EQ(ok.response->status, 200);
    EXPECT_EQ(ok.response->body, "hola");
    EXPECT_NE(server.last_request().find("User-Agent: QVAudio/2\r\n"), std::string::npos);
    EXPECT_NE(server.last_request().find("Cache-Control: no-cache\r\n"), std::string::npos);
    auto missing = http_get(server.url("/missing?q=1"), {}, kWait);
    // A 404 is still a successful result: error is for requests that got no answer, and the status
    // is left to the caller.
    ASSERT_TRUE(missing) << missing.error;
    EXPECT_EQ(missing.response->status, 404);
    EXPECT_EQ(missing.response->body, "no está");
}

TEST(HttpGetLoopback, ChunkedAndCloseDelimitedBodies) {
    LoopbackServer server([](const std::string& req) -> std::string {
        // Two chunks of 4 and 7 bytes and the closing 0 must come out as the 11 bytes "hola,
        // mundo", without the size lines.
        if (req.starts_with("GET /chunked"))
            return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nhola\r\n7\r\n, mundo\r\n0\r\n\r\n";
        // With neither a length nor chunks, the body ends only when serve() closes the connection.
        return "HTTP/1.1 200 OK\r\n\r\nhasta el cierre";
    });
    auto chunked = http_get(server.url("/chunked"), {}, kWait);
    ASSERT_TRUE(chunked) << chunked.error;
    EXPECT_EQ(chunked.response->body, "hola, mundo");
    auto closed = http_get(server.url("/close"), {}, kWait);
    ASSERT_TRUE(closed) << closed.error;
    EXPECT_EQ(closed.response->body, "hasta el cierre");
}

TEST(HttpGetLoopback, BodyLimitAndSinkStop) {
    // Three blocks over the limit, so a body read in full would break the upper bound checked
    // below. It is declared before the server, whose reply refers to it from another thread.
    const std::string big(kHttpBodyLimit + 3 * kHttpReadBlock, 'b');
    LoopbackServer server([&](const std::string&) { return reply(200, big); });
    auto r = http_get(server.url("/big"), {}, kWait);
    ASSERT_TRUE(r) << r.error;
    EXPECT_GT(r.response->body.size(), kHttpBodyLimit);
    EXPECT_LE(r.response->body.size(), kHttpBodyLimit + kHttpReadBlock);
    int blocks = 0;
    ChunkSink stop = [&](std::string_view b) {
        ++blocks;
        EXPECT_LE(b.size(), kHttpReadBlock);
        return false;
    };
    auto s = http_get(server.url("/big"), {}, kWait, &stop);
    ASSERT_TRUE(s) << s.error;
    EXPECT_EQ(blocks, 1);
    // What the sink was given is not kept in the response as well.
    EXPECT_TRUE(s.response->body.empty());
}

TEST(HttpGetLoopback, FailuresGiveTheirTexts) {
    // The silent server holds its answer until the client has given up, so
    // only the client's own time-out can end the request.
    std::promise<void> gave_up;
    // Shared because std::function needs a copyable callable, and a lambda holding a plain
    // std::future is not.
    std::shared_future<void> go = gave_up.get_future().share();
    {
        LoopbackServer silent([go](const std::string&) {
            go.wait();
            return std::string();
        });
        auto slow = http_get(silent.url("/"), {}, 200);
        // Must come before the block ends: the server's destructor joins a thread that is still
        // waiting on go, and would hang.
        gave_up.set_value();
        EXPECT_EQ(slow.error, "error de red 12002 (tardó demasiado en responder: revisa tu internet)");
    }
    // A port that is bound but never listens refuses every connection, and
    // no other program can take it meanwhile.
    const int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // Bound with port 0, so the number the system chose has to be read back before an address can
    // be built from it.
    ASSERT_EQ(::getsockname(closed, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    auto refused = http_get("http://127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + "/", {}, kWait);
    ::close(closed);
    EXPECT_TRUE(refused.error.starts_with("error de red 12029 (no se pudo conectar")) << refused.error;
    // https is turned down even for a loopback address, and below plain http for a host that is
    // not loopback; both texts point to the Windows version.
    auto secure = http_get("https://127.0.0.1:1/", {}, kWait);
    EXPECT_NE(secure.error.find("versión de Windows"), std::string::npos) << secure.error;
    auto remote = http_get("http://example.com/", {}, kWait);
    EXPECT_NE(remote.error.find("versión de Windows"), std::string::npos) << remote.error;
}

}  // namespace
