// Inflate against zlib on every level and strategy, and package extraction
// against unzip on an archive written by Python's zipfile.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "inflate.h"
#include "update_test_support.h"
#include "zip.h"

using namespace qvu;

namespace {

// Negative window bits make zlib emit a bare DEFLATE stream with neither header nor checksum, the
// form that inflate() reads and zip entries hold.
std::string zlib_raw(const std::string& data, int level, int strategy, int window_bits = 15, int mem_level = 8) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -window_bits, mem_level, strategy), Z_OK);
    // The buffer covers zlib's upper bound for this input, so a single deflate() call with
    // Z_FINISH must reach Z_STREAM_END; total_out then trims the string to the bytes written.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Data of different kinds: text-like, random, long runs, short alphabets,
// a mix whose matches reach far back.
std::vector<std::string> samples() {
    // The fixed seed starts the generator in the same state on each run, so a failing level and
    // strategy can be reproduced. Each draw advances it: a random sample added or moved changes
    // the ones after it.
    std::mt19937_64 gen(3);
    std::vector<std::string> s;
    s.push_back("");
    s.push_back("a");
    s.push_back(upd_test::read_all(upd_test::data_dir() / "zip" / "text.txt"));
    s.push_back(upd_test::random_bytes(gen, 70000));
    s.push_back(std::string(300000, 'x'));
    s.push_back(upd_test::random_bytes(gen, 200000, 4));
    s.push_back(upd_test::random_bytes(gen, 100000, 40));
    std::string far = upd_test::random_bytes(gen, 40000);
    s.push_back(far + upd_test::random_bytes(gen, 30000, 3) + far.substr(5000, 20000));
    // Pieces of 1 to 300 bytes come from s[2], the text fixture, so that must stay third in the
    // list. Offsets reach 4999, and substr throws when the text is shorter than the offset.
    std::string words;
    while (words.size() < 500000) words += s[2].substr(gen() % 5000, 1 + gen() % 300);
    s.push_back(words);
    return s;
}

}  // namespace

TEST(InflateOracle, EqualsZlibOnEveryLevelAndStrategy) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    int streams = 0;
    for (const std::string& data : samples()) {
        for (int level = 0; level <= 9; ++level) {
            for (int strategy : strategies) {
                const std::string packed = zlib_raw(data, level, strategy);
                const InflateResult r = inflate(packed, data.size());
                ASSERT_TRUE(r.ok()) << "size " << data.size() << " level " << level << " strategy " << strategy << ": " << r.error;
                ASSERT_TRUE(r.bytes == data) << "size " << data.size() << " level " << level << " strategy " << strategy;
                // Counts the grid alone: 10 levels by 5 strategies give 50 streams per sample, and
                // 9 samples make the 450 expected at the end. A tenth sample needs that 9 changed.
                ++streams;
            }
        }
        // Small windows and memory levels make other block shapes.
        for (int wbits : {9, 12}) {
            // Window bits 9 and 12 limit matches to 512 and 4096 bytes back, and memory level 1
            // leaves zlib a small symbol buffer, so it closes blocks early.
            const std::string packed = zlib_raw(data, 9, Z_DEFAULT_STRATEGY, wbits, 1);
            const InflateResult r = inflate(packed, data.size());
            ASSERT_TRUE(r.ok() && r.bytes == data) << "window " << wbits;
        }
    }
    EXPECT_EQ(streams, 9 * 50);
}

TEST(InflateOracle, Crc32EqualsZlib) {
    std::mt19937_64 gen(8);
    for (int i = 0; i < 200; ++i) {
        const std::string data = upd_test::random_bytes(gen, gen() % 5000);
        // Despite the using-directive, ::crc32 names zlib's function, while the one-argument call
        // picks the one in qvu. Lengths run from 0 to 4999.
        ASSERT_EQ(crc32(data), ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    }
}

// The same archive unpacked by us and by unzip gives the same tree.
TEST(ZipOracle, ExtractionEqualsUnzip) {
    upd_test::TempDir dir;
    const std::string d = path_utf8(dir.path());
    // The loop index keeps the 60 file names distinct, and none lies under the data or tools
    // folders that extraction leaves out, so all 60 must come out.
    upd_test::write_all(dir / "make.py", R"PY(
import random, sys, zipfile
rng = random.Random(5)
text = open(sys.argv[2], 'rb').read()
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('QVAudio/', b'')
    for i in range(60):
        folder = rng.choice(['', 'ui/', 'ui/img/', 'manual/', 'hrir/sala/', 'plugins/'])
        name = 'QVAudio/' + folder + rng.choice(['f', 'señal', 'pasos', 'voz']) + str(i) + rng.choice(['.txt', '.bin', '.dll', ''])
        kind = rng.randrange(4)
        if kind == 0:
            data = bytes(rng.randrange(256) for _ in range(rng.randrange(3000)))
        elif kind == 1:
            data = text[rng.randrange(1000):][:rng.randrange(20000)]
        elif kind == 2:
            data = bytes([rng.randrange(3)]) * rng.randrange(100000)
        else:
            data = b''
        method = zipfile.ZIP_STORED if rng.randrange(3) == 0 else zipfile.ZIP_DEFLATED
        z.writestr(zipfile.ZipInfo(name), data, compress_type=method, compresslevel=rng.randrange(10))
)PY");
    const std::string text = path_utf8(upd_test::data_dir() / "zip" / "text.txt");
    ASSERT_TRUE(upd_test::run(upd_test::python() + " " + d + "/make.py " + d + "/pkg.zip " + text));
    const ExtractResult r = extract_package(dir / "pkg.zip", dir / "ours");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.files, 60u);
    // extract_package drops the top folder and unzip keeps it, hence theirs/QVAudio. diff -r fails
    // on differing content and on a file or folder found on one side only.
    ASSERT_TRUE(upd_test::run("cd " + d + " && unzip -q pkg.zip -d theirs && diff -r ours theirs/QVAudio"));
}
