// Differential run against libsodium's crypto_sign_verify_detached on
// signatures and their mutants, and the table of the cases where our rules
// knowingly differ (libsodium refuses small-order keys and R points; we
// check the plain cofactorless equation only).
#include <gtest/gtest.h>
#include <sodium.h>

#include <random>

#include "ed25519.h"
#include "update_test_support.h"

using namespace qvu;

namespace {

using Bytes = std::string;

bool ours(const Bytes& key, const Bytes& msg, const Bytes& sig) {
    std::array<std::uint8_t, 32> k{};
    std::copy(key.begin(), key.end(), k.begin());
    return ed25519_verify(k, msg, sig);
}

bool sodium(const Bytes& key, const Bytes& msg, const Bytes& sig) {
    if (sig.size() != 64) return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                       reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
                                       reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

// A point of order 1, 2, 4 or 8: [8]P is the neutral point.
bool small_order(const Bytes& enc) {
    auto p = ed25519_point_decompress(reinterpret_cast<const std::uint8_t*>(enc.data()));
    if (!p) return false;
    EdPoint q = *p;
    for (int i = 0; i < 3; ++i) q = ed25519_point_add(q, q);
    const auto e = ed25519_point_encode(q);
    std::array<std::uint8_t, 32> neutral{};
    neutral[0] = 1;
    return e == neutral;
}

Bytes flip(Bytes b, std::mt19937_64& gen) {
    const std::size_t bit = gen() % (b.size() * 8);
    b[bit / 8] = static_cast<char>(b[bit / 8] ^ (1 << (bit % 8)));
    return b;
}

Bytes scalar_add_l(const Bytes& s) {
    static const unsigned char kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                         0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                         0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    Bytes out(32, '\0');
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        const unsigned v = static_cast<unsigned char>(s[i]) + kL[i] + carry;
        out[i] = static_cast<char>(v);
        carry = v >> 8;
    }
    return out;
}

const unsigned char* u(const Bytes& b) { return reinterpret_cast<const unsigned char*>(b.data()); }

}  // namespace

TEST(Ed25519Sodium, AgreesOnTenThousandSignaturesAndMutants) {
    ASSERT_GE(sodium_init(), 0);
    std::mt19937_64 gen(2024);
    int compared = 0, valid = 0, skipped = 0;
    for (int i = 0; i < 10000; ++i) {
        unsigned char pk[32], sk[64];
        crypto_sign_seed_keypair(pk, sk, u(upd_test::random_bytes(gen, 32)));
        Bytes key(reinterpret_cast<char*>(pk), 32);
        Bytes msg = upd_test::random_bytes(gen, gen() % 300);
        Bytes sig(64, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr, u(msg), msg.size(), sk);
        switch (i % 10) {
            case 0: case 1: case 2: break;  // unchanged
            case 3: sig = flip(sig, gen); break;
            case 4: key = flip(key, gen); break;
            case 5: msg = msg.empty() ? Bytes("x") : flip(msg, gen); break;
            case 6: sig = sig.substr(0, 32) + scalar_add_l(sig.substr(32)); break;
            case 7: sig = upd_test::random_bytes(gen, 32) + sig.substr(32); break;
            case 8: key = upd_test::random_bytes(gen, 32); break;
            default: {
                // A high bit set in S (beyond L) or in R's and A's y.
                const int where = static_cast<int>(gen() % 3);
                if (where == 0) sig[63] = static_cast<char>(sig[63] | 0xF0);
                else if (where == 1) sig[31] = static_cast<char>(sig[31] ^ 0x80);
                else key[31] = static_cast<char>(key[31] ^ 0x80);
            }
        }
        if (small_order(key) || small_order(sig.substr(0, 32))) {
            ++skipped;  // the table below covers these
            continue;
        }
        const bool a = ours(key, msg, sig), b = sodium(key, msg, sig);
        ASSERT_EQ(a, b) << "case " << i << " key " << upd_test::hex(key) << " sig " << upd_test::hex(sig);
        ++compared;
        valid += a;
    }
    EXPECT_GT(compared, 9900);
    EXPECT_GE(valid, 3000);
    EXPECT_LT(skipped, 10);
}

// Where the rules knowingly differ: a small-order key or R satisfying the
// equation is valid for us and refused by libsodium.
TEST(Ed25519Sodium, SmallOrderPointsWhereTheRulesDiffer) {
    ASSERT_GE(sodium_init(), 0);
    std::mt19937_64 gen(77);
    const Bytes msg = "update manifest";
    unsigned char scalar[32];

    // Neutral key: [S]B = R + [k]O holds for R = [S]B, any message.
    crypto_core_ed25519_scalar_random(scalar);
    unsigned char r[32];
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(r, scalar), 0);
    Bytes neutral(32, '\0');
    neutral[0] = 1;
    const Bytes sig1 = Bytes(reinterpret_cast<char*>(r), 32) + Bytes(reinterpret_cast<char*>(scalar), 32);

    // Neutral R: S = k a for the key A = [a]B.
    unsigned char a[32], key2[32], h[64], k[32], s[32];
    crypto_core_ed25519_scalar_random(a);
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(key2, a), 0);
    const Bytes key2b(reinterpret_cast<char*>(key2), 32);
    const Bytes hashed = neutral + key2b + msg;
    crypto_hash_sha512(h, u(hashed), hashed.size());
    crypto_core_ed25519_scalar_reduce(k, h);
    crypto_core_ed25519_scalar_mul(s, k, a);
    const Bytes sig2 = neutral + Bytes(reinterpret_cast<char*>(s), 32);

    struct Case {
        const char* what;
        Bytes key, sig;
        bool ours, sodium;
    };
    const Case cases[] = {
        {"neutral key", neutral, sig1, true, false},
        {"neutral R", key2b, sig2, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ours(c.key, msg, c.sig), c.ours) << c.what;
        EXPECT_EQ(sodium(c.key, msg, c.sig), c.sodium) << c.what;
        EXPECT_FALSE(ours(c.key, msg + "!", c.sig) && c.key != neutral) << c.what;
    }
}
