// The core library's network client: one synchronous GET over HTTPS (or
// plain HTTP) with Spanish error texts that say what to check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A response as received: the body (empty when a chunk sink took it) and the
// status code (0 when it could not be read).
struct HttpResponse {
    std::string body;
    std::uint16_t status = 0;
};

// Request headers in order. A "User-Agent" (any letter case) becomes the
// agent string instead of a header; without one the agent is "QVControl".
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Receives each block of the body (1 to 65,536 bytes) in order; false stops
// the download, which then ends as a success with an empty body.
using ChunkSink = std::function<bool(std::string_view block)>;

// Either a response or the error text meant for the user.
struct HttpResult {
    std::optional<HttpResponse> response;
    std::string error;
    explicit operator bool() const { return response.has_value(); }
};

// GET `url` ("https://" or "http://", exactly in these letters) with the
// time-out for name resolution, connection, sending and receiving. Without a
// sink the body stops growing once it passes kHttpBodyLimit. A status of 400
// or more is a response, not an error. Linux stand-in: plain HTTP to the
// loopback interface only.
HttpResult http_get(std::string_view url, const HttpHeaders& headers, std::int32_t timeout_ms,
                    const ChunkSink* sink = nullptr);

inline constexpr std::size_t kHttpReadBlock = 65536;
inline constexpr std::size_t kHttpBodyLimit = 64u * 1024 * 1024;

// ---- portable pieces, shared by the platform bodies and tested alone

// The parts of an address; none for "URL no válida".
struct UrlParts {
    bool secure = false;
    std::string host;
    std::uint16_t port = 0;
    std::string path;  // from the first "/" of the rest, query included; "/" when none
};
std::optional<UrlParts> split_url(std::string_view url);

// The agent string of a header list, and the other headers joined as
// "Name: value\r\n" in order.
std::string http_agent(const HttpHeaders& headers);
std::string http_header_block(const HttpHeaders& headers);

// The user's text for a WinHTTP error code and the thread's secure-failure
// flags: "error de red N" with the hint of the common codes.
std::string http_error_text_for(std::uint32_t code, std::uint32_t secure_flags);

// The domain named when a certificate belongs to another server: the host
// of the maker's update service.
inline constexpr std::string_view kHttpServiceDomain = "www.morvane.com";

// Error codes that the texts know (WinHTTP's numbers; the Linux stand-in
// reports its failures with the same codes).
inline constexpr std::uint32_t kHttpErrTimeout = 12002;
inline constexpr std::uint32_t kHttpErrNameNotResolved = 12007;
inline constexpr std::uint32_t kHttpErrCannotConnect = 12029;
inline constexpr std::uint32_t kHttpErrConnectionError = 12030;
inline constexpr std::uint32_t kHttpErrSecureFailure = 12175;
inline constexpr std::uint32_t kHttpErrAutodetectionFailed = 12180;

// The body-reading loop of both platform bodies. `read` fills up to the
// given number of bytes and returns how many (0 at the end), or none on a
// failed read. Returns false when a read failed (the caller reports it).
bool http_read_body(const std::function<std::optional<std::size_t>(char*, std::size_t)>& read,
                    const ChunkSink* sink, std::string& body);
