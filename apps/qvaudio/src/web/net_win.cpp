// Winsock side of the socket seam.
#include "net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

namespace qva::net {

namespace {

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Returns a positive number when the socket is ready, 0 on timeout and a negative number on
// failure. POLLERR or POLLNVAL alone is a failure; together with POLLIN, POLLOUT or POLLHUP it
// passes as ready, so the caller's next recv or send meets the remaining data or the real error
// code.
int wait_for(SOCKET s, short events, int timeout_ms) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = events;
    int r = ::WSAPoll(&p, 1, timeout_ms);
    if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) && !(p.revents & (POLLIN | POLLOUT | POLLHUP))) return -1;
    return r;
}

void set_blocking(SOCKET s, bool blocking) {
    u_long mode = blocking ? 0 : 1;
    ::ioctlsocket(s, FIONBIO, &mode);
}

}  // namespace

// A failed WSAStartup is remembered too: it runs once and later callers get the stored result.
// listen_loopback and connect_loopback can ignore that result because WSASocketW then fails and
// they return none.
bool init() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        WSADATA data;
        ok = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ok;
}

std::optional<SocketHandle> listen_loopback(std::uint16_t port, int backlog) {
    init();
    // The no-inherit flag keeps child processes from holding a copy of the handle, which could
    // keep the port busy after this process closes it.
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return std::nullopt;
    // Without this another program could bind the same port beside us and
    // take our requests; with it, the port search moves on instead.
    BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in a = loopback_address(port);
    // Port 0 makes bind pick a free port, which local_port can read back.
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, backlog) != 0) {
        ::closesocket(s);
        return std::nullopt;
    }
    return static_cast<SocketHandle>(s);
}

std::uint16_t local_port(SocketHandle s) {
    sockaddr_in a{};
    int len = sizeof a;
    if (::getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

std::optional<SocketHandle> accept_connection(SocketHandle listener, int timeout_ms) {
    if (wait_for(static_cast<SOCKET>(listener), POLLRDNORM, timeout_ms) <= 0) return std::nullopt;
    SOCKET c = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (c == INVALID_SOCKET) return std::nullopt;
    BOOL one = TRUE;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    // Accepted sockets inherit non-blocking mode on some stacks; reads and
    // writes below wait with WSAPoll first, so blocking mode is expected.
    set_blocking(c, true);
    return static_cast<SocketHandle>(c);
}

long recv_some(SocketHandle s, char* buf, std::size_t n, int timeout_ms) {
    SOCKET so = static_cast<SOCKET>(s);
    int w = wait_for(so, POLLRDNORM, timeout_ms);
    if (w == 0) return kTimeout;
    if (w < 0) return kError;
    // recv takes an int, so a larger size_t is capped at 1 GiB instead of being cast to a negative
    // or truncated length.
    int want = n > 0x40000000 ? 0x40000000 : static_cast<int>(n);
    for (;;) {
        int r = ::recv(so, buf, want, 0);
        if (r > 0) return r;
        if (r == 0) return kClosed;
        int e = ::WSAGetLastError();
        if (e == WSAEINTR) continue;
        // A reset or aborted connection is reported like an orderly close, so callers treat a
        // departed peer one way.
        if (e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAESHUTDOWN) return kClosed;
        return kError;
    }
}

// The timeout covers each wait for buffer space, not the whole transfer, and false may come after
// part of the data has gone out.
bool send_all(SocketHandle s, const char* data, std::size_t n, int timeout_ms) {
    SOCKET so = static_cast<SOCKET>(s);
    while (n > 0) {
        if (wait_for(so, POLLWRNORM, timeout_ms) <= 0) return false;
        int want = n > 0x40000000 ? 0x40000000 : static_cast<int>(n);
        int r = ::send(so, data, want, 0);
        if (r == SOCKET_ERROR) {
            if (::WSAGetLastError() == WSAEINTR) continue;
            return false;
        }
        data += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

void shutdown_both(SocketHandle s) { ::shutdown(static_cast<SOCKET>(s), SD_BOTH); }

void shutdown_send(SocketHandle s) { ::shutdown(static_cast<SOCKET>(s), SD_SEND); }

void close_socket(SocketHandle s) { ::closesocket(static_cast<SOCKET>(s)); }

std::optional<SocketHandle> connect_loopback(std::uint16_t port, int timeout_ms) {
    init();
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return std::nullopt;
    // Non-blocking mode lets connect return at once with WSAEWOULDBLOCK, so the select below can
    // bound the wait.
    set_blocking(s, false);
    sockaddr_in a = loopback_address(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // WSAPoll does not report a refused connect on older systems; select
        // reports it through the exception set.
        fd_set wr, ex;
        FD_ZERO(&wr);
        FD_ZERO(&ex);
        FD_SET(s, &wr);
        FD_SET(s, &ex);
        // 2500 ms becomes 2 seconds and 500000 microseconds.
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        if (::WSAGetLastError() != WSAEWOULDBLOCK || ::select(0, nullptr, &wr, &ex, &tv) <= 0 ||
            FD_ISSET(s, &ex)) {
            ::closesocket(s);
            return std::nullopt;
        }
        int err = 0;
        int len = sizeof err;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0 || err != 0) {
            ::closesocket(s);
            return std::nullopt;
        }
    }
    // recv_some and send_all do their own waiting and expect a blocking socket.
    set_blocking(s, true);
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return static_cast<SocketHandle>(s);
}

}  // namespace qva::net
