#include "inflate.h"

#include <gtest/gtest.h>

#include "update_test_support.h"

using namespace qvu;

namespace {

std::string fixture(const char* name) { return upd_test::read_all(upd_test::data_dir() / "zip" / name); }

// Writes DEFLATE bits: plain values from their low bit, Huffman codes from
// their top bit.
class BitWriter {
public:
    void bits(unsigned value, int n) {
        for (int i = 0; i < n; ++i) put((value >> i) & 1);
    }
    void code(unsigned code, int n) {
        for (int i = n - 1; i >= 0; --i) put((code >> i) & 1);
    }
    // A symbol of the fixed literal/length code.
    void fixed(unsigned sym) {
        if (sym < 144) code(0x30 + sym, 8);
        else if (sym < 256) code(0x190 + sym - 144, 9);
        else if (sym < 280) code(sym - 256, 7);
        else code(0xC0 + sym - 280, 8);
    }
    std::string bytes() const { return out_ + (n_ ? std::string(1, static_cast<char>(cur_)) : std::string()); }

private:
    void put(unsigned b) {
        cur_ |= b << n_;
        if (++n_ == 8) {
            out_.push_back(static_cast<char>(cur_));
            cur_ = 0;
            n_ = 0;
        }
    }
    std::string out_;
    unsigned cur_ = 0;
    int n_ = 0;
};

// A fixed block: 'a', 'b', then a match of `len` (3..10) at `dist` (1..4),
// then end of block.
std::string fixed_match(unsigned len, unsigned dist) {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixed('a');
    w.fixed('b');
    w.fixed(257 + len - 3);
    w.code(dist - 1, 5);
    w.fixed(256);
    return w.bytes();
}

}  // namespace

TEST(Crc32, KnownValuesAndContinuation) {
    EXPECT_EQ(crc32("abc"), 0x352441C2u);
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32(""), 0u);
    const std::string text = fixture("text.txt");
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17}, text.size()}) {
        const auto tail = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()) + cut, text.size() - cut);
        EXPECT_EQ(crc32_update(crc32(text.substr(0, cut)), tail), crc32(text)) << cut;
    }
}

TEST(Inflate, ZlibStreamsOfEveryBlockKind) {
    const std::string text = fixture("text.txt");
    ASSERT_GT(text.size(), 10000u);
    for (const char* name : {"text.dyn.deflate", "text.fixed.deflate", "text.multi.deflate"}) {
        const InflateResult r = inflate(fixture(name), text.size());
        ASSERT_TRUE(r.ok()) << name << ": " << r.error;
        EXPECT_TRUE(r.bytes == text) << name;
        // Bytes after the final block are ignored.
        const InflateResult tail = inflate(fixture(name) + "garbage", text.size());
        EXPECT_TRUE(tail.ok() && tail.bytes == text) << name;
    }
}

TEST(Inflate, StoredAndHandMadeFixedBlocks) {
    // Two stored blocks (the first not final), then a fixed one.
    std::string s = std::string("\x00\x05\x00\xfa\xff", 5) + "hello" + std::string("\x00\x00\x00\xff\xff", 5);
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixed('!');
    w.fixed(256);
    s += w.bytes();
    InflateResult r = inflate(s, 6);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.bytes, "hello!");

    // Overlapping matches repeat the history: distance 1 and 2.
    r = inflate(fixed_match(7, 1), 9);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.bytes, "abbbbbbbb");
    r = inflate(fixed_match(5, 2), 7);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.bytes, "abababa");
}

