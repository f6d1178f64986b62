// BSD sockets side of the socket seam.
#include "net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qva::net {

namespace {

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// poll() that survives signals; returns >0 ready, 0 time-out, <0 error.
int wait_for(int fd, short events, int timeout_ms) {
    // A signal makes poll() fail with EINTR, which is no answer about the socket, so the wait
    // starts again with the full timeout_ms.
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

}  // namespace

bool init() { return true; }

std::optional<SocketHandle> listen_loopback(std::uint16_t port, int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // Linux refuses a second listener on the address even with this option;
    // it only lets a restart bind over connections left in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback_address(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

// Needed after binding to port 0, when only the system knows the port it picked. Returns 0 on
// failure.
std::uint16_t local_port(SocketHandle s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

std::optional<SocketHandle> accept_connection(SocketHandle listener, int timeout_ms) {
    if (wait_for(listener, POLLIN, timeout_ms) <= 0) return std::nullopt;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// n must be above 0: a zero-length recv returns 0, which would read as kClosed. Polling first
// keeps the blocking recv within timeout_ms.
long recv_some(SocketHandle s, char* buf, std::size_t n, int timeout_ms) {
    for (;;) {
        int w = wait_for(s, POLLIN, timeout_ms);
        if (w == 0) return kTimeout;
        if (w < 0) return kError;
        ssize_t r = ::recv(s, buf, n, 0);
        if (r > 0) return static_cast<long>(r);
        if (r == 0) return kClosed;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        // A reset by the peer counts as an ordinary end of the connection, not as an error.
        return errno == ECONNRESET ? kClosed : kError;
    }
}

bool send_all(SocketHandle s, const char* data, std::size_t n, int timeout_ms) {
    while (n > 0) {
        // MSG_DONTWAIT keeps send from blocking on a blocking socket, so that waiting happens only
        // in the poll below, where timeout_ms applies. MSG_NOSIGNAL turns SIGPIPE on a closed peer
        // into a plain error return.
        ssize_t r = ::send(s, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            // The kernel may take only part: with n = 1000 and r = 600, data moves on by 600 and
            // 400 bytes remain for the next round.
            data += r;
            n -= static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The time-out restarts with each wait, so a slow peer can stretch the whole send well
            // past timeout_ms. After false, part of the data may already have gone out.
            if (wait_for(s, POLLOUT, timeout_ms) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

// Unlike close, this keeps the descriptor number reserved, so a thread still using it cannot hit
// an unrelated new socket.
void shutdown_both(SocketHandle s) { ::shutdown(s, SHUT_RDWR); }

void shutdown_send(SocketHandle s) { ::shutdown(s, SHUT_WR); }

void close_socket(SocketHandle s) { ::close(s); }

std::optional<SocketHandle> connect_loopback(std::uint16_t port, int timeout_ms) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // Non-blocking only while connecting, so that poll can bound the wait; the saved flags are put
    // back once connected.
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    sockaddr_in a = loopback_address(port);
    int r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (r != 0) {
        if (errno != EINPROGRESS || wait_for(fd, POLLOUT, timeout_ms) <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        // A socket also turns writable when connecting failed, so only SO_ERROR tells success (0)
        // from, say, a refused connection.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::fcntl(fd, F_SETFL, flags);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace qva::net
