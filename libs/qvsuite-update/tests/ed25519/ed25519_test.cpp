/*
 * Checks ed25519_verify and the point functions under it against known signatures and against
 * inputs that must be refused. The earlier tests take one of three built-in vectors, change one
 * part at a time and leave the rest valid, so a refusal can be traced to that part. verify turns
 * the string keys into the array that ed25519_verify takes. The last two tests encode and decode
 * points directly, and run through a file of signatures when it is installed.
 */
#include "ed25519.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>

#include "update_test_support.h"

using namespace qvu;
using upd_test::unhex;

namespace {

// The key is 32 bytes and the signature 64: R in the first half, the scalar S in the second, both
// little-endian.
struct Vector {
    std::string key, message, signature;  // raw bytes
};

// The first three test vectors of the signature scheme's reference (empty,
// one-byte and two-byte messages).
const Vector& vector(int i) {
    // Built on the first call and then shared by the tests; i must be 0, 1 or 2.
    static const Vector v[] = {
        {unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"), "",
         unhex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b")},
        {unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"), unhex("72"),
         unhex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00")},
        {unhex("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"), unhex("af82"),
         unhex("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a")},
    };
    return v[i];
}

// Needs a key of at least 32 bytes, as exactly that many are copied. The signature is passed on at
// any length, which the length test relies on.
bool verify(const std::string& key, const std::string& message, const std::string& signature) {
    std::array<std::uint8_t, 32> k{};
    std::copy(key.begin(), key.begin() + 32, k.begin());
    return ed25519_verify(k, message, signature);
}

// S + L as 32 little-endian bytes (S < L, so the sum fits).
std::string add_l(const std::string& s) {
    static const std::uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                        0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    std::string out(32, '\0');
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        // Starts at the lowest byte: 0x20 + 0xed is 0x10d, which stores 0x0d and carries 1 into
        // the next byte.
        const unsigned v = static_cast<unsigned char>(s[i]) + kL[i] + carry;
        out[i] = static_cast<char>(v & 0xFF);
        carry = v >> 8;
    }
    return out;
}

// Zero plus L leaves L itself, the smallest scalar that must be refused.
const std::string kL = add_l(std::string(32, '\0'));
// p = 2^255 - 19 and p + 1 (which would read as y = 1 if not refused).
const std::string kP = unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
const std::string kP1 = unhex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");

}  // namespace

TEST(Ed25519, ReferenceVectorsVerify) {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(verify(vector(i).key, vector(i).message, vector(i).signature)) << i;
}

TEST(Ed25519, EverySingleBitFlipIsRefused) {
    const Vector& v = vector(2);
    for (std::size_t bit = 0; bit < v.signature.size() * 8; ++bit) {
        std::string sig = v.signature;
        // Bit 13, for instance, is bit 5 of byte 1, mask 0x20. The fresh copy in each round keeps
        // it to a single changed bit.
        sig[bit / 8] = static_cast<char>(sig[bit / 8] ^ (1 << (bit % 8)));
        ASSERT_FALSE(verify(v.key, v.message, sig)) << "signature bit " << bit;
    }
    for (std::size_t bit = 0; bit < 256; ++bit) {
        std::string key = v.key;
        key[bit / 8] = static_cast<char>(key[bit / 8] ^ (1 << (bit % 8)));
        ASSERT_FALSE(verify(key, v.message, v.signature)) << "key bit " << bit;
    }
    for (std::size_t bit = 0; bit < v.message.size() * 8; ++bit) {
        std::string msg = v.message;
        msg[bit / 8] = static_cast<char>(msg[bit / 8] ^ (1 << (bit % 8)));
        ASSERT_FALSE(verify(v.key, msg, v.signature)) << "message bit " << bit;
    }
    EXPECT_FALSE(verify(v.key, v.message + '\0', v.signature));
}

TEST(Ed25519, ScalarAtOrAboveTheGroupOrderIsRefused) {
    const Vector& v = vector(1);
    const std::string r = v.signature.substr(0, 32), s = v.signature.substr(32);
    // Adding L leaves [S]B unchanged because [L]B is the neutral point, so the signature equation
    // would still hold and only a range check on S can refuse it.
    EXPECT_FALSE(verify(v.key, v.message, r + add_l(s)));  // same point, unreduced scalar
    EXPECT_FALSE(verify(v.key, v.message, r + kL));
    EXPECT_FALSE(verify(v.key, v.message, r + std::string(32, '\xff')));
}

TEST(Ed25519, NonCanonicalAndSignedZeroPointsAreRefused) {
    const Vector& v = vector(0);
    const std::string s = v.signature.substr(32);
    // Each value is tried once as the key and once as R, with the other parts valid.
    for (const std::string& bad : {kP, kP1}) {
        EXPECT_FALSE(ed25519_point_decompress(reinterpret_cast<const std::uint8_t*>(bad.data())));
        EXPECT_FALSE(verify(bad, v.message, v.signature));
        EXPECT_FALSE(verify(v.key, v.message, bad + s));
    }
    // y = 1 is the neutral point; with the sign bit set it names x = 0 negated.
    std::string one(32, '\0');
    one[0] = 1;
    // Shows that y = 1 alone decodes, so the refusal below comes from the sign bit.
    EXPECT_TRUE(ed25519_point_decompress(reinterpret_cast<const std::uint8_t*>(one.data())));
    one[31] = static_cast<char>(0x80);
    EXPECT_FALSE(ed25519_point_decompress(reinterpret_cast<const std::uint8_t*>(one.data())));
    EXPECT_FALSE(verify(one, v.message, v.signature));
}

TEST(Ed25519, OnlySixtyFourByteSignaturesCount) {
    const Vector& v = vector(1);
    EXPECT_FALSE(verify(v.key, v.message, v.signature.substr(0, 63)));
    EXPECT_FALSE(verify(v.key, v.message, v.signature + '\0'));
    EXPECT_FALSE(verify(v.key, v.message, ""));
}

TEST(Ed25519, PointArithmeticRoundTrips) {
    // The base point encodes as y = 4/5 with an even x; B + B equals the
    // doubled point from the unified formula; encode(decompress(x)) = x.
    const EdPoint& b = ed25519_constants().base;
    const auto enc = ed25519_point_encode(b);
    EXPECT_EQ(upd_test::hex_of(enc), "5866666666666666666666666666666666666666666666666666666666666666");
    const EdPoint b2 = ed25519_point_add(b, b);
    const auto b2_enc = ed25519_point_encode(b2);
    const auto back = ed25519_point_decompress(b2_enc.data());
    ASSERT_TRUE(back);
    EXPECT_EQ(ed25519_point_encode(*back), b2_enc);
    for (int i = 0; i < 3; ++i) {
        const auto a = ed25519_point_decompress(reinterpret_cast<const std::uint8_t*>(vector(i).key.data()));
        ASSERT_TRUE(a);
        EXPECT_EQ(upd_test::hex_of(ed25519_point_encode(*a)), upd_test::hex(vector(i).key));
    }
}

// Every line of the reference signing test file (1024 signatures).
TEST(Ed25519, ReferenceSignFileVerifies) {
    std::ifstream in(upd_test::vectors_dir() / "asymmetric" / "Ed25519" / "sign.input");
    if (!in) GTEST_SKIP() << "test vectors not installed";
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        // Collects the text before each colon; anything after the last colon is dropped, so
        // "a:b:c:d:" gives four fields.
        for (std::size_t a = 0;;) {
            const std::size_t c = line.find(':', a);
            if (c == std::string::npos) break;
            f.push_back(line.substr(a, c - a));
            a = c + 1;
        }
        ASSERT_GE(f.size(), 4u);
        // The fourth field may be longer than a signature, so only its first 64 bytes are used.
        const std::string key = unhex(f[1]), msg = unhex(f[2]), sig = unhex(f[3]).substr(0, 64);
        ASSERT_TRUE(verify(key, msg, sig)) << "line " << n;
        // An empty message has no byte to flip, so "x" takes its place and becomes "y", which
        // still differs from the signed one.
        std::string bad = msg.empty() ? std::string("x") : msg;
        bad[0] = static_cast<char>(bad[0] ^ 1);
        ASSERT_FALSE(verify(key, bad, sig)) << "line " << n;
        ++n;
    }
    // Catches a file that is cut short, which the loop alone would pass.
    EXPECT_EQ(n, 1024);
}
