// The thin socket seam under the local web service and the single-instance
// probe: loopback TCP only. net_posix.cpp speaks BSD sockets, net_win.cpp
// Winsock; everything above (HTTP parsing, routing, the event stream) is
// portable and tested natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qva::net {

#ifdef _WIN32
using SocketHandle = std::uintptr_t;
#else
using SocketHandle = int;
#endif

// Results of recv_some besides a positive byte count.
inline constexpr long kClosed = 0;
inline constexpr long kError = -1;
inline constexpr long kTimeout = -2;

// Prepares the socket layer once per process (Winsock start-up; on POSIX
// nothing, since every send passes MSG_NOSIGNAL). Safe to call repeatedly.
bool init();

// A listening socket on 127.0.0.1:port. The port is never shared with another
// listener: on Windows SO_EXCLUSIVEADDRUSE; on Linux SO_REUSEADDR only lets
// us rebind over TIME_WAIT leftovers and refuses a second listener.
// Port 0 asks the system for a free port (tests).
std::optional<SocketHandle> listen_loopback(std::uint16_t port, int backlog);

// The port a bound socket listens on.
std::uint16_t local_port(SocketHandle s);

// Waits up to timeout_ms for a connection; nullopt on time-out or error.
std::optional<SocketHandle> accept_connection(SocketHandle listener, int timeout_ms);

// Waits up to timeout_ms (a negative value: for ever) for bytes and reads
// at most n of them. Returns the count, kClosed, kError or kTimeout.
long recv_some(SocketHandle s, char* buf, std::size_t n, int timeout_ms);

// Sends everything, waiting at most timeout_ms for each chunk to be taken.
bool send_all(SocketHandle s, const char* data, std::size_t n, int timeout_ms);

// Wakes any thread blocked on the socket; the handle stays valid.
void shutdown_both(SocketHandle s);
// Ends our sending side (the peer reads the end of the stream) while we may
// still read what it sends.
void shutdown_send(SocketHandle s);
void close_socket(SocketHandle s);

// A TCP connection to 127.0.0.1:port, established within timeout_ms.
std::optional<SocketHandle> connect_loopback(std::uint16_t port, int timeout_ms);

}  // namespace qva::net
