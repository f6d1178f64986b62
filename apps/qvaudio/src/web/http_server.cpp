#include "http_server.h"

#include "thread_start.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace qva {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- parsing

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

namespace {

bool is_tchar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Does a comma-separated header value (Connection) hold the token?
bool has_token(const HeaderList& headers, std::string_view name, std::string_view token) {
    for (const auto& [n, v] : headers) {
        if (!iequals_ascii(n, name)) continue;
        std::string_view rest = v;
        while (!rest.empty()) {
            std::size_t comma = rest.find(',');
            std::string_view item = trim_blanks(rest.substr(0, comma));
            if (iequals_ascii(item, token)) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

void append_number(std::string& out, std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_two(std::string& out, unsigned v) {
    out.push_back(static_cast<char>('0' + v / 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

HeadError parse_request_head(std::string_view text, std::size_t max_headers, RequestHead& out) {
    out = RequestHead{};
    auto next_line = [&text](std::string_view& line) {
        if (text.empty()) return false;
        std::size_t nl = text.find('\n');
        line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    };
    std::string_view line;
    if (!next_line(line)) return HeadError::malformed;
    // Request line: exactly three parts separated by single blanks.
    std::size_t s1 = line.find(' ');
    if (s1 == std::string_view::npos || s1 == 0) return HeadError::malformed;
    std::size_t s2 = line.find(' ', s1 + 1);
    if (s2 == std::string_view::npos || s2 == s1 + 1) return HeadError::malformed;
    std::string_view method = line.substr(0, s1), url = line.substr(s1 + 1, s2 - s1 - 1),
                     version = line.substr(s2 + 1);
    if (!std::all_of(method.begin(), method.end(), is_tchar)) return HeadError::malformed;
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return HeadError::malformed;
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
        version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9')
        return HeadError::malformed;
    if (version[5] != '1') return HeadError::version;
    out.method = std::string(method);
    out.url = std::string(url);
    out.minor_version = version[7] - '0';
    while (next_line(line)) {
        if (line.empty()) break;
        // Folded lines and blanks before the colon are refused: proxies and
        // servers disagree about them, which is how requests get smuggled.
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return HeadError::malformed;
        std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), is_tchar)) return HeadError::malformed;
        std::string_view value = trim_blanks(line.substr(colon + 1));
        for (char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return HeadError::malformed;
        if (out.headers.size() >= max_headers) return HeadError::too_large;
        out.headers.emplace_back(std::string(name), std::string(value));
    }
    return HeadError::none;
}

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (iequals_ascii(n, name)) return std::string_view(v);
    return std::nullopt;
}

std::optional<std::uint64_t> declared_length(const HeaderList& headers, bool& bad) {
    bad = false;
    std::optional<std::uint64_t> length;
    for (const auto& [n, v] : headers) {
        if (!iequals_ascii(n, "content-length")) continue;
        std::uint64_t x = 0;
        auto r = std::from_chars(v.data(), v.data() + v.size(), x);
        if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size() || (length && *length != x)) {
            bad = true;
            return std::nullopt;
        }
        length = x;
    }
    return length;
}

std::string chunk_frame(std::string_view payload) {
    std::string out;
    char buf[20];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(payload.size()), 16);
    out.reserve(payload.size() + 24);
    out.append(buf, r.ptr);
    out += "\r\n";
    out += payload;
    out += "\r\n";
    return out;
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Unknown";
    }
}

std::string http_date(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto secs = duration_cast<seconds>(t.time_since_epoch()).count();
    if (secs < 0) secs = 0;
    auto days = static_cast<std::int64_t>(secs / 86400);
    auto rem = static_cast<unsigned>(secs % 86400);
    year_month_day ymd{sys_days{std::chrono::days{days}}};
    weekday wd{sys_days{std::chrono::days{days}}};
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string out = kDays[wd.c_encoding()];
    out += ", ";
    append_two(out, static_cast<unsigned>(ymd.day()));
    out += ' ';
    out += kMonths[static_cast<unsigned>(ymd.month()) - 1];
    out += ' ';
    append_number(out, static_cast<std::uint64_t>(static_cast<int>(ymd.year())));
    out += ' ';
    append_two(out, rem / 3600);
    out += ':';
    append_two(out, rem / 60 % 60);
    out += ':';
    append_two(out, rem % 60);
    out += " GMT";
    return out;
}

// ---------------------------------------------------------------- server state

namespace {

constexpr Clock::rep kNoDeadline = std::numeric_limits<Clock::rep>::max();

}  // namespace

struct ServerCore {
    ServerLimits limits;
    net::SocketHandle listener{};
    std::mutex mu;
    std::condition_variable queue_cv;
    std::condition_variable conns_cv;
    std::deque<std::unique_ptr<HttpRequest>> queue;
    std::list<std::weak_ptr<Connection>> conns;
    std::size_t conn_count = 0;    // connections not dropped
    std::size_t live_count = 0;    // connections whose threads run, dropped ones included
    std::size_t stream_count = 0;  // taken-over connections not dropped
    std::atomic<bool> stopped{false};
    std::thread acceptor;

    Clock::time_point now() const { return limits.now ? limits.now() : Clock::now(); }
};

struct Connection {
    std::shared_ptr<ServerCore> core;
    net::SocketHandle sock{};
    std::string buf;       // bytes received and not yet used
    std::size_t pos = 0;   // first unused byte of buf
    // Guarded by core->mu.
    std::list<std::weak_ptr<Connection>>::iterator entry;
    bool dropped = false;  // shut down by the server; no longer counted
    bool closed = false;   // the socket is closed: never touched again
    bool stream = false;   // taken over by a handler
    Clock::time_point stream_since{};
    // Written by the connection's own threads, read by the acceptor: whether
    // a thread waits for the peer now, until when, and when bytes last moved.
    std::atomic<bool> peer_wait{true};
    std::atomic<Clock::rep> deadline_at{kNoDeadline};
    std::atomic<Clock::rep> progress_at{0};
    std::atomic<bool> cut{false};  // a deadline passed or the server dropped it
    Clock::time_point body_deadline{};
    // Hand-back from the request: guarded by mu.
    std::mutex mu;
    std::condition_variable cv;
    bool request_done = false;
    bool taken_over = false;
    bool keep = false;          // set at response time
    bool head_only = false;     // HEAD: no body bytes
    int minor_version = 1;
    bool close_after = false;   // framing forbids reuse (chunked upload, error)
    bool linger = false;        // unread body bytes may follow: discard them before closing
    std::uint64_t unread_body = 0;

    void finish(bool taken, std::uint64_t unread) {
        std::lock_guard lock(mu);
        request_done = true;
        taken_over = taken;
        unread_body = unread;
        cv.notify_all();
    }
};

namespace {

Clock::time_point after_ms(const ServerCore& core, int ms) { return core.now() + std::chrono::milliseconds(ms); }

// Milliseconds from now to the deadline, at least 0.
int ms_left(const ServerCore& core, Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - core.now()).count();
    if (left <= 0) return 0;
    return left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(left);
}

// Shuts a connection down from outside its threads (called with core.mu
// held). Its blocked wait ends at once and its threads close it.
void drop_locked(ServerCore& core, Connection& c) {
    if (c.dropped || c.closed) return;
    c.dropped = true;
    c.cut = true;
    --core.conn_count;
    if (c.stream) --core.stream_count;
    net::shutdown_both(c.sock);
}

// One wait for bytes from the peer, at most until the deadline. The wait
// is taken in slices: a shutdown from another thread does not end every
// system's wait (Winsock's poll sleeps on), and a dropped connection's
// thread must end soon, as it counts until it has.
long conn_recv(Connection& c, char* out, std::size_t n, Clock::time_point deadline) {
    c.deadline_at = deadline.time_since_epoch().count();
    c.peer_wait = true;
    long r = net::kTimeout;
    for (;;) {
        const int wait = ms_left(*c.core, deadline);
        if (wait <= 0 || c.cut) break;
        const int slice = std::max(1, std::min(wait, c.core->limits.cut_check_ms));
        r = net::recv_some(c.sock, out, n, slice);
        if (r != net::kTimeout) break;
    }
    c.peer_wait = false;
    c.deadline_at = kNoDeadline;
    if (r > 0) c.progress_at = c.core->now().time_since_epoch().count();
    if (r == net::kTimeout) c.cut = true;
    return r;
}

// Sends everything before the deadline. Pieces keep one blocking send short,
// so the time left is looked at between them; the acceptor ends a send that
// still outlives the deadline.
bool conn_send(Connection& c, std::string_view bytes, Clock::time_point deadline) {
    constexpr std::size_t kPiece = 64 * 1024;
    while (!bytes.empty()) {
        int wait = std::min(ms_left(*c.core, deadline), c.core->limits.io_timeout_ms);
        if (wait <= 0 || c.cut) {
            c.cut = true;
            return false;
        }
        std::size_t n = std::min(bytes.size(), kPiece);
        c.deadline_at = deadline.time_since_epoch().count();
        c.peer_wait = true;
        bool ok = net::send_all(c.sock, bytes.data(), n, wait);
        c.peer_wait = false;
        c.deadline_at = kNoDeadline;
        if (!ok) return false;
        c.progress_at = c.core->now().time_since_epoch().count();
        bytes.remove_prefix(n);
    }
    return true;
}

bool conn_send(Connection& c, std::string_view bytes) {
    return conn_send(c, bytes, after_ms(*c.core, c.core->limits.write_deadline_ms));
}

bool write_plain(Connection& c, int status, std::string_view body) {
    std::string out = "HTTP/1.1 ";
    append_number(out, static_cast<std::uint64_t>(status));
    out += ' ';
    out += reason_phrase(status);
    out += "\r\nDate: " + http_date(std::chrono::system_clock::now()) + "\r\nServer: qvaudio\r\nContent-Length: ";
    append_number(out, body.size());
    out += "\r\nConnection: close\r\n\r\n";
    out += body;
    return conn_send(c, out);
}

enum class Fill { ok, closed, timeout };

// Reads more bytes into the buffer, waiting at most until the deadline.
Fill fill(Connection& c, Clock::time_point deadline) {
    char tmp[16384];
    long r = conn_recv(c, tmp, sizeof tmp, deadline);
    if (r > 0) {
        c.buf.append(tmp, static_cast<std::size_t>(r));
        return Fill::ok;
    }
    return r == net::kTimeout ? Fill::timeout : Fill::closed;
}

// Finds the end of a head starting at from; returns the offset after the
// empty line, and the head length without it.
std::optional<std::pair<std::size_t, std::size_t>> head_end(const std::string& b, std::size_t from) {
    for (std::size_t i = b.find('\n', from); i != std::string::npos; i = b.find('\n', i + 1)) {
        if (i + 1 < b.size() && b[i + 1] == '\n') return std::make_pair(i + 2, i + 1 - from);
        if (i + 2 < b.size() && b[i + 1] == '\r' && b[i + 2] == '\n') return std::make_pair(i + 3, i + 1 - from);
    }
    return std::nullopt;
}

bool discard_body(Connection& c, std::uint64_t n) {
    std::size_t have = c.buf.size() - c.pos;
    std::size_t from_buf = static_cast<std::size_t>(std::min<std::uint64_t>(have, n));
    c.pos += from_buf;
    n -= from_buf;
    while (n > 0) {
        c.buf.clear();
        c.pos = 0;
        // After a slow handler the body's own deadline may have passed while
        // its bytes wait in the socket: a short grace keeps the connection.
        auto deadline = std::min(std::max(c.body_deadline, after_ms(*c.core, 1000)),
                                 after_ms(*c.core, c.core->limits.io_timeout_ms));
        if (fill(c, deadline) != Fill::ok) return false;
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(c.buf.size(), n));
        c.pos += take;
        n -= take;
    }
    return true;
}

void serve_connection(const std::shared_ptr<Connection>& conn) {
    Connection& c = *conn;
    const ServerLimits& lim = c.core->limits;
    ServerCore& core = *c.core;
    bool first = true;
    while (!core.stopped) {
        // Drop what earlier requests used.
        c.buf.erase(0, c.pos);
        c.pos = 0;
        // Blank lines before a request line are allowed and skipped.
        auto skip_blank_lines = [&c] {
            while (c.pos < c.buf.size() && (c.buf[c.pos] == '\r' || c.buf[c.pos] == '\n')) ++c.pos;
        };
        skip_blank_lines();
        auto deadline = after_ms(core, first ? lim.head_timeout_ms : lim.idle_timeout_ms);
        bool started = c.pos < c.buf.size();
        if (started) deadline = after_ms(core, lim.head_timeout_ms);
        std::optional<std::pair<std::size_t, std::size_t>> end;
        for (;;) {
            end = head_end(c.buf, c.pos);
            if (end) break;
            if (c.buf.size() - c.pos > lim.max_head_bytes) {
                write_plain(c, 431, "");
                return;
            }
            if (fill(c, deadline) != Fill::ok) return;  // slow, idle or gone: close
            skip_blank_lines();
            if (!started && c.pos < c.buf.size()) {
                started = true;
                deadline = after_ms(core, lim.head_timeout_ms);
            }
        }
        first = false;
        c.body_deadline = after_ms(core, lim.body_deadline_ms);
        if (end->second > lim.max_head_bytes) {
            write_plain(c, 431, "");
            return;
        }
        RequestHead head;
        HeadError err = parse_request_head(std::string_view(c.buf).substr(c.pos, end->second), lim.max_header_count, head);
        c.pos = end->first;
        if (err != HeadError::none) {
            write_plain(c, err == HeadError::too_large ? 431 : err == HeadError::version ? 505 : 400, "");
            return;
        }
        bool bad_length = false;
        std::optional<std::uint64_t> length = declared_length(head.headers, bad_length);
        if (bad_length) {
            write_plain(c, 400, "");
            return;
        }
        bool chunked_upload = find_header(head.headers, "transfer-encoding").has_value();
        if (chunked_upload) length.reset();  // its body is not read; the connection cannot be reused
        bool keep = head.minor_version >= 1 ? !has_token(head.headers, "connection", "close")
                                            : has_token(head.headers, "connection", "keep-alive");
        {
            std::lock_guard lock(c.mu);
            c.request_done = false;
            c.taken_over = false;
            c.keep = keep && !chunked_upload;
            c.close_after = chunked_upload;
            c.linger = chunked_upload;
            c.head_only = head.method == "HEAD";
            c.minor_version = head.minor_version;
        }
        auto request = std::make_unique<HttpRequest>(conn, std::move(head), length);
        {
            std::lock_guard lock(core.mu);
            if (core.stopped) return;  // the request answers 500 as it goes
            core.queue.push_back(std::move(request));
        }
        core.queue_cv.notify_one();
        bool reuse;
        std::uint64_t unread;
        {
            std::unique_lock lock(c.mu);
            c.cv.wait(lock, [&c] { return c.request_done; });
            if (c.taken_over) return;
            reuse = c.keep && !c.close_after;
            unread = c.unread_body;
            if (!reuse && unread > 0) c.linger = true;
        }
        if (!reuse) return;
        if (unread > 0 && (unread > lim.drain_limit || !discard_body(c, unread))) return;
    }
}

// Closing a socket with unread bytes makes the system reset the connection,
// and the peer may then lose the reply it has not read yet. So after a reply
// that left a body unread, our side is ended first and what still arrives is
// read and thrown away for a short while.
void linger_close(Connection& c) {
    net::shutdown_send(c.sock);
    auto deadline = after_ms(*c.core, std::min(c.core->limits.io_timeout_ms, 1000));
    std::uint64_t budget = 16 * 1024 * 1024;
    char tmp[16384];
    while (budget > 0) {
        long r = conn_recv(c, tmp, sizeof tmp, deadline);
        if (r <= 0) break;
        budget -= std::min<std::uint64_t>(budget, static_cast<std::uint64_t>(r));
    }
}

void connection_thread(std::shared_ptr<Connection> conn) {
    serve_connection(conn);
    auto core = conn->core;
    bool linger;
    {
        std::lock_guard lock(conn->mu);
        linger = conn->linger;
    }
    if (linger && !conn->cut && !core->stopped) linger_close(*conn);
    {
        std::lock_guard lock(core->mu);
        if (!conn->dropped) {
            --core->conn_count;
            if (conn->stream) --core->stream_count;
        }
        --core->live_count;
        conn->closed = true;
        core->conns.erase(conn->entry);
    }
    net::shutdown_both(conn->sock);
    net::close_socket(conn->sock);
    core->conns_cv.notify_all();
}

// At the connection limit, the connection that has waited longest for its
// peer makes room, whatever it waits for (a head, a body, a reply to be
// read): neither idle sockets nor trickled bodies can lock the page out.
// Connections whose request is being handled are left alone.
bool make_room(ServerCore& core) {
    std::shared_ptr<Connection> oldest;
    for (auto& w : core.conns) {
        auto c = w.lock();
        if (!c || c->dropped || c->closed || !c->peer_wait) continue;
        if (!oldest || c->progress_at < oldest->progress_at) oldest = c;
    }
    if (!oldest) return false;
    drop_locked(core, *oldest);
    return true;
}

// Room for one more connection (called with core.mu held by `lock`). At the
// limit the connection that waited longest for its peer is dropped. A
// dropped connection's threads still run until its wait notices the drop, so
// they count toward a ceiling of their own, as many again as the limit:
// dropping can never pile up threads without bound. At that ceiling the
// acceptor waits a moment for one of them to end.
bool make_way(ServerCore& core, std::unique_lock<std::mutex>& lock) {
    const std::size_t limit = core.limits.max_connections;
    if (core.stopped) return false;
    if (core.conn_count >= limit && !make_room(core)) return false;
    core.conns_cv.wait_for(lock, std::chrono::seconds(1),
                           [&] { return core.stopped || core.live_count < 2 * limit; });
    return !core.stopped && core.live_count < 2 * limit;
}

// Ends the waits that have outlived their deadline, whatever clock runs.
void sweep_deadlines(ServerCore& core) {
    auto now = core.now().time_since_epoch().count();
    std::lock_guard lock(core.mu);
    for (auto& w : core.conns) {
        auto c = w.lock();
        if (c && c->peer_wait && c->deadline_at < now) drop_locked(core, *c);
    }
}

void accept_loop(std::shared_ptr<ServerCore> core) {
    auto last_sweep = core->now();
    const auto sweep_every = std::chrono::milliseconds(core->limits.sweep_interval_ms);
    while (!core->stopped) {
        auto s = net::accept_connection(core->listener, core->limits.sweep_interval_ms);
        if (core->now() - last_sweep >= sweep_every || core->now() < last_sweep) {
            sweep_deadlines(*core);
            last_sweep = core->now();
        }
        if (!s) continue;
        auto conn = std::make_shared<Connection>();
        conn->core = core;
        conn->sock = *s;
        conn->progress_at = core->now().time_since_epoch().count();
        {
            std::unique_lock lock(core->mu);
            if (!make_way(*core, lock)) {
                net::close_socket(*s);
                continue;
            }
            ++core->conn_count;
            ++core->live_count;
            conn->entry = core->conns.insert(core->conns.end(), conn);
        }
        // A connection's reader needs little stack (its buffers are on the
        // heap or a few KiB); a small one spares every processor the flush
        // that unmapping a default-sized stack costs.
        if (!start_detached_thread([conn] { connection_thread(conn); }, 256 * 1024)) {
            std::lock_guard lock(core->mu);
            core->conns.erase(conn->entry);
            conn->closed = true;
            if (!conn->dropped) --core->conn_count;
            --core->live_count;
            net::close_socket(*s);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- request

HttpRequest::HttpRequest(std::shared_ptr<Connection> conn, RequestHead head, std::optional<std::uint64_t> length)
    : conn_(std::move(conn)), head_(std::move(head)), length_(length) {
    auto expect = find_header(head_.headers, "expect");
    continue_pending_ = expect && iequals_ascii(*expect, "100-continue") && head_.minor_version >= 1 &&
                        length_.value_or(0) > 0;
}

HttpRequest::~HttpRequest() {
    if (taken_) return;  // the RawConnection hands the connection back
    if (!answered_) respond(500, {}, "");
    std::uint64_t unread = length_ ? *length_ - body_read_ : 0;
    conn_->finish(false, unread);
}

long HttpRequest::read_body(char* buf, std::size_t n) {
    if (!length_ || body_read_ >= *length_ || n == 0 || taken_) return 0;
    Connection& c = *conn_;
    if (continue_pending_) {
        continue_pending_ = false;
        static constexpr std::string_view k100 = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!conn_send(c, k100)) {
            c.close_after = true;
            return -1;
        }
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, *length_ - body_read_));
    if (c.pos < c.buf.size()) {
        std::size_t take = std::min(want, c.buf.size() - c.pos);
        std::memcpy(buf, c.buf.data() + c.pos, take);
        c.pos += take;
        body_read_ += take;
        return static_cast<long>(take);
    }
    auto deadline = std::min(c.body_deadline, after_ms(*c.core, c.core->limits.io_timeout_ms));
    long r = conn_recv(c, buf, want, deadline);
    if (r <= 0) {
        c.close_after = true;  // the rest of the body is lost: the framing is gone
        return -1;
    }
    body_read_ += static_cast<std::uint64_t>(r);
    return r;
}

bool HttpRequest::body_cut_off() const { return conn_->cut; }

void HttpRequest::close_after_reply() {
    std::lock_guard lock(conn_->mu);
    conn_->close_after = true;
    conn_->linger = length_.value_or(0) > body_read_;
}

bool HttpRequest::respond(int status, const HeaderList& headers, std::string_view body) {
    if (answered_ || taken_) return false;
    answered_ = true;
    Connection& c = *conn_;
    std::uint64_t unread = length_ ? *length_ - body_read_ : 0;
    // A client still waiting for "100 Continue" may or may not send its body
    // now; a big unread body is not worth skipping. Either way: close.
    if (continue_pending_ || unread > c.core->limits.drain_limit) c.close_after = true;
    bool keep = c.keep && !c.close_after && !c.core->stopped;
    c.keep = keep;
    std::string out;
    out.reserve(256 + (c.head_only ? 0 : body.size()));
    out += "HTTP/1.1 ";
    append_number(out, static_cast<std::uint64_t>(status));
    out += ' ';
    out += reason_phrase(status);
    out += "\r\n";
    for (const auto& [n, v] : headers) {
        if (iequals_ascii(n, "content-length") || iequals_ascii(n, "transfer-encoding") ||
            iequals_ascii(n, "connection") || iequals_ascii(n, "date") || iequals_ascii(n, "server"))
            continue;
        out += n;
        out += ": ";
        out += v;
        out += "\r\n";
    }
    out += "Date: " + http_date(std::chrono::system_clock::now()) + "\r\nServer: qvaudio\r\nContent-Length: ";
    append_number(out, body.size());
    out += "\r\n";
    if (!keep) out += "Connection: close\r\n";
    else if (c.minor_version == 0) out += "Connection: keep-alive\r\n";
    out += "\r\n";
    if (!c.head_only) out += body;
    bool ok = conn_send(c, out);
    if (!ok) c.keep = false;
    return ok;
}

std::unique_ptr<RawConnection> HttpRequest::take_connection() {
    if (answered_ || taken_) return nullptr;
    taken_ = true;
    answered_ = true;
    ServerCore& core = *conn_->core;
    {
        std::lock_guard lock(core.mu);
        if (core.stream_count >= core.limits.max_streams) {
            // The oldest stream ends; its page opens a new one if it is still there.
            std::shared_ptr<Connection> oldest;
            for (auto& w : core.conns) {
                auto c = w.lock();
                if (!c || !c->stream || c->dropped || c->closed) continue;
                if (!oldest || c->stream_since < oldest->stream_since) oldest = c;
            }
            if (oldest) drop_locked(core, *oldest);
        }
        if (!conn_->dropped) {
            conn_->stream = true;
            conn_->stream_since = core.now();
            ++core.stream_count;
        }
    }
    return std::make_unique<RawConnection>(conn_);
}

RawConnection::RawConnection(std::shared_ptr<Connection> c) : conn_(std::move(c)) {}

RawConnection::~RawConnection() { conn_->finish(true, 0); }

bool RawConnection::write(std::string_view bytes) {
    if (failed_) return false;
    if (!conn_send(*conn_, bytes)) failed_ = true;
    return !failed_;
}

bool RawConnection::flush() { return !failed_; }

bool RawConnection::cut() const { return failed_ || conn_->cut; }

// ---------------------------------------------------------------- server

std::shared_ptr<HttpServer> HttpServer::bind(std::uint16_t port, ServerLimits limits) {
    if (!net::init()) return nullptr;
    auto listener = net::listen_loopback(port, limits.backlog);
    if (!listener) return nullptr;
    auto core = std::make_shared<ServerCore>();
    core->limits = std::move(limits);
    core->listener = *listener;
    std::shared_ptr<HttpServer> server(new HttpServer());
    server->core_ = core;
    server->port_ = net::local_port(*listener);
    try {
        core->acceptor = std::thread(accept_loop, core);
    } catch (const std::system_error&) {
        net::close_socket(*listener);
        return nullptr;
    }
    return server;
}

HttpServer::~HttpServer() { stop(); }

std::unique_ptr<HttpRequest> HttpServer::next_request() {
    std::unique_lock lock(core_->mu);
    core_->queue_cv.wait(lock, [this] { return core_->stopped || !core_->queue.empty(); });
    if (core_->stopped) return nullptr;
    auto r = std::move(core_->queue.front());
    core_->queue.pop_front();
    return r;
}

std::size_t HttpServer::open_connections() const {
    std::lock_guard lock(core_->mu);
    return core_->conn_count;
}

std::size_t HttpServer::running_connections() const {
    std::lock_guard lock(core_->mu);
    return core_->live_count;
}

void HttpServer::stop() {
    if (!core_) return;
    {
        // Set under the lock: a next_request() between its test and its wait
        // would otherwise miss the wake-up and wait for ever.
        std::lock_guard lock(core_->mu);
        if (core_->stopped.exchange(true)) return;
    }
    core_->queue_cv.notify_all();
    // A connection of our own wakes the acceptor from its wait at once.
    if (auto wake = net::connect_loopback(port_, 200)) net::close_socket(*wake);
    if (core_->acceptor.joinable()) {
        if (core_->acceptor.get_id() == std::this_thread::get_id()) core_->acceptor.detach();
        else core_->acceptor.join();
    }
    net::close_socket(core_->listener);
    std::deque<std::unique_ptr<HttpRequest>> pending;
    {
        std::lock_guard lock(core_->mu);
        pending.swap(core_->queue);
        for (auto& w : core_->conns)
            if (auto c = w.lock(); c && !c->closed) {
                c->cut = true;  // event streams notice it without writing
                net::shutdown_both(c->sock);
            }
    }
    pending.clear();  // each answers 500 to a socket that is shutting down
    std::unique_lock lock(core_->mu);
    core_->conns_cv.wait_for(lock, std::chrono::seconds(2), [this] { return core_->live_count == 0; });
}

}  // namespace qva
