// Network client: address splitting, headers, the error texts and the
// body-reading loop (limits and the chunk sink).
#include <gtest/gtest.h>

#include "http_client.h"

namespace {

// Feeds the client's helpers fixed inputs, so the cases need no server. Addresses and error codes
// are run as tables, where each row is one input with its expected result and the failing row is
// printed. The body loop is driven by a callable that plays the connection: it fills the buffer it
// is given and returns the byte count, 0 at the end or no value on failure. That lets the cases
// count reads and compare sizes exactly.
TEST(SplitUrl, SchemesAuthoritiesAndPorts) {
    struct Case {
        const char* url;
        bool ok;
        bool secure;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"https://example.com", true, true, "example.com", 443, "/"},
        {"http://example.com", true, false, "example.com", 80, "/"},
        {"https://h:8443/a/b?x=1&y=2", true, true, "h", 8443, "/a/b?x=1&y=2"},
        {"http://[::1]/p", true, false, "[::1]", 80, "/p"},
        {"http://[::1]:8080/p", true, false, "[::1]", 8080, "/p"},
        {"https://h:65535/", true, true, "h", 65535, "/"},
        {"https://h:00080/", true, true, "h", 80, "/"},
        {"https://h:/", false, false, "", 0, ""},
        {"https://h:70000/", false, false, "", 0, ""},
        {"ftp://h/", false, false, "", 0, ""},
        {"HTTPS://h/", false, false, "", 0, ""},
        {"https:/h/", false, false, "", 0, ""},
        {"https://", true, true, "", 443, "/"},
    };
    for (const auto& c : cases) {
        auto p = split_url(c.url);
        // Has to be an ASSERT: the checks below dereference p, which is undefined on an empty
        // optional.
        ASSERT_EQ(p.has_value(), c.ok) << c.url;
        if (!p) continue;
        EXPECT_EQ(p->secure, c.secure) << c.url;
        EXPECT_EQ(p->host, c.host) << c.url;
        EXPECT_EQ(p->port, c.port) << c.url;
        EXPECT_EQ(p->path, c.path) << c.url;
    }
    // An address that cannot be split gets its own text, with no network error number in it.
    EXPECT_EQ(http_get("ftp://h/", {}, 1000).error, "URL no válida");
}

TEST(HttpHeaders, UserAgentBecomesTheAgentAndTheRestAreJoined) {
    // Two agent headers in different letter case: the name is matched without regard to case, the
    // first value wins, and neither of them reaches the joined block.
    HttpHeaders h = {{"uSeR-aGeNt", "QVAudio/2.0.83"}, {"Cache-Control", "no-cache"}, {"User-Agent", "second"}};
    EXPECT_EQ(http_agent(h), "QVAudio/2.0.83");
    EXPECT_EQ(http_header_block(h), "Cache-Control: no-cache\r\n");
    EXPECT_EQ(http_agent({{"Cache-Control", "no-cache"}}), "QVControl");
    EXPECT_EQ(http_header_block({}), "");
}

