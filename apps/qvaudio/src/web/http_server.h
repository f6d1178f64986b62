// A small HTTP/1.1 server for the loopback web service.
//
// One acceptor thread takes connections; each connection has a reader thread
// that parses request heads with bounded sizes and time-outs and hands each
// complete head to next_request(). The connection waits while its request is
// being handled, then reads the next one (keep-alive) or closes. A request
// dropped without an answer is answered 500 with an empty body.
//
// Every wait for the peer has an overall deadline (the head, the body counted
// from the end of its head, a reply counted from the start of its write),
// which the acceptor also enforces. At the connection limit the connection
// that has waited longest for its peer makes room, whatever it is waiting
// for; its threads count until they have ended, toward a ceiling of twice
// the limit. Taken-over connections (event streams) have a cap of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net.h"

namespace qva {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ServerLimits {
    std::size_t max_head_bytes = 64 * 1024;  // request line plus headers
    std::size_t max_header_count = 100;
    int head_timeout_ms = 10000;       // a started head must be complete within this
    int idle_timeout_ms = 30000;       // wait for the next request on a kept-alive connection
    int io_timeout_ms = 10000;         // each wait while reading a body or writing a reply
    int body_deadline_ms = 15000;      // the whole body, counted from the end of its head
    int write_deadline_ms = 15000;     // one whole reply or stream write, from its start
    std::size_t max_connections = 512; // and as many again that were dropped and are ending
    std::size_t max_streams = 16;      // taken-over connections; the oldest makes room
    int sweep_interval_ms = 100;       // how often the acceptor looks for passed deadlines
    int cut_check_ms = 100;            // how often a wait for the peer looks whether it was dropped
    std::size_t drain_limit = 1 << 20; // unread body bytes skipped to keep a connection
    int backlog = 128;
    // The clock of every deadline; tests move it by hand.
    std::function<std::chrono::steady_clock::time_point()> now;
};

// Parsed request head. Pure data so the parser can be tested on its own.
struct RequestHead {
    std::string method;
    std::string url;
    int minor_version = 1;  // HTTP/1.minor
    HeaderList headers;     // arrival order, values without surrounding blanks
};

enum class HeadError { none, malformed, too_large, version };

// Parses a head (request line and header lines, each ended by CR LF or LF,
// without the empty line that ends the head).
HeadError parse_request_head(std::string_view text, std::size_t max_headers, RequestHead& out);

// First value of a header, name compared ignoring ASCII case.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);
bool iequals_ascii(std::string_view a, std::string_view b);

// "Content-Length: 12" style framing of the body: the declared length, or
// none when absent; `bad` is set for an unreadable or contradictory length.
std::optional<std::uint64_t> declared_length(const HeaderList& headers, bool& bad);

// One chunk of chunked transfer coding: hex length (lower case), CR LF,
// payload, CR LF.
std::string chunk_frame(std::string_view payload);
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

std::string_view reason_phrase(int status);
std::string http_date(std::chrono::system_clock::time_point t);

struct Connection;
struct ServerCore;

// The raw connection of a request after take_connection(): the handler
// writes bytes itself (the event stream). Closing it ends the connection.
class RawConnection {
public:
    explicit RawConnection(std::shared_ptr<Connection> c);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    bool write(std::string_view bytes);
    bool flush();  // writes go straight to the socket; kept for the stream's rhythm
    // True once the server dropped the connection (to make room, or at the
    // stream cap) or a write failed: the handler should end now.
    bool cut() const;

private:
    std::shared_ptr<Connection> conn_;
    bool failed_ = false;
};

class HttpRequest {
public:
    HttpRequest(std::shared_ptr<Connection> conn, RequestHead head, std::optional<std::uint64_t> length);
    ~HttpRequest();  // answers 500 with an empty body when nothing was sent
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    const std::string& method() const { return head_.method; }
    const std::string& url() const { return head_.url; }
    const HeaderList& headers() const { return head_.headers; }
    std::optional<std::uint64_t> content_length() const { return length_; }

    // Reads up to n body bytes; 0 at the end of the declared body, -1 on an
    // error or time-out. Sends "100 Continue" before the first read when the
    // client asked for it.
    long read_body(char* buf, std::size_t n);

    // Answers once: status line, the given headers (framing headers among
    // them are dropped), Date, Server, Content-Length and the body. False
    // when already answered or when the write failed.
    bool respond(int status, const HeaderList& headers, std::string_view body);

    // True once a body read ended because the body's deadline passed or the
    // connection was dropped to make room: the body is incomplete.
    bool body_cut_off() const;

    // The body will not be read: the connection closes after the reply, and
    // what the client still sends is discarded, never kept.
    void close_after_reply();

    // Hands the socket to the caller; nothing more is framed by the server.
    // At the stream cap the oldest taken-over connection is ended.
    std::unique_ptr<RawConnection> take_connection();

    bool answered() const { return answered_; }

private:
    std::shared_ptr<Connection> conn_;
    RequestHead head_;
    std::optional<std::uint64_t> length_;
    std::uint64_t body_read_ = 0;
    bool continue_pending_ = false;
    bool answered_ = false;
    bool taken_ = false;
};

class HttpServer {
public:
    // Listens on 127.0.0.1:port (0: any free port); nullptr when it cannot.
    static std::shared_ptr<HttpServer> bind(std::uint16_t port, ServerLimits limits = {});
    ~HttpServer();

    std::uint16_t port() const { return port_; }
    // Blocks until a request arrives on any connection; nullptr once stopped.
    std::unique_ptr<HttpRequest> next_request();
    // Ends the wait of next_request, stops accepting and closes connections.
    void stop();
    // Connections that count against the limit (not dropped).
    std::size_t open_connections() const;
    // Connections whose threads still run, a dropped one until they have
    // ended: at most twice the limit.
    std::size_t running_connections() const;

private:
    HttpServer() = default;
    std::shared_ptr<ServerCore> core_;
    std::uint16_t port_ = 0;
};

}  // namespace qva
