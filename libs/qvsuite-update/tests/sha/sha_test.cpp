/*
 * Tests SHA-1, SHA-256 and SHA-512 against fixed digests, and the streaming and block-level
 * functions against each other. One table of known messages serves both the one-shot test and the
 * piecewise test. A further test runs two SHA-256 compression functions from equal states, and the
 * last reads response files if they are installed. Digests are compared as lower-case hexadecimal
 * text.
 */
#include "sha.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "update_test_support.h"

using namespace qvu;
using upd_test::hex_of;

namespace {

struct Example {
    std::string message;
    const char* sha1;
    const char* sha256;
    const char* sha512;
};

// These 56 bytes leave no room for the padding of SHA-1 and SHA-256 in the first block; the 112
// bytes below do the same for SHA-512. Both must stay above kExamples, which copies them during
// initialization in order of definition.
const std::string kTwoBlock = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string kTwoBlock512 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// The piecewise test picks rows by index, 1 for "abc" and 4 for the million letters, so new rows
// belong at the end.
const Example kExamples[] = {
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {kTwoBlock, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
    {kTwoBlock512, "a49b2446a02c645bf419f995b67091253a04a259",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

}  // namespace

TEST(Sha, PublishedExamplesOfAllThreeHashes) {
    for (const Example& e : kExamples) {
        // Cut to 20 characters so that a failure in the last row does not print a million letters.
        SCOPED_TRACE(e.message.substr(0, 20));
        EXPECT_EQ(hex_of(sha1(e.message)), e.sha1);
        EXPECT_EQ(hex_of(sha256(e.message)), e.sha256);
        EXPECT_EQ(hex_of(sha512(e.message)), e.sha512);
    }
}

TEST(Sha, PiecewiseFeedsGiveTheOneShotDigest) {
    Sha256 ab = sha256_new();
    sha256_update(ab, "a");
    // An empty update must leave the state as it is.
    sha256_update(ab, "");
    sha256_update(ab, "bc");
    EXPECT_EQ(hex_of(sha256_finish(ab)), kExamples[1].sha256);

    const std::string million(1000000, 'a');
    // 63, 64 and 65 end just before, on and just after a block boundary; 4103 is 64 whole blocks
    // and 7 bytes. The message is 15625 blocks exactly, so its padding takes a block of its own,
    // while pieces of 63 leave a last piece of one byte.
    for (std::size_t piece : {1, 63, 64, 65, 4096 + 7}) {
        SCOPED_TRACE(piece);
        Sha256 s = sha256_new();
        Sha1 s1 = sha1_new();
        for (std::size_t at = 0; at < million.size(); at += piece) {
            const std::string_view part = std::string_view(million).substr(at, piece);
            sha256_update(s, part);
            sha1_update(s1, part);
        }
        // `total` counts message bytes, independent of how they were split.
        EXPECT_EQ(s.total, million.size());
        EXPECT_EQ(hex_of(sha256_finish(s)), kExamples[4].sha256);
        EXPECT_EQ(hex_of(sha1_finish(s1)), kExamples[4].sha1);
    }
}

// The processor's SHA instructions and the plain form must agree on every
// block (when the processor has none, both calls run the plain form).
TEST(Sha, HardwareAndPortableCompressionAgree) {
    std::mt19937_64 gen(7);
    for (int round = 0; round < 200; ++round) {
        // One to nine blocks per call, so that code handling several blocks at once is also tested
        // with remainders.
        const std::size_t blocks = 1 + round % 9;
        const std::string data = upd_test::random_bytes(gen, 64 * blocks);
        std::uint32_t a[8], b[8];
        // Both states start from the same random words rather than the standard initial values,
        // since the functions update the state in place and must agree from any start.
        for (int i = 0; i < 8; ++i) a[i] = b[i] = static_cast<std::uint32_t>(gen());
        sha256_compress(a, reinterpret_cast<const std::uint8_t*>(data.data()), blocks);
        sha256_compress_portable(b, reinterpret_cast<const std::uint8_t*>(data.data()), blocks);
        ASSERT_TRUE(std::equal(a, a + 8, b)) << "round " << round;
    }
}

namespace {

// Runs every "Len/Msg/MD" case of a NIST response file through `digest`.
template <class Digest>
void check_response_file(const std::filesystem::path& file, Digest digest) {
    std::ifstream in(file);
    // Skipping returns from this helper only, so the caller goes on with its next file. The ASSERT
    // checks below also leave just this file.
    if (!in) GTEST_SKIP() << "test vectors not installed: " << path_utf8(file);
    std::string line, msg;
    long bits = -1;
    int cases = 0;
    while (std::getline(in, line)) {
        // A carriage return left at the end would make the comparison with the MD text fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Values are remembered until the MD line, which runs the case, so Len and Msg must come
        // before it.
        if (line.rfind("Len = ", 0) == 0) bits = std::stol(line.substr(6));
        else if (line.rfind("Msg = ", 0) == 0) msg = upd_test::unhex(line.substr(6));
        else if (line.rfind("MD = ", 0) == 0) {
            // Only whole bytes can be hashed here. An MD line before any Len is caught too, as -1
            // % 8 is -1.
            ASSERT_EQ(bits % 8, 0);
            // For Len = 0 the files still give "Msg = 00", one byte that must be cut away to get
            // the empty message.
            const std::string m = msg.substr(0, static_cast<std::size_t>(bits / 8));
            ASSERT_EQ(digest(m), line.substr(5)) << "length " << bits;
            ++cases;
        }
    }
    // Without a minimum, a file in which no line is recognized would pass with nothing tested.
    EXPECT_GT(cases, 60);
}

}  // namespace

TEST(Sha, NistShortAndLongMessages) {
    const auto dir = upd_test::vectors_dir() / "hashes";
    // Each kind completes a file name, for example SHA1ShortMsg.rsp in the SHA1 folder; the lambda
    // passed along selects the matching hash.
    for (const char* kind : {"ShortMsg", "LongMsg"}) {
        check_response_file(dir / "SHA1" / (std::string("SHA1") + kind + ".rsp"),
                            [](const std::string& m) { return hex_of(sha1(m)); });
        check_response_file(dir / "SHA2" / (std::string("SHA256") + kind + ".rsp"),
                            [](const std::string& m) { return hex_of(sha256(m)); });
        check_response_file(dir / "SHA2" / (std::string("SHA512") + kind + ".rsp"),
                            [](const std::string& m) { return hex_of(sha512(m)); });
    }
}
