// Portable pieces of the network client: address splitting, headers, error
// texts and the body-reading loop.
#include "http_client.h"

#include <vector>

namespace {

// Compares two names with only A to Z folded, so the result doesn't depend on the locale. Bytes
// outside that range must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Several bits can be set at once, and the first test that matches decides the text. With flags
// 0x28, both 0x20 and 0x8 are set and the clock advice is returned. Reordering the tests changes
// which advice wins. Zero or unlisted bits reach the general sentence at the end.
std::string secure_failure_text(std::uint32_t flags) {
    if (flags & 0x20)
        return "la fecha y hora de tu PC están mal: corrígelas en Configuración → Hora e idioma → Sincronizar ahora";
    if (flags & 0x8)
        return "Windows no confía en el certificado del sitio: casi siempre es el antivirus revisando conexiones "
               "seguras (escaneo HTTPS/SSL) o un proxy; también pasa si a Windows le faltan certificados raíz "
               "(Windows Update)";
    if (flags & 0x10)
        return "respondió un servidor que no es " + std::string(kHttpServiceDomain) +
               ": revisa el antivirus, el proxy o el DNS";
    if (flags & 0x1) return "no se pudo comprobar si el certificado sigue vigente: el firewall o la red bloquea esa consulta";
    if (flags & 0x80000000u) return "Windows no pudo hacer la conexión segura (TLS 1.2/1.3): actualiza Windows";
    return "falló la conexión segura: revisa la fecha y hora de tu PC y si el antivirus revisa conexiones HTTPS";
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view url) {
    UrlParts parts;
    std::string_view rest;
    if (url.starts_with("https://")) {
        parts.secure = true;
        rest = url.substr(8);
    } else if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else {
        return std::nullopt;
    }
    // Without a slash, find gives npos, so substr(0, npos) takes the whole rest as authority and
    // the path becomes "/".
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    parts.path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
    parts.port = parts.secure ? 443 : 80;
    parts.host = std::string(authority);
    // The search runs from the right, so only the last colon can introduce a port. If anything but
    // digits follows it, the whole authority stays as the host and the scheme's default port is
    // kept.
    std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
        std::string_view digits = authority.substr(colon + 1);
        bool all_digits = true;
        for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
        if (all_digits) {
            if (digits.empty()) return std::nullopt;
            std::uint32_t port = 0;
            for (char c : digits) {
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                // Testing after each digit keeps the 32-bit sum from wrapping however long the run
                // is. For 70000 the value is 7000 after four digits and 70000 after the fifth,
                // which is refused.
                if (port > 65535) return std::nullopt;
            }
            parts.host = std::string(authority.substr(0, colon));
            parts.port = static_cast<std::uint16_t>(port);
        }
    }
    return parts;
}

std::string http_agent(const HttpHeaders& headers) {
    for (const auto& [name, value] : headers)
        if (ascii_iequals(name, "user-agent")) return value;
    return "QVControl";
}

std::string http_header_block(const HttpHeaders& headers) {
    std::string out;
    for (const auto& [name, value] : headers) {
        // http_agent already delivers this entry as the agent string, so repeating it here would
        // send the header twice.
        if (ascii_iequals(name, "user-agent")) continue;
        out += name + ": " + value + "\r\n";
    }
    return out;
}

// The flags matter only for kHttpErrSecureFailure. A code without a hint gives just the number, so
// 12345 becomes "error de red 12345".
std::string http_error_text_for(std::uint32_t code, std::uint32_t secure_flags) {
    std::string text = "error de red " + std::to_string(code);
    std::string hint;
    switch (code) {
    case kHttpErrTimeout: hint = "tardó demasiado en responder: revisa tu internet"; break;
    case kHttpErrNameNotResolved: hint = "no se encontró el servidor (DNS): revisa tu internet o el DNS"; break;
    case kHttpErrCannotConnect:
    case kHttpErrConnectionError:
        hint = "no se pudo conectar: un firewall, antivirus o VPN lo está bloqueando";
        break;
    case kHttpErrSecureFailure: hint = "conexión segura rechazada: " + secure_failure_text(secure_flags); break;
    case kHttpErrAutodetectionFailed:
        hint = "el proxy automático de Windows falló: revisa Configuración → Red → Proxy";
        break;
    default: break;
    }
    if (!hint.empty()) text += " (" + hint + ")";
    return text;
}

bool http_read_body(const std::function<std::optional<std::size_t>(char*, std::size_t)>& read,
                    const ChunkSink* sink, std::string& body) {
    std::vector<char> block(kHttpReadBlock);
    for (;;) {
        // The size is tested before a read, so a body of exactly 67,108,864 bytes still gets one
        // more block and can end up to 65,536 bytes over the limit. Stopping here counts as
        // success, with the body cut short. A sink has no such limit.
        if (!sink && body.size() > kHttpBodyLimit) return true;
        std::optional<std::size_t> got = read(block.data(), block.size());
        if (!got) return false;
        // The end is checked before the sink is called, so a sink doesn't see an empty block.
        if (*got == 0) return true;
        if (sink) {
            if (!(*sink)(std::string_view(block.data(), *got))) return true;
        } else {
            body.append(block.data(), *got);
        }
    }
}
