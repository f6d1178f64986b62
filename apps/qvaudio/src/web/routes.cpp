/*
 * Turns requests from the HTTP server into replies. request_loop gives each request a thread that
 * runs get_router, which checks the Host header, answers GET itself and passes POST to
 * post_router, where the token is checked before the body is read. Most routes only call a slot of
 * RouteHandlers with the shared Backend and send the result as JSON. The slots are called without
 * a test, and calling an empty std::function throws, so empty_route_slots has to find gaps before
 * requests are served. The context is shared as const between the threads, and the show and quit
 * callbacks run on threads of their own.
 */
#include "routes.h"

#include <array>
#include <charconv>
#include <system_error>
#include <thread>
#include <utility>

#include "backend.h"
#include "input_thread.h"
#include "link_target.h"
#include "session_token.h"
#include "sys.h"
#include "thread_start.h"

namespace qva {

// ---------------------------------------------------------------- replies

bool respond_bytes(HttpRequest& request, std::string_view body, std::string_view content_type, int status) {
    // no-store applies to images and scripts as well as JSON, so a browser does not reuse a reply
    // saved from an earlier run.
    HeaderList headers = {{"Content-Type", std::string(content_type)}, {"Cache-Control", "no-store"}};
    // A page of ours inside another site's frame can be clicked through an
    // invisible overlay; browsers refuse to frame it with these two.
    if (content_type.substr(0, 9) == "text/html") {
        // The test above compares only the first nine characters, so a type with a charset suffix
        // such as "text/html; charset=utf-8" gets these headers too.
        headers.emplace_back("X-Frame-Options", "DENY");
        headers.emplace_back("Content-Security-Policy", "frame-ancestors 'none'");
    }
    return request.respond(status, headers, body);
}

// If the value cannot be written as text, the partial output is dropped and the reply goes out
// with an empty body and the same status, so the exception does not leave the request thread.
bool json_reply(HttpRequest& request, const JsonValue& value, int status) {
    std::string text;
    try {
        json_write_compact(value, text);
    } catch (...) {
        text.clear();
    }
    return respond_bytes(request, text, "application/json; charset=utf-8", status);
}

bool not_found_reply(HttpRequest& request) {
    JsonValue v = JsonValue::object();
    v["error"] = "no encontrado";
    return json_reply(request, v, 404);
}

// ---------------------------------------------------------------- query helpers

std::string_view url_path(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

// Decodes form encoding: "a+b%21" becomes "a b!". A percent sign without two hex digits after it
// is kept as it stands, so "100%" survives. Sanitizing comes last because one character may be
// spread over several escapes: "%C3%B1" is a single letter made of two bytes, and neither is valid
// UTF-8 alone.
std::string url_decode_value(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            // Two hex digits make one byte: "%4A" gives 4 * 16 + 10 = 74, the letter J. The index
            // then skips both digits, and the loop's own increment passes the percent sign.
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return utf8_sanitize(out);
}

// Returns the first non-empty value for the key, decoded. Pairs end at "&" or ";", and a key with
// no value counts as absent: for "?id=&id=7" the result is "7", and for "?id" it is none.
// Splitting happens before decoding, so an escaped "%26" inside a value does not end it.
std::optional<std::string> query_param(std::string_view url, std::string_view key) {
    std::size_t q = url.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = url.substr(q + 1);
    while (true) {
        std::size_t sep = query.find_first_of("&;");
        std::string_view pair = query.substr(0, sep);
        std::size_t eq = pair.find('=');
        std::string_view k = pair.substr(0, eq);
        std::string_view v = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        if (!v.empty() && url_decode_value(k) == key) return url_decode_value(v);
        if (sep == std::string_view::npos) break;
        query.remove_prefix(sep + 1);
    }
    return std::nullopt;
}

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Accepts one optional sign followed by decimal digits and nothing else. An empty text, a lone
// sign, inner spaces or a number too large for T all give none.
template <typename T>
std::optional<T> parse_signed_digits(std::string_view s, bool allow_minus) {
    bool neg = false;
    if (!s.empty() && (s.front() == '+' || (allow_minus && s.front() == '-'))) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars understands a leading minus but not a plus, so the sign is stripped for the digit
    // check and only a minus is put back.
    std::string text = neg ? "-" + std::string(s) : std::string(s);
    T v{};
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // A value out of range ends here: 9223372036854775808 is one above the largest int64_t, so
    // from_chars reports an error.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

}  // namespace

std::optional<std::int64_t> parse_query_i64(std::string_view text) {
    while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
    // Spaces are trimmed first because a "+" in a query decodes to a space: "after=+5" arrives
    // here as " 5" and still gives 5.
    return parse_signed_digits<std::int64_t>(text, true);
}

// No trimming here and no minus sign, so " 5" and "-1" both give none.
std::optional<std::uint64_t> parse_query_u64(std::string_view text) { return parse_signed_digits<std::uint64_t>(text, false); }

std::string default_lang() { return "es"; }

// ---------------------------------------------------------------- checks

bool host_allowed(const HeaderList& headers) {
    std::optional<std::string_view> host;
    for (const auto& [n, v] : headers) {
        if (!iequals_ascii(n, "host")) continue;
        if (host) return false;  // two Host headers: ambiguous, refused
        host = v;
    }
    if (!host) return false;
    std::string_view h = *host;
    std::string_view name = h;
    // An IPv6 address contains colons itself, so its port can only be looked for after the closing
    // bracket: "[::1]:8080" splits into "[::1]" and ":8080".
    if (!h.empty() && h.front() == '[') {
        std::size_t close = h.find(']');
        if (close == std::string_view::npos) return false;
        name = h.substr(0, close + 1);
        h.remove_prefix(close + 1);
    } else {
        std::size_t colon = h.find(':');
        name = h.substr(0, colon);
        h = colon == std::string_view::npos ? std::string_view{} : h.substr(colon);
    }
    if (!h.empty()) {  // ":port", a port number of 1 to 5 digits
        // The size limit also bounds the arithmetic: five digits give at most 99999, which fits in
        // unsigned before the range check. A bare colon, as in "localhost:", is refused.
        if (h.front() != ':' || h.size() < 2 || h.size() > 6) return false;
        unsigned port = 0;
        for (char c : h.substr(1)) {
            if (c < '0' || c > '9') return false;
            port = port * 10 + static_cast<unsigned>(c - '0');
        }
        if (port > 65535) return false;
    }
    return name == "127.0.0.1" || iequals_ascii(name, "localhost") || name == "[::1]";
}

// The loop goes on after a match, so its length depends on the headers and not on where the right
// one stands.
bool token_matches(const HeaderList& headers, std::string_view token) {
    bool ok = false;
    for (const auto& [n, v] : headers)
        if (iequals_ascii(n, "x-token") && constant_time_equal(v, token)) ok = true;
    return ok;
}

// The extension picks the type from a fixed list, and a name outside that list is refused. The
// later checks look at the whole name, because serve_image appends it to a directory path.
std::optional<std::string_view> image_content_type(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    std::string_view type;
    if (ext == "png") type = "image/png";
    else if (ext == "ico") type = "image/x-icon";
    else if (ext == "svg") type = "image/svg+xml";
    else if (ext == "webp") type = "image/webp";
    else if (ext == "js") type = "text/javascript; charset=utf-8";
    else return std::nullopt;
    // Separators would let the name leave the image directory, and on Windows a colon selects a
    // drive or an alternate data stream.
    if (name == "." || name == ".." || name.find_first_of("\\:/") != std::string_view::npos) return std::nullopt;
    // Windows opens a device for these names whatever the extension.
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    // The stem ends at the first dot, not the last: "aux .tar.png" gives "aux ", is trimmed to
    // "aux" and becomes AUX here, which matches the device list.
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (auto d : kDevices)
        if (stem == d) return std::nullopt;
    // Covers the numbered ports, such as "com1.png" or "LPT9.svg". A longer stem such as "COM10"
    // is an ordinary name and passes.
    if (stem.size() == 4 && (stem.substr(0, 3) == "COM" || stem.substr(0, 3) == "LPT") && stem[3] >= '0' && stem[3] <= '9')
        return std::nullopt;
    return type;
}

// ---------------------------------------------------------------- loop

void run_deferred_callback(SharedCallback callback) {
    // Both a null pointer and an empty function are accepted and do nothing, so a context may
    // leave its callbacks unset.
    if (callback && *callback) (*callback)();
}

// Both arguments are taken by value: the request is destroyed when routing returns, and the
// context stays alive until then even if the loop has already ended.
void request_thread(std::unique_ptr<HttpRequest> request, std::shared_ptr<const RequestContext> context) {
    get_router(*request, context);
}

void request_loop(std::shared_ptr<HttpServer> server, std::shared_ptr<const RequestContext> context) {
    // A null request ends the loop. Requests already handed to threads carry on, since each holds
    // its own reference to the context.
    while (auto request = server->next_request()) {
        // The request travels through a shared holder so that a failed
        // start still releases it here (answered 500 by the server).
        auto holder = std::make_shared<std::unique_ptr<HttpRequest>>(std::move(request));
        start_named_thread(
            "qva-req", [holder, context] { request_thread(std::move(*holder), context); }, kRequestThreadStack);
    }
}

namespace {

// The lambda copies the shared pointer, so the callback outlives the request that started it. A
// start function set in the context replaces the normal thread start.
bool start_deferred(const RequestContext& context, const SharedCallback& callback) {
    auto body = [callback] { run_deferred_callback(callback); };
    if (context.start_thread) return context.start_thread(body);
    return start_detached_thread(body);
}

void serve_image(HttpRequest& request, const RequestContext& context, std::string_view path) {
    // Only the last path segment is used, so "/img/a/b.png" looks for b.png directly in ui/img.
    std::string_view name = path.substr(path.rfind('/') + 1);
    auto type = image_content_type(name);
    if (!type) {
        not_found_reply(request);
        return;
    }
    std::filesystem::path file = context.root / "ui" / "img" / utf8_path(name);
    std::error_code ec;
    std::string bytes;
    // read_file_bytes returns a true value on failure. The error_code overload keeps a failed file
    // lookup from throwing; a missing file, a directory and an unreadable file all get the same
    // 404.
    if (!std::filesystem::is_regular_file(file, ec) || read_file_bytes(file, bytes)) {
        not_found_reply(request);
        return;
    }
    respond_bytes(request, bytes, *type, 200);
}

std::string query_or(std::string_view url, std::string_view key, std::string fallback) {
    auto v = query_param(url, key);
    return v ? *v : fallback;
}

}  // namespace

void get_router(HttpRequest& request, const std::shared_ptr<const RequestContext>& context_ptr) {
    const RequestContext& context = *context_ptr;
    // This comes before the method is looked at, so it covers GET and POST alike. GET routes need
    // no token, which makes this their only check here.
    if (!host_allowed(request.headers())) {
        JsonValue v = JsonValue::object();
        v["error"] = "host no permitido";
        json_reply(request, v, 403);
        return;
    }
    std::string_view url = request.url();
    std::string_view path = url_path(url);
    if (request.method() == "POST") {
        post_router(request, context, path);
        return;
    }
    if (request.method() != "GET") {
        respond_bytes(request, "Unsupported method", "text/plain", 501);
        return;
    }
    const RouteHandlers& h = *context.handlers;
    Backend& backend = *context.backend;
    if (path == "/" || path == "/index.html") {
        respond_bytes(request, context.index_page, "text/html; charset=utf-8", 200);
    } else if (path == "/manual" || path == "/manual.html") {
        respond_bytes(request, h.manual_page(context, url), "text/html; charset=utf-8", 200);
    } else if (path == "/api/manual") {
        json_reply(request, h.manual(context.root, query_or(url, "lang", default_lang())), 200);
    } else if (path == "/api/events") {
        std::int64_t after = 0;
        // A missing, malformed or out-of-range "after" counts as 0 instead of failing the request.
        if (auto v = query_param(url, "after")) after = parse_query_i64(*v).value_or(0);
        std::shared_ptr<Backend> keep = context.backend;  // held for the whole stream
        sse_stream(request, keep->events(), after, context.sse_timing);
    } else if (path == "/api/state") {
        json_reply(request, h.state(backend), 200);
    } else if (path == "/api/history") {
        json_reply(request, h.history(backend), 200);
    } else if (path == "/api/update") {
        json_reply(request, h.update_status(backend), 200);
    } else if (path == "/api/voz") {
        JsonValue v;
        {
            // The inner block releases the state lock before the reply is sent, so a slow client
            // cannot hold up other users of the state.
            auto state = backend.lock_state();
            v = h.voz_state(backend, *state);
        }
        json_reply(request, v, 200);
    } else if (path == "/api/voz/meter") {
        json_reply(request, h.voz_meter(backend), 200);
    } else if (path == "/api/voz/wav") {
        std::string which = query_or(url, "which", "");
        std::uint64_t id = 0;
        if (auto v = query_param(url, "id")) id = parse_query_u64(*v).value_or(0);
        auto clip = h.voz_clip(backend, which, id);
        if (clip) respond_bytes(request, *clip, "audio/wav", 200);
        else not_found_reply(request);
    } else if (path == "/api/voz/diag") {
        json_reply(request, h.voz_diag(backend), 200);
    } else if (path == "/api/autostart") {
        json_reply(request, h.autostart(backend), 200);
    } else if (path == "/api/show") {
        // The thread is started before the reply is written, so "ok" is sent only when the
        // callback really has a thread to run on.
        if (!start_deferred(context, context.show_ui)) return;  // unanswered: the server sends 500
        JsonValue v = JsonValue::object();
        v["ok"] = true;
        json_reply(request, v, 200);
    } else if (path.substr(0, 5) == "/img/") {
        serve_image(request, context, path);
    } else {
        not_found_reply(request);
    }
}

void post_router(HttpRequest& request, const RequestContext& context, std::string_view path) {
    // The token, as soon as the head is read: a request without it is
    // refused at once, and its body is thrown away as it comes, never kept.
    if (!token_matches(request.headers(), context.token)) {
        // The body is still unread at this point, so the connection is not kept for another
        // request.
        request.close_after_reply();
        JsonValue v = JsonValue::object();
        v["ok"] = false;
        v["msg"] = "token inválido";
        json_reply(request, v, 403);
        return;
    }
    // The body, up to the declared length (a request without one has none).
    // The buffer grows with the bytes that arrive, not with the length a
    // client announces.
    std::string body;
    std::uint64_t limit = std::min<std::uint64_t>(request.content_length().value_or(0), kMaxPostBody);
    while (body.size() < limit) {
        char buf[64 * 1024];
        // Never asks for more than is left: with a declared length of 70000, a first read that
        // fills the 65536-byte buffer is followed by a request for at most 4464.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, limit - body.size()));
        long r = request.read_body(buf, want);
        if (r <= 0) break;
        body.append(buf, static_cast<std::size_t>(r));
    }
    // A body cut short by its deadline is not the request the page sent:
    // nothing runs on it.
    if (body.size() < limit && request.body_cut_off()) {
        request.close_after_reply();
        respond_bytes(request, "", "text/plain", 408);
        return;
    }
    // The body value: anything unreadable counts as an empty object.
    JsonValue value = JsonValue::object();
    // A valid body that is not an object, such as [1], replaces the empty object and reaches the
    // handlers unchanged, so they cannot assume an object.
    if (!body.empty())
        if (auto parsed = json_parse_strict_value(body)) value = std::move(*parsed);
    // Gives a copy of the member, or a null value when the key is absent or the body is not an
    // object, so a route can pass the result on without checking.
    auto member = [&value](const char* key) -> JsonValue {
        if (value.is_object()) {
            auto it = value.find(key);
            if (it != value.end()) return *it;
        }
        return JsonValue();
    };
    // The route.
    const RouteHandlers& h = *context.handlers;
    Backend& backend = *context.backend;
    // Routes that share the Action signature only choose a slot here, and one call below serves
    // them all. Routes with another signature or extra steps follow in the else chain.
    const RouteHandlers::Action* action = nullptr;
    if (path == "/api/apply") action = &h.apply;
    else if (path == "/api/prefs") action = &h.prefs;
    else if (path == "/api/eqapo") action = &h.eqapo;
    else if (path == "/api/update") action = &h.update_action;
    else if (path == "/api/balance") action = &h.balance;
    else if (path == "/api/preview") action = &h.preview;
    else if (path == "/api/calibration") action = &h.calibration;
    else if (path == "/api/userpreset") action = &h.user_preset;
    else if (path == "/api/history/revert") action = &h.history_revert;
    else if (path == "/api/autostart") action = &h.autostart_set;
    else if (path == "/api/voz") action = &h.voz_settings;
    if (action) {
        json_reply(request, (*action)(backend, value), 200);
    } else if (path == "/api/ab") {
        json_reply(request, h.toggle_ab(backend, member("on")), 200);
    } else if (path == "/api/voz/rec") {
        json_reply(request, h.voz_rec(backend), 200);
    } else if (path == "/api/voz/diag") {
        if (auto v = h.voz_diag_start(backend)) json_reply(request, *v, 200);
    } else if (path == "/api/party/state") {
        // The active flag is set first, so that party_state builds its reply after the change.
        h.set_party_active(value);
        json_reply(request, h.party_state(backend, value), 200);
    } else if (path == "/api/open") {
        JsonValue what = member("what");
        std::optional<std::string> target;
        // The client's text is not opened directly: link_target has to turn it into a target
        // first. If it gives none, nothing is started and "ok" is false.
        if (what.is_string()) target = link_target(what.get<std::string>());
        std::optional<std::string> not_opened;
        if (target) {
            if (opens_with_control(*target)) not_opened = h.start_control(backend, *target);
            else backend.platform().shell_open(*target);
        }
        JsonValue v = JsonValue::object();
        // For a shell_open target, "ok" says only that the target was recognised, since no result
        // is taken from that call. A start_control failure makes it false and adds the reason.
        v["ok"] = target.has_value() && !not_opened;
        if (not_opened) v["msg"] = *not_opened;
        json_reply(request, v, 200);
    } else if (path == "/api/quit") {
        JsonValue v = JsonValue::object();
        v["ok"] = true;
        json_reply(request, v, 200);
        // The reply goes out before the quit callback starts; in the other order the program could
        // begin closing before the page had its answer.
        start_deferred(context, context.quit);
    } else if (path == "/api/devices/refresh") {
        backend.platform().clear_probe_cache();
        JsonValue v = JsonValue::object();
        v["ok"] = true;
        json_reply(request, v, 200);
    } else if (path == "/api/manual/pdf") {
        json_reply(request, h.manual_pdf(context, member("lang")), 200);
    } else {
        not_found_reply(request);
    }
}

// ---------------------------------------------------------------- slots

std::vector<std::string_view> empty_route_slots(const RouteHandlers& handlers) {
    // The binding names every member, so a slot added to RouteHandlers does
    // not compile here until it is named, and its name goes in the list
    // right below.
    const auto& [state, history, update_status, voz_state, voz_meter, voz_diag, autostart, voz_clip, manual,
                 manual_page, apply, prefs, eqapo, update_action, balance, preview, calibration, user_preset,
                 history_revert, autostart_set, voz_settings, party_state, set_party_active, toggle_ab, voz_rec,
                 voz_diag_start, manual_pdf, start_control] = handlers;
    // The binding works by position, so its names must follow the declaration order in
    // RouteHandlers. Swapping two members there still compiles but would report the wrong name
    // here.
    const std::pair<std::string_view, bool> slots[] = {
        {"state", bool(state)},
        {"history", bool(history)},
        {"update_status", bool(update_status)},
        {"voz_state", bool(voz_state)},
        {"voz_meter", bool(voz_meter)},
        {"voz_diag", bool(voz_diag)},
        {"autostart", bool(autostart)},
        {"voz_clip", bool(voz_clip)},
        {"manual", bool(manual)},
        {"manual_page", bool(manual_page)},
        {"apply", bool(apply)},
        {"prefs", bool(prefs)},
        {"eqapo", bool(eqapo)},
        {"update_action", bool(update_action)},
        {"balance", bool(balance)},
        {"preview", bool(preview)},
        {"calibration", bool(calibration)},
        {"user_preset", bool(user_preset)},
        {"history_revert", bool(history_revert)},
        {"autostart_set", bool(autostart_set)},
        {"voz_settings", bool(voz_settings)},
        {"party_state", bool(party_state)},
        {"set_party_active", bool(set_party_active)},
        {"toggle_ab", bool(toggle_ab)},
        {"voz_rec", bool(voz_rec)},
        {"voz_diag_start", bool(voz_diag_start)},
        {"manual_pdf", bool(manual_pdf)},
        {"start_control", bool(start_control)},
    };
    // The views point to string literals, so the result stays valid after the handlers are gone.
    std::vector<std::string_view> empty;
    for (const auto& [name, set] : slots)
        if (!set) empty.push_back(name);
    return empty;
}

}  // namespace qva
