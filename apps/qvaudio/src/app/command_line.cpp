/*
 * Turns the arguments of a start into option structs, and fetches a page from a local port over a
 * raw socket. Splitting yields the program path first while the readers expect what follows it, so
 * a caller removes that element in between. The readers scan the same list independently and skip
 * what they do not know; a malformed number counts as not given. No state is kept between calls.
 */
#include "command_line.h"

#include <charconv>

#include "json_text.h"
#include "net.h"

namespace qva {

std::string build_number() {
    // Without a dot rfind gives npos, and npos + 1 wraps to 0, so the whole version is returned.
    std::string_view v = kAppVersion;
    return std::string(v.substr(v.rfind('.') + 1));
}

std::string version_line() {
    return "QV Audio v" + std::string(kAppVersion) + " (compilación " + build_number() + ", " +
           std::string(kBuildDate) + ")";
}

std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    // The program path: up to the closing quote, or the first blank or tab.
    std::string prog;
    // Backslashes escape nothing in the program path: "C:\dir\" ends at its second quote.
    if (i < line.size() && line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') prog += line[i++];
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') prog += line[i++];
    }
    // Pushed even when empty, so the first element is the program path for an empty line too.
    out.push_back(prog);
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size()) {
            char c = line[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            // Backslashes are special only in front of a quote. Two and a quote give one backslash
            // and a quote that opens or closes; three and a quote give one backslash and a literal
            // quote; C:\dir stays as it is.
            if (c == '\\') {
                std::size_t n = 0;
                while (i < line.size() && line[i] == '\\') ++n, ++i;
                if (i < line.size() && line[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                    // an even count leaves the quote to the code below
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (c == '"') {
                // A doubled quote inside a quoted part is one literal quote and the part goes on:
                // "a""b" gives a"b.
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        // An argument written as "" arrives here empty and is kept; an unclosed quote runs to the
        // end of the line.
        out.push_back(std::move(arg));
    }
    return out;
}

namespace {

// Accepts decimal digits after at most one plus sign: "+80" gives 80, while "", "+", "-1" and "8
// 0" give none.
template <typename T>
std::optional<T> parse_plus_digits(std::string_view s, T lo, T hi) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    // Read in 64 bits so that 65536 is compared with hi instead of wrapping to 0 in a 16-bit T;
    // longer numbers fail in from_chars.
    std::uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || v < lo || v > hi) return std::nullopt;
    return static_cast<T>(v);
}

}  // namespace

StartOptions read_start_options(const std::vector<std::string>& args) {
    StartOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--demo") o.demo = true;
        else if (a == "--no-elevate") o.no_elevate = true;
        else if (a == "--no-window") o.no_window = true;
        else if (a == "--startup") o.startup = o.no_window = true;
        else if (a == "--version") o.version = true;
        else if (a == "--uninstall") o.uninstall = true;
    }
    // The first valid port wins. A bad value leaves the port empty and the scan goes on, so
    // "--port 0 --port=8080" gives 8080.
    for (std::size_t i = 0; i < args.size() && !o.port; ++i) {
        std::string_view a = args[i];
        if (a == "--port" && i + 1 < args.size())
            o.port = parse_plus_digits<std::uint16_t>(args[i + 1], 1, 65535);
        else if (a.size() > 7 && a.substr(0, 7) == "--port=")
            o.port = parse_plus_digits<std::uint16_t>(a.substr(7), 1, 65535);
    }
    return o;
}

// The source and install paths are the two arguments right after the switch; with fewer there is
// no request. The pid in third place is optional, and text that is not a number, such as a
// following "--quiet", gives 0.
std::optional<ApplyRequest> read_apply_request(const std::vector<std::string>& args) {
    std::size_t at = 0;
    while (at < args.size() && args[at] != "--apply-update") ++at;
    if (at >= args.size() || args.size() - at < 3) return std::nullopt;
    ApplyRequest r;
    r.source = args[at + 1];
    r.install = args[at + 2];
    if (at + 3 < args.size()) r.pid = parse_plus_digits<std::uint32_t>(args[at + 3], 0, 4294967295u).value_or(0);
    // The first occurrence decides, and an option that ends the list has an empty value.
    auto value_after = [&args](std::string_view opt) {
        for (std::size_t i = 0; i < args.size(); ++i)
            if (args[i] == opt) return i + 1 < args.size() ? args[i + 1] : std::string();
        return std::string();
    };
    r.version = value_after("--version");
    r.from = value_after("--from-version");
    for (const auto& a : args) {
        if (a == "--quiet") r.quiet = true;
        if (a == "--no-relaunch") r.no_relaunch = true;
    }
    return r;
}

std::vector<std::string> args_without_no_elevate(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (const auto& a : args)
        if (a != "--no-elevate") out.push_back(a);
    return out;
}

std::optional<std::string> loopback_get(std::uint16_t port, std::string_view path, std::chrono::milliseconds timeout) {
    if (!net::init()) return std::nullopt;
    // The same limit goes to the connect, the send and each receive, so it does not bound the
    // whole exchange.
    int ms = static_cast<int>(timeout.count() < 1 ? 1 : timeout.count());
    auto s = net::connect_loopback(port, ms);
    if (!s) return std::nullopt;
    // With HTTP/1.0 the server closes the connection after its answer, and that close ends the
    // receive loop below.
    std::string req = "GET " + std::string(path) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    std::string got;
    if (net::send_all(*s, req.data(), req.size(), ms)) {
        char buf[8192];
        for (;;) {
            long r = net::recv_some(*s, buf, sizeof buf, ms);
            // An error ends the loop like a normal close, so an answer cut short is returned as
            // far as it came.
            if (r <= 0) break;
            got.append(buf, static_cast<std::size_t>(r));
        }
    } else {
        net::close_socket(*s);
        return std::nullopt;
    }
    net::close_socket(*s);
    if (got.empty()) return std::nullopt;
    return utf8_sanitize(got);
}

}  // namespace qva
