// Linux stand-in of the network client: plain HTTP/1.1 to the loopback
// interface only, enough for the demo and the tests; secure connections and
// other hosts need the Windows build. Failures use WinHTTP's codes so that
// the texts are the same.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "http_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// There is no TLS here, so the secure-failure flags are passed as 0.
HttpResult error_of(std::uint32_t code) { return HttpResult{std::nullopt, http_error_text_for(code, 0)}; }
HttpResult error_text(std::string text) { return HttpResult{std::nullopt, std::move(text)}; }

// Owns the descriptor, so every early return in http_get closes it. Don't copy it: each copy would
// close the same number again.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// Waits until the socket is ready for `events` or the time-out passes.
bool wait_ready(int fd, short events, int timeout_ms) {
    // A negative time-out makes poll wait without limit. A result above zero can also mean an
    // error or a hang-up on the socket, which the caller learns from its next call on it.
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

// Reads what is there; 0 at the end; none on a time-out (`timed_out` set) or error.
std::optional<std::size_t> recv_some(int fd, char* buf, std::size_t cap, int timeout_ms, bool& timed_out) {
    if (!wait_ready(fd, POLLIN, timeout_ms)) {
        timed_out = true;
        return std::nullopt;
    }
    for (;;) {
        ssize_t n = ::recv(fd, buf, cap, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        return static_cast<std::size_t>(n);
    }
}

// Accepts exactly "localhost" or a dotted IPv4 address, with no name lookup. The address is
// meaningful to the caller only when this returns true.
bool is_loopback_host(const std::string& host, in_addr& addr) {
    if (host == "localhost") {
        addr.s_addr = htonl(INADDR_LOOPBACK);
        return true;
    }
    if (::inet_pton(AF_INET, host.c_str(), &addr) != 1) return false;
    return (ntohl(addr.s_addr) >> 24) == 127;
}

// A response's head: status, how the body is framed.
struct Head {
    std::uint16_t status = 0;
    bool chunked = false;
    std::optional<std::uint64_t> length;
};

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Takes the head without its closing blank line, so the last header has no line ending and runs to
// the end of the text. The result holds copies, not views into the input.
Head parse_head(std::string_view head) {
    Head h;
    std::size_t eol = head.find("\r\n");
    std::string_view status_line = head.substr(0, eol);
    std::size_t sp = status_line.find(' ');
    // Three characters must follow the space. In "HTTP/1.1 200 OK" the space is at 8, so at least
    // 12 characters are needed, and the digits give 2, 20, 200. A shorter line leaves the status
    // at 0.
    if (sp != std::string_view::npos && status_line.size() >= sp + 4) {
        unsigned v = 0;
        for (char c : status_line.substr(sp + 1, 3)) v = v * 10 + static_cast<unsigned>(c - '0');
        h.status = static_cast<std::uint16_t>(v);
    }
    while (eol != std::string_view::npos) {
        std::size_t start = eol + 2;
        // The next line end is found before the line is examined, so the continue below still
        // advances the loop.
        eol = head.find("\r\n", start);
        std::string_view line = head.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name = lower(std::string(line.substr(0, colon)));
        // The value is lowered too, so "Chunked" is recognised as well as "chunked".
        std::string value = lower(std::string(line.substr(colon + 1)));
        value.erase(0, value.find_first_not_of(" \t"));
        if (name == "transfer-encoding" && value.find("chunked") != std::string::npos) h.chunked = true;
        if (name == "content-length") {
            std::uint64_t n = 0;
            for (char c : value) {
                if (c < '0' || c > '9') break;
                n = n * 10 + static_cast<std::uint64_t>(c - '0');
            }
            h.length = n;
        }
    }
    return h;
}

}  // namespace

HttpResult http_get(std::string_view url, const HttpHeaders& headers, std::int32_t timeout_ms, const ChunkSink* sink) {
    auto parts = split_url(url);
    if (!parts) return error_text("URL no válida");
    if (parts->secure)
        return error_text("las conexiones seguras (https) solo funcionan en la versión de Windows; en Linux este "
                          "cliente solo habla http con 127.0.0.1");
    in_addr addr{};
    if (!is_loopback_host(parts->host, addr))
        return error_text("en Linux este cliente solo se conecta a 127.0.0.1; " + parts->host +
                          " necesita la versión de Windows");
    // Zero or less means no limit, which poll expects as a negative number; a plain 0 would make
    // it return at once.
    const int wait_ms = timeout_ms <= 0 ? -1 : timeout_ms;

    Socket s;
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s.fd < 0) return error_of(kHttpErrCannotConnect);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(parts->port);
    sa.sin_addr = addr;
    // The socket is non-blocking, so connect normally reports EINPROGRESS and the time-out is
    // applied by waiting until the socket is writable. Writable only means that the attempt has
    // ended; SO_ERROR tells whether it succeeded.
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) return error_of(kHttpErrCannotConnect);
        if (!wait_ready(s.fd, POLLOUT, wait_ms)) return error_of(kHttpErrTimeout);
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) return error_of(kHttpErrCannotConnect);
    }
    std::string request = "GET " + parts->path + " HTTP/1.1\r\nHost: " + parts->host;
    if (parts->port != 80) request += ":" + std::to_string(parts->port);
    request += "\r\nUser-Agent: " + http_agent(headers) + "\r\n" + http_header_block(headers) +
               "Connection: close\r\n\r\n";
    for (std::size_t sent = 0; sent < request.size();) {
        if (!wait_ready(s.fd, POLLOUT, wait_ms)) return error_of(kHttpErrTimeout);
        // send may take only part of the request, so the loop continues from the count already
        // sent. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
        // would end the process.
        ssize_t n = ::send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return error_of(kHttpErrConnectionError);
        sent += static_cast<std::size_t>(n);
    }

    // The head, then whatever of the body came with it.
    bool timed_out = false;
    std::string buffered;
    std::size_t head_end = std::string::npos;
    char tmp[16384];
    // The whole buffer is searched each time because the blank line can be split between two
    // reads. A connection that closes before it arrives is an error.
    while ((head_end = buffered.find("\r\n\r\n")) == std::string::npos) {
        if (buffered.size() > 65536) return error_of(kHttpErrConnectionError);
        auto got = recv_some(s.fd, tmp, sizeof tmp, wait_ms, timed_out);
        if (!got || *got == 0) return error_of(timed_out ? kHttpErrTimeout : kHttpErrConnectionError);
        buffered.append(tmp, *got);
    }
    Head head = parse_head(std::string_view(buffered).substr(0, head_end));
    // Drops the head and its four separator bytes, so the buffer starts with the body. This must
    // come after parse_head, which reads a view of this same buffer.
    buffered.erase(0, head_end + 4);

    // Raw bytes from the socket, the buffered ones first.
    auto raw = [&](char* buf, std::size_t cap) -> std::optional<std::size_t> {
        if (!buffered.empty()) {
            std::size_t n = std::min(cap, buffered.size());
            std::memcpy(buf, buffered.data(), n);
            buffered.erase(0, n);
            return n;
        }
        return recv_some(s.fd, buf, cap, wait_ms, timed_out);
    };
    // Counts down only when a length was declared. Otherwise it stays at the maximum and the body
    // runs until the server closes.
    std::uint64_t left = head.length.value_or(UINT64_MAX);
    std::uint64_t chunk_left = 0;
    bool chunks_done = false;
    // One line of the chunked framing (size or trailer), byte by byte.
    auto raw_line = [&]() -> std::optional<std::string> {
        std::string line;
        char c;
        // The cap keeps a peer that sends no line end from growing the line without bound;
        // reaching it fails the read.
        while (line.size() < 1024) {
            auto got = raw(&c, 1);
            if (!got || *got == 0) return std::nullopt;
            if (c == '\n') return line;
            if (c != '\r') line.push_back(c);
        }
        return std::nullopt;
    };
    auto read = [&](char* buf, std::size_t cap) -> std::optional<std::size_t> {
        // Chunked framing takes precedence, and a declared length is then ignored.
        if (head.chunked) {
            if (chunks_done) return 0;
            if (chunk_left == 0) {
                auto line = raw_line();
                if (!line) return std::nullopt;
                std::uint64_t n = 0;
                for (char c : *line) {
                    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                           : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
                    // Parsing stops at the first character that isn't a hex digit, so an extension
                    // is skipped: "1a;x" gives 1, then 1 * 16 + 10 = 26.
                    if (d < 0) break;
                    n = n * 16 + static_cast<std::uint64_t>(d);
                }
                // The last chunk has size zero. Trailers after it stay unread, which is fine
                // because the connection isn't reused. The flag makes later calls return 0 without
                // touching the socket.
                if (n == 0) {
                    chunks_done = true;
                    return 0;
                }
                chunk_left = n;
            }
            // Never asks for more than the current chunk holds, so the framing bytes don't leak
            // into the body. With 26 bytes left and a cap of 65,536, at most 26 are read.
            auto got = raw(buf, static_cast<std::size_t>(std::min<std::uint64_t>(cap, chunk_left)));
            if (!got || *got == 0) return std::nullopt;
            chunk_left -= *got;
            // The line end after the chunk's data is consumed here; otherwise the next call would
            // read it as an empty size line.
            if (chunk_left == 0 && !raw_line()) return std::nullopt;
            return got;
        }
        if (left == 0) return 0;
        auto got = raw(buf, static_cast<std::size_t>(std::min<std::uint64_t>(cap, left)));
        if (!got) return std::nullopt;
        if (*got == 0 && head.length) return std::nullopt;  // closed before the declared end
        if (head.length) left -= *got;
        return got;
    };
    HttpResponse response;
    response.status = head.status;
    // On failure the partial body is discarded, but a sink keeps the blocks it was already given.
    // The timed_out flag, set inside recv_some, picks between the two error codes.
    if (!http_read_body(read, sink, response.body))
        return error_of(timed_out ? kHttpErrTimeout : kHttpErrConnectionError);
    return HttpResult{std::move(response), {}};
}
