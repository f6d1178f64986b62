// The WinHTTP body under Wine against the loopback servers of tls_server.py
// (started by tls_wine.sh, which names their folder in QV_TLS_DIR): the
// reason of an untrusted certificate, a certificate made trusted by the test,
// status codes with their bodies, the body limit, the sink and time-outs.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "http_client.h"
#include "sys.h"

namespace {

struct Servers {
    int trusted = 0, untrusted = 0, plain = 0;
    int closed = 0;  // bound by the script, never listening
    std::string folder;
};

// Puts the test's certificate into the machine's root store, as an
// administrator would.
bool trust_test_certificate(const Servers& s) {
    std::ifstream in(utf8_path(s.folder) / "cert.der", std::ios::binary);
    std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!store) return false;
    BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                               static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                               nullptr);
    CertCloseStore(store, 0);
    return ok;
}

std::optional<Servers> servers() {
    auto dir = env_var("QV_TLS_DIR");
    if (!dir) return std::nullopt;
    Servers s;
    s.folder = *dir;
    std::ifstream(utf8_path(*dir) / "ports.txt") >> s.trusted >> s.untrusted >> s.plain >> s.closed;
    // Before the first request: Wine reads the root store once.
    static const bool trusted = trust_test_certificate(s);
    if (!trusted) return std::nullopt;
    return s;
}

std::string https(int port, const std::string& path) { return "https://127.0.0.1:" + std::to_string(port) + path; }

// A wait that only a server which never answers reaches.
constexpr int kWait = 60000;

const HttpHeaders kHeaders = {{"User-Agent", "QVAudio-test/1"}, {"Cache-Control", "no-cache"}};

TEST(HttpGetWin, UntrustedCertificateIsRefusedWithItsReason) {
    auto s = servers();
    if (!s) GTEST_SKIP() << "run through tls_wine.sh";
    auto r = http_get(https(s->untrusted, "/ok"), kHeaders, kWait);
    ASSERT_FALSE(r);
    // Windows reports 12175 with the untrusted-authority flag; Wine reports
    // the failed verification as a security channel error.
    if (r.error != "error de red 12157") {
        EXPECT_EQ(r.error, http_error_text_for(12175, 0x8));
    }
}

TEST(HttpGetWin, TrustedServerAnswersWithStatusAndBody) {
    auto s = servers();
    if (!s) GTEST_SKIP() << "run through tls_wine.sh";
    auto ok = http_get(https(s->trusted, "/ok"), kHeaders, kWait);
    ASSERT_TRUE(ok) << ok.error;
    EXPECT_EQ(ok.response->status, 200);
    EXPECT_EQ(ok.response->body, "hola");
    auto missing = http_get(https(s->trusted, "/nada"), kHeaders, kWait);
    ASSERT_TRUE(missing) << missing.error;
    EXPECT_EQ(missing.response->status, 404);
    EXPECT_EQ(missing.response->body, "no está");
    auto echo = http_get(https(s->trusted, "/echo?a=1&b=2"), kHeaders, kWait);
    ASSERT_TRUE(echo) << echo.error;
    EXPECT_EQ(echo.response->body, "/echo?a=1&b=2|QVAudio-test/1|no-cache");
    auto plain = http_get("http://127.0.0.1:" + std::to_string(s->plain) + "/echo", {}, kWait);
    ASSERT_TRUE(plain) << plain.error;
    EXPECT_EQ(plain.response->body, "/echo|QVControl|None");
}

TEST(HttpGetWin, BodyLimitSinkAndTimeout) {
    auto s = servers();
    if (!s) GTEST_SKIP() << "run through tls_wine.sh";
    auto big = http_get(https(s->trusted, "/big"), kHeaders, kWait);
    ASSERT_TRUE(big) << big.error;
    EXPECT_GT(big.response->body.size(), kHttpBodyLimit);
    EXPECT_LE(big.response->body.size(), kHttpBodyLimit + kHttpReadBlock);
    int blocks = 0;
    ChunkSink stop = [&](std::string_view b) {
        ++blocks;
        EXPECT_GE(b.size(), 1u);
        EXPECT_LE(b.size(), kHttpReadBlock);
        return false;
    };
    auto sunk = http_get(https(s->trusted, "/big"), kHeaders, kWait, &stop);
    ASSERT_TRUE(sunk) << sunk.error;
    EXPECT_EQ(blocks, 1);
    EXPECT_TRUE(sunk.response->body.empty());
    auto slow = http_get(https(s->trusted, "/slow"), kHeaders, 700);
    // Wine passes the socket's own time-out code (10060) through.
    if (slow.error != "error de red 10060") {
        EXPECT_EQ(slow.error, "error de red 12002 (tardó demasiado en responder: revisa tu internet)");
    }
    EXPECT_FALSE(slow);
}

TEST(HttpGetWin, ClosedPortCannotConnect) {
    auto s = servers();
    if (!s) GTEST_SKIP() << "run through tls_wine.sh";
    // The script holds this port bound without listening: nobody answers on
    // it, and no other program can take it meanwhile.
    auto r = http_get(https(s->closed, "/"), kHeaders, kWait);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error.starts_with("error de red 12029 (") || r.error.starts_with("error de red 12030 ("))
        << r.error;
}

}  // namespace
