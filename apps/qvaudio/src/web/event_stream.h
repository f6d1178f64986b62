// GET /api/events: server-sent events written by hand on the raw connection
// with chunked transfer coding. One pass per wake-up: the queued events newer
// than `after` as "data:" blocks in one chunk, or ": ping" when the wait
// window ran out. The stream ends after its length with the last chunk.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "json_text.h"
#include "server_events.h"

namespace qva {

class HttpRequest;

// Times of the stream; tests shorten them.
struct SseTiming {
    std::chrono::milliseconds stream_length{300000};
    std::chrono::milliseconds window{15000};
    std::chrono::milliseconds least_sleep{50};
    // How often a waiting stream looks whether the server dropped its
    // connection: a dropped stream's thread ends within this, not at the
    // end of its window.
    std::chrono::milliseconds cut_check{200};
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: this thread sleeps
};

inline constexpr std::string_view kSseHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
    "Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n";

// The "data: ...\n\n" block of one event ("data: \n\n" when it cannot be
// written as JSON).
std::string sse_data_block(const JsonValue& event);

// Writes the stream through `write` (false: the peer has gone) and returns
// when it ends, or soon after `cut` turns true (the server dropped it).
void run_event_stream(const std::function<bool(std::string_view)>& write, const EventQueue& queue,
                      std::int64_t after, const SseTiming& timing, const std::function<bool()>& cut = {});

// Takes over the request's connection and streams the queue.
void sse_stream(HttpRequest& request, const EventQueue& queue, std::int64_t after, const SseTiming& timing);

}  // namespace qva