TEST(HttpErrorText, CodesAndSecureFailureReasons) {
    EXPECT_EQ(http_error_text_for(12002, 0), "error de red 12002 (tardó demasiado en responder: revisa tu internet)");
    EXPECT_EQ(http_error_text_for(12007, 0),
              "error de red 12007 (no se encontró el servidor (DNS): revisa tu internet o el DNS)");
    // Both codes share one explanation; only the number in the text differs.
    for (std::uint32_t code : {12029u, 12030u})
        EXPECT_EQ(http_error_text_for(code, 0), "error de red " + std::to_string(code) +
                                                     " (no se pudo conectar: un firewall, antivirus o VPN lo está "
                                                     "bloqueando)");
    EXPECT_EQ(http_error_text_for(12180, 0),
              "error de red 12180 (el proxy automático de Windows falló: revisa Configuración → Red → Proxy)");
    // A code without an explanation gives the bare number with no brackets, and the flags are
    // ignored although 0x8 has a reason of its own under 12175.
    EXPECT_EQ(http_error_text_for(12345, 0x8), "error de red 12345");
    const std::string secure = "error de red 12175 (conexión segura rechazada: ";
    // The flags are bits that can arrive together, and the combined rows fix which reason is told:
    // 0x20 wins over 0x8, 0x8 over 0x10, and 0x10 over 0x1. 0x2 falls back to the same general
    // text as no flag at all.
    struct Case {
        std::uint32_t flags;
        const char* start;
    } cases[] = {
        {0x20 | 0x8, "la fecha y hora de tu PC están mal"},
        {0x8 | 0x10, "Windows no confía en el certificado del sitio"},
        {0x10 | 0x1, "respondió un servidor que no es www.morvane.com: revisa"},
        {0x1, "no se pudo comprobar si el certificado sigue vigente"},
        {0x80000000u, "Windows no pudo hacer la conexión segura (TLS 1.2/1.3)"},
        {0x2, "falló la conexión segura: revisa la fecha"},
        {0, "falló la conexión segura: revisa la fecha"},
    };
    for (const auto& c : cases) {
        std::string text = http_error_text_for(12175, c.flags);
        EXPECT_TRUE(text.starts_with(secure + c.start)) << text;
        EXPECT_TRUE(text.ends_with(")")) << text;
    }
}

// A source of `total` bytes handed out in reads of at most `cap`.
struct Source {
    std::size_t total;
    std::size_t given = 0;
    int reads = 0;
    std::optional<std::size_t> operator()(char* buf, std::size_t cap) {
        ++reads;
        // given never passes total, so the subtraction cannot wrap; once they are equal this
        // yields 0, which ends the body.
        std::size_t n = std::min(cap, total - given);
        std::fill(buf, buf + n, 'x');
        given += n;
        return n;
    }
};

TEST(HttpReadBody, LimitWithoutSinkAndStopWithSink) {
    {
        Source src{kHttpBodyLimit * 2};
        std::string body;
        EXPECT_TRUE(http_read_body(std::ref(src), nullptr, body));
        // The read that crosses the limit is kept whole, so the body ends above the limit by at
        // most one block. A caller can therefore tell a cut body by its size.
        EXPECT_GT(body.size(), kHttpBodyLimit);
        EXPECT_LE(body.size(), kHttpBodyLimit + kHttpReadBlock);
    }
    {
        Source src{3 * kHttpReadBlock + 10};
        std::vector<std::size_t> blocks;
        ChunkSink sink = [&](std::string_view b) {
            blocks.push_back(b.size());
            return true;
        };
        std::string body;
        EXPECT_TRUE(http_read_body(std::ref(src), &sink, body));
        // The sink gets each read as it comes, the short last one included, and is not called for
        // the 0 that ends the body.
        EXPECT_EQ(blocks, (std::vector<std::size_t>{kHttpReadBlock, kHttpReadBlock, kHttpReadBlock, 10}));
        EXPECT_TRUE(body.empty());
    }
    {
        Source src{3 * kHttpReadBlock};
        int calls = 0;
        // The first call raises calls to 1, and 1 < 1 is false, so the sink stops at the first
        // block.
        ChunkSink stop = [&](std::string_view) { return ++calls < 1; };
        std::string body;
        // A stop asked for by the sink still counts as success. std::ref matters here: with a
        // copy, src.reads would stay 0.
        EXPECT_TRUE(http_read_body(std::ref(src), &stop, body));
        EXPECT_EQ(calls, 1);
        // Nothing is read after the stop; running to the end would take four reads, three blocks
        // and the closing 0.
        EXPECT_EQ(src.reads, 1);
    }
    {
        int reads = 0;
        auto failing = [&](char*, std::size_t) -> std::optional<std::size_t> {
            // The first read delivers 5 bytes and the second fails, so the result must be false
            // even though part of the body had arrived.
            return ++reads < 2 ? std::optional<std::size_t>(5) : std::nullopt;
        };
        std::string body;
        EXPECT_FALSE(http_read_body(failing, nullptr, body));
    }
}

}  // namespace
