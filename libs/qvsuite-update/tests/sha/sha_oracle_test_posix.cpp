// SHA-1/256/512 against OpenSSL's EVP and Python's hashlib on lengths around
// the block and padding edges and on random lengths.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sstream>
#include <vector>

#include "sha.h"
#include "update_test_support.h"

using namespace qvu;
using upd_test::hex_of;

namespace {

// The digest length comes back in `len`, so one buffer of the largest size serves all three
// hashes.
std::string evp_hex(const EVP_MD* md, const std::string& m) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(m.data(), m.size(), out, &len, md, nullptr);
    return upd_test::hex(std::string_view(reinterpret_cast<const char*>(out), len));
}

std::vector<std::size_t> test_lengths() {
    std::vector<std::size_t> lengths;
    for (std::size_t edge : {0, 64, 128, 192, 256}) {
        for (int d = -10; d <= 10; ++d) {
            // The sum is tested as a signed long, because an unsigned 0 - 10 would wrap to a huge
            // length. For edge 0 this leaves 0 to 10.
            if (static_cast<long>(edge) + d >= 0) lengths.push_back(edge + d);
        }
    }
    // SHA-1 and SHA-256 add one byte and an 8-byte length to 64-byte blocks, so 55 bytes still fit
    // one block and 56 need a second. SHA-512 adds one byte and 16 to 128-byte blocks, which moves
    // that step to 111 and 112. Lengths already listed above are merely tested twice.
    for (std::size_t n : {55, 56, 57, 111, 112, 113, 119, 120, 127}) lengths.push_back(n);
    // The seed is fixed, so both tests below work on the same lengths and a failure can be
    // repeated.
    std::mt19937_64 gen(11);
    for (int i = 0; i < 150; ++i) lengths.push_back(gen() % 20000);
    return lengths;
}

}  // namespace

TEST(ShaOracle, MatchesOpenSslOnEdgeAndRandomLengths) {
    std::mt19937_64 gen(5);
    for (std::size_t n : test_lengths()) {
        const std::string m = upd_test::random_bytes(gen, n);
        ASSERT_EQ(hex_of(sha256(m)), evp_hex(EVP_sha256(), m)) << n;
        ASSERT_EQ(hex_of(sha512(m)), evp_hex(EVP_sha512(), m)) << n;
        ASSERT_EQ(hex_of(sha1(m)), evp_hex(EVP_sha1(), m)) << n;
        // Streamed in uneven pieces.
        Sha256 s = sha256_new();
        // An empty message gets no update at all, so this also covers finishing a fresh state.
        for (std::size_t at = 0; at < n;) {
            // At least 1, so the loop advances, and up to 130, so a piece can span more than two
            // blocks. `substr` shortens the last piece when it would pass the end.
            const std::size_t piece = 1 + gen() % 130;
            sha256_update(s, std::string_view(m).substr(at, piece));
            at += piece;
        }
        ASSERT_EQ(hex_of(sha256_finish(s)), evp_hex(EVP_sha256(), m)) << n;
    }
}

TEST(ShaOracle, MatchesPythonHashlib) {
    upd_test::TempDir dir;
    std::mt19937_64 gen(9);
    std::ostringstream expected;
    std::string blob;
    std::ostringstream sizes;
    for (std::size_t n : test_lengths()) {
        const std::string m = upd_test::random_bytes(gen, n);
        // Messages are joined without separators, since random bytes could contain any separator.
        // Python cuts them apart again by adding up the sizes, so both files must be written in
        // the same order.
        blob += m;
        sizes << n << "\n";
        // The order of the hashes and the single spaces must match the tuple and the join in the
        // script below, because the whole outputs are compared as one text.
        expected << hex_of(sha1(m)) << " " << hex_of(sha256(m)) << " " << hex_of(sha512(m)) << "\n";
    }
    upd_test::write_all(dir / "blob", blob);
    upd_test::write_all(dir / "sizes", sizes.str());
    upd_test::write_all(dir / "oracle.py",
                        "import hashlib, sys\n"
                        "blob = open(sys.argv[1], 'rb').read()\n"
                        "at = 0\n"
                        "with open(sys.argv[3], 'w') as out:\n"
                        "    for line in open(sys.argv[2]):\n"
                        "        n = int(line)\n"
                        "        m = blob[at:at + n]; at += n\n"
                        "        out.write(' '.join(h(m).hexdigest() for h in (hashlib.sha1, hashlib.sha256, hashlib.sha512)) + '\\n')\n");
    const std::string d = path_utf8(dir.path());
    ASSERT_TRUE(upd_test::run(upd_test::python() + " " + d + "/oracle.py " + d + "/blob " + d + "/sizes " + d + "/out"));
    EXPECT_EQ(upd_test::read_all(dir / "out"), expected.str());
}
