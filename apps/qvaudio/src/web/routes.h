// The routes of the local web service: the request loop, GET and POST
// routing, the x-token check, JSON replies and the query helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_stream.h"
#include "http_server.h"
#include "json_text.h"

namespace qva {

class Backend;
struct BackendState;
struct RequestContext;

using SharedCallback = std::shared_ptr<const std::function<void()>>;

// The handlers the routers call. Every slot is set: the program checks its
// own at start-up (empty_route_slots), and a test fills those it does not
// exercise from a fake.
struct RouteHandlers {
    using Read = std::function<JsonValue(Backend&)>;
    using Action = std::function<JsonValue(Backend&, const JsonValue& body)>;

    // GET
    Read state;          // /api/state
    Read history;        // /api/history
    Read update_status;  // /api/update
    std::function<JsonValue(Backend&, BackendState&)> voz_state;  // /api/voz, state lock held by the route
    Read voz_meter;      // /api/voz/meter
    Read voz_diag;       // /api/voz/diag
    Read autostart;      // /api/autostart
    std::function<std::optional<std::string>(Backend&, const std::string& which, std::uint64_t id)> voz_clip;
    std::function<JsonValue(const std::filesystem::path& root, const std::string& lang)> manual;  // /api/manual
    std::function<std::string(const RequestContext&, std::string_view url)> manual_page;         // /manual

    // POST
    Action apply, prefs, eqapo, update_action, balance, preview, calibration, user_preset, history_revert,
        autostart_set, voz_settings, party_state;
    std::function<void(const JsonValue& body)> set_party_active;
    std::function<JsonValue(Backend&, const JsonValue& on)> toggle_ab;
    Read voz_rec;
    // none: the diagnosis thread could not start and the request gets no reply
    std::function<std::optional<JsonValue>(Backend&)> voz_diag_start;
    std::function<JsonValue(const RequestContext&, const JsonValue& body)> manual_pdf;
    // Starts "control" with one argument, without waiting: nothing when it
    // started, else the reason the page shows.
    std::function<std::optional<std::string>(Backend&, const std::string& argument)> start_control;
};

// The names of the slots left empty, in the order RouteHandlers declares
// them (the member's name: "state", "manual_page" ...); none when every slot
// is set.
std::vector<std::string_view> empty_route_slots(const RouteHandlers& handlers);

struct RequestContext {
    std::string token;
    std::string index_page;
    std::shared_ptr<Backend> backend;
    SharedCallback show_ui;
    SharedCallback quit;
    std::uint16_t port = 0;
    // Not shared state: what the routes reach besides the fields above.
    std::filesystem::path root;  // application root: ui/img for the images
    std::shared_ptr<const RouteHandlers> handlers;
    SseTiming sse_timing;
    // Starts a short detached thread; false when it cannot (tests fail it).
    std::function<bool(std::function<void()>)> start_thread;
};

// Stack of each "qva-req" thread. A request needs little: its 64 KiB body
// buffer and the deepest body the reader accepts fit several times over.
// Thread stacks of the system's default size (8 MiB on Linux) are too large
// to be kept for reuse, so under load every request thread mapped and
// unmapped one, and the unmapping stalled every processor of the program.
inline constexpr std::size_t kRequestThreadStack = 512 * 1024;

// Body of "qva-http": one detached "qva-req" thread per request until the
// server stops.
void request_loop(std::shared_ptr<HttpServer> server, std::shared_ptr<const RequestContext> context);
void request_thread(std::unique_ptr<HttpRequest> request, std::shared_ptr<const RequestContext> context);
void run_deferred_callback(SharedCallback callback);

void get_router(HttpRequest& request, const std::shared_ptr<const RequestContext>& context);
void post_router(HttpRequest& request, const RequestContext& context, std::string_view path);

// HTML replies also carry the headers that forbid other sites to frame them.
bool respond_bytes(HttpRequest& request, std::string_view body, std::string_view content_type, int status);
bool json_reply(HttpRequest& request, const JsonValue& value, int status);
bool not_found_reply(HttpRequest& request);

// The URL up to its first "?" or "#".
std::string_view url_path(std::string_view url);
// Host header of a loopback name (127.0.0.1, localhost, [::1], optional port).
bool host_allowed(const HeaderList& headers);
// The x-token check: some header named x-token (any case) equals the token.
bool token_matches(const HeaderList& headers, std::string_view token);
// An image name under ui/img and its Content-Type, or none when refused.
std::optional<std::string_view> image_content_type(std::string_view name);

std::optional<std::string> query_param(std::string_view url, std::string_view key);
std::string url_decode_value(std::string_view bytes);
std::optional<std::int64_t> parse_query_i64(std::string_view text);
std::optional<std::uint64_t> parse_query_u64(std::string_view text);
std::string default_lang();

inline constexpr std::size_t kMaxPostBody = 16 * 1024 * 1024;

}  // namespace qva
