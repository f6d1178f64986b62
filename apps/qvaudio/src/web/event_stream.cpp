/*
 * Streams queued events to one HTTP client as server-sent events. sse_stream takes over the raw
 * connection and hands run_event_stream a writer and a cut test; the loop then alternates between
 * waiting on the queue and sending one chunk. The `after` cursor moves along with the events sent,
 * so the next query asks for newer ones. The calling thread stays occupied until the stream ends.
 */
#include "event_stream.h"

#include <limits>
#include <thread>

#include "http_server.h"
#include "json_text.h"

namespace qva {

namespace {

// The seq of an event as the stream reads it: an integer in the signed
// 64-bit range, else none.
std::optional<std::int64_t> event_seq(const JsonValue& ev) {
    if (!ev.is_object()) return std::nullopt;
    auto it = ev.find("seq");
    if (it == ev.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        // A larger value would turn negative in the cast and move the cursor backwards.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

// Rounds up, so 0.4 ms left becomes a 1 ms wait; cut down to 0, it would make the wait loop spin.
std::chrono::milliseconds ceil_ms(std::chrono::steady_clock::duration d) {
    return std::chrono::ceil<std::chrono::milliseconds>(d);
}

}  // namespace

std::string sse_data_block(const JsonValue& event) {
    std::string out = "data: ";
    try {
        // Written to a separate string first, so a throw midway leaves no partial JSON in the
        // block.
        std::string text;
        json_write_compact(event, text);
        out += text;
    } catch (...) {
        // written as an empty data field
    }
    out += "\n\n";
    return out;
}

void run_event_stream(const std::function<bool(std::string_view)>& write, const EventQueue& queue,
                      std::int64_t after, const SseTiming& timing, const std::function<bool()>& cut) {
    if (!write(kSseHead)) return;
    auto is_cut = [&cut] { return cut && cut(); };
    // Every wait is cut into slices, so that a stream the server dropped
    // gives its thread back at once rather than at its next write.
    const auto slice = cut ? timing.cut_check : timing.window;
    // Tested only between passes: with the default times, a pass begun at 299 s may wait until 314
    // s.
    const auto deadline = timing.now() + timing.stream_length;
    while (timing.now() < deadline) {
        const auto window_start = timing.now();
        std::vector<JsonValue> events;
        for (;;) {
            if (is_cut()) return;
            std::uint32_t wake = 0;
            events = queue.events_after(after, &wake);
            if (!events.empty()) break;
            auto elapsed = timing.now() - window_start;
            if (elapsed >= timing.window) break;
            queue.wait_for_wake(wake, std::min(ceil_ms(timing.window - elapsed), slice));
        }
        std::string payload;
        if (!events.empty()) {
            for (const auto& ev : events) {
                payload += sse_data_block(ev);
                // An event without a usable seq is still sent but leaves the cursor where it was.
                if (auto s = event_seq(ev)) after = *s;
            }
        } else {
            auto now = timing.now();
            auto window_end = window_start + timing.window;
            if (window_end - now > timing.least_sleep) {
                auto rest = std::min(window_end, deadline) - now;
                while (rest > rest.zero()) {
                    if (is_cut()) return;
                    const auto step = std::min<std::chrono::steady_clock::duration>(rest, slice);
                    if (timing.sleep) timing.sleep(ceil_ms(step));
                    else std::this_thread::sleep_for(step);
                    rest -= step;
                }
            }
            payload = ": ping\n\n";
        }
        // Leaving here skips the last chunk, so the peer can tell a broken stream from one that
        // ran its length.
        if (is_cut() || !write(chunk_frame(payload))) return;
    }
    write(kLastChunk);
}

void sse_stream(HttpRequest& request, const EventQueue& queue, std::int64_t after, const SseTiming& timing) {
    auto raw = request.take_connection();
    if (!raw) return;
    // Both lambdas hold `raw` by reference, so it must outlive this call; its destructor then
    // hands the connection back.
    run_event_stream([&raw](std::string_view bytes) { return raw->write(bytes) && raw->flush(); }, queue, after,
                     timing, [&raw] { return raw->cut(); });
}

}  // namespace qva
