// WinHTTP body of the network client: TLS 1.2 and 1.3 (TLS 1.2 alone where
// Windows refuses 1.3), one time-out for every phase, and the reason of a
// refused secure connection taken from WinHTTP's status callback.
#include <windows.h>
#include <winhttp.h>

#include "http_client.h"
#include "sys.h"

#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif

namespace {

// Set by the status callback, which WinHTTP calls on the thread that makes
// the synchronous request.
thread_local DWORD t_secure_flags = 0;

void CALLBACK secure_failure_callback(HINTERNET, DWORD_PTR, DWORD status, LPVOID info, DWORD info_length) {
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info != nullptr && info_length >= 4)
        t_secure_flags = *static_cast<const DWORD*>(info);
}

struct Internet {
    HINTERNET h = nullptr;
    ~Internet() {
        if (h) WinHttpCloseHandle(h);
    }
};

HttpResult failure() {
    HttpResult r;
    r.error = http_error_text_for(GetLastError(), t_secure_flags);
    return r;
}

}  // namespace

HttpResult http_get(std::string_view url, const HttpHeaders& headers, std::int32_t timeout_ms, const ChunkSink* sink) {
    auto parts = split_url(url);
    if (!parts) return HttpResult{std::nullopt, "URL no válida"};
    // Declared first so that they close last: request, connection, root.
    Internet root, connection, request;
    const std::wstring agent = wide(http_agent(headers));
    root.h = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, 0);
    if (!root.h)
        root.h = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0);
    if (!root.h) return failure();
    WinHttpSetTimeouts(root.h, timeout_ms, timeout_ms, timeout_ms, timeout_ms);
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(root.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        WinHttpSetOption(root.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    t_secure_flags = 0;
    WinHttpSetStatusCallback(root.h, secure_failure_callback, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);

    const std::wstring host = wide(parts->host);
    connection.h = WinHttpConnect(root.h, host.c_str(), parts->port, 0);
    if (!connection.h) return failure();
    const std::wstring path = wide(parts->path);
    request.h = WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES, parts->secure ? WINHTTP_FLAG_SECURE : 0);
    if (!request.h) return failure();
    // The wait for the response's head has a limit of its own in WinHTTP;
    // the caller's time-out bounds it too.
    DWORD head_timeout = static_cast<DWORD>(timeout_ms);
    WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_timeout, sizeof head_timeout);
    const std::string block = http_header_block(headers);
    const std::wstring wblock = wide(block);
    BOOL sent = block.empty()
                    ? WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)
                    : WinHttpSendRequest(request.h, wblock.c_str(), static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA,
                                         0, 0, 0);
    if (!sent || !WinHttpReceiveResponse(request.h, nullptr)) return failure();

    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    HttpResponse response;
    response.status = static_cast<std::uint16_t>(status);
    auto read = [&](char* buf, std::size_t cap) -> std::optional<std::size_t> {
        DWORD got = 0;
        if (!WinHttpReadData(request.h, buf, static_cast<DWORD>(cap), &got)) return std::nullopt;
        return got;
    };
    if (!http_read_body(read, sink, response.body)) return failure();
    return HttpResult{std::move(response), {}};
}