TEST(Inflate, BrokenStreamsGiveTheirTexts) {
    BitWriter bad_lit;  // fixed literal/length symbol 286 exists as a code but means nothing
    bad_lit.bits(1, 1);
    bad_lit.bits(1, 2);
    bad_lit.fixed(286);
    BitWriter bad_dist;  // distance symbol 30
    bad_dist.bits(1, 1);
    bad_dist.bits(1, 2);
    bad_dist.fixed('a');
    bad_dist.fixed(257);
    bad_dist.code(30, 5);
    BitWriter repeat_first;  // dynamic block whose first code length is "repeat the previous"
    repeat_first.bits(1, 1);
    repeat_first.bits(2, 2);
    repeat_first.bits(0, 5);   // 257 literal/length codes
    repeat_first.bits(0, 5);   // 1 distance code
    repeat_first.bits(0, 4);   // 4 code-length codes: 16, 17, 18, 0
    repeat_first.bits(1, 3);   // 16: length 1
    repeat_first.bits(0, 3);
    repeat_first.bits(0, 3);
    repeat_first.bits(1, 3);   // 0: length 1
    repeat_first.code(1, 1);   // symbol 16 first (code 1; symbol 0 has code 0)
    repeat_first.bits(0, 2);
    BitWriter overrun;  // 18 repeats 138 zeros twice: past 258 lengths
    overrun.bits(1, 1);
    overrun.bits(2, 2);
    overrun.bits(0, 5);
    overrun.bits(0, 5);
    overrun.bits(0, 4);
    overrun.bits(0, 3);
    overrun.bits(0, 3);
    overrun.bits(1, 3);  // 18: length 1
    overrun.bits(1, 3);  // 0: length 1
    overrun.code(1, 1);  // symbol 18 (code 1)
    overrun.bits(127, 7);
    overrun.code(1, 1);
    overrun.bits(127, 7);

    const std::string dyn = fixture("text.dyn.deflate");
    struct Case {
        const char* what;
        std::string stream;
        std::string_view error;
    };
    const Case cases[] = {
        {"empty", "", kInflateIncomplete},
        {"cut in half", dyn.substr(0, dyn.size() / 2), kInflateIncomplete},
        {"last byte missing", dyn.substr(0, dyn.size() - 1), kInflateIncomplete},
        {"stored cut", std::string("\x01\x05\x00\xfa\xff", 5) + "hel", kInflateIncomplete},
        {"non-final block only", std::string("\x00\x00\x00\xff\xff", 5), kInflateIncomplete},
        {"block type 3", "\x07", kInflateBadBlockType},
        {"stored lengths", std::string("\x01\x05\x00\xfa\xfe", 5) + "hello", kInflateBadStored},
        {"distance too far", fixed_match(3, 3), kInflateTooFar},
        {"literal symbol 286", bad_lit.bytes(), kInflateBadCode},
        {"distance symbol 30", bad_dist.bytes(), kInflateBadCode},
        {"repeat with nothing before", repeat_first.bytes(), kInflateBadCode},
        {"repeat past the lengths", overrun.bytes(), kInflateBadCode},
    };
    for (const Case& c : cases) {
        const InflateResult r = inflate(c.stream, 1 << 20);
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_TRUE(r.bytes.empty()) << c.what;
    }
}

// Output may not pass the size the archive declares: the decoder stops
// there instead of filling memory.
TEST(Inflate, StopsOncePastTheDeclaredSize) {
    const std::string text = fixture("text.txt");
    const std::string dyn = fixture("text.dyn.deflate");
    EXPECT_TRUE(inflate(dyn, text.size()).ok());
    EXPECT_EQ(inflate(dyn, text.size() - 1).error, kInflateTooLong);
    EXPECT_EQ(inflate(dyn, 0).error, kInflateTooLong);
    const std::string stored = std::string("\x01\x05\x00\xfa\xff", 5) + "hello";
    EXPECT_EQ(inflate(stored, 4).error, kInflateTooLong);
    EXPECT_TRUE(inflate(stored, 5).ok());
    // A declared size larger than the output is fine (the caller's CRC check
    // tells a wrong size).
    EXPECT_TRUE(inflate(stored, 1u << 30).ok());

    // A bomb: 1 MiB of zeros packed into a few hundred bytes, declared as 1000.
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixed(0);
    for (int i = 0; i < 4100; ++i) {
        w.fixed(285);  // length 258
        w.code(0, 5);  // distance 1
    }
    w.fixed(256);
    EXPECT_EQ(inflate(w.bytes(), 1000).error, kInflateTooLong);
    const InflateResult all = inflate(w.bytes(), 1 + 4100 * 258);
    ASSERT_TRUE(all.ok()) << all.error;
    EXPECT_EQ(all.bytes, std::string(1 + 4100 * 258, '\0'));
}
