// Reading and writing the plug-in's shared block through a block in memory
// laid out as the plug-in writes it (the shared layout header).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "voz_shm_access.h"
#include "voz_shm_layout.h"

namespace qva {
namespace {

// Runs voz_status_for and voz_recording_for against a block on the heap instead of real shared
// memory. Each test writes fields straight into that block, and the next call through the
// VozShmSlot sees them because the mapping points at the same bytes. The opener counts its calls
// in opens and gives no mapping while present is false, which shows when the slot looks for the
// block again. It captures this, so a FakeBlock must stay in place and outlive the slot that uses
// its opener.
struct FakeBlock {
    std::unique_ptr<qvvoz::VozShmBlock> block = std::make_unique<qvvoz::VozShmBlock>();
    bool present = true;
    int opens = 0;
    FakeBlock() {
        std::memset(block.get(), 0, sizeof *block);
        std::memcpy(block->magic, qvvoz::kVozShmMagic, 4);
    }
    VozBlockOpener opener() {
        return [this]() -> std::optional<VozMapping> {
            ++opens;
            if (!present) return std::nullopt;
            return VozMapping{nullptr, reinterpret_cast<unsigned char*>(block.get())};
        };
    }
};

TEST(InputVoz, AbsentBlockIsLookedForAgainAndMissingMagicKeepsTheMapping) {
    FakeBlock fb;
    fb.present = false;
    VozShmSlot slot(fb.opener());
    EXPECT_FALSE(voz_status_for(slot, 1, 2));
    EXPECT_FALSE(voz_recording_for(slot, true));
    EXPECT_EQ(fb.opens, 2);

    fb.present = true;
    fb.block->magic[3] = 'X';
    // This call opens the block, taking opens from 2 to 3, and still returns nothing. Repairing
    // the fourth magic byte is then enough for the next call to succeed on the same mapping.
    EXPECT_FALSE(voz_status_for(slot, 5, std::nullopt));
    EXPECT_EQ(fb.block->keepalive_ms, 0u);  // nothing written without the magic
    fb.block->magic[3] = 'Z';
    EXPECT_TRUE(voz_status_for(slot, 5, std::nullopt));
    EXPECT_EQ(fb.opens, 3);  // mapped once, then kept
}

TEST(InputVoz, StatusWritesKeepAliveAndRequestAndDecodesEveryField) {
    FakeBlock fb;
    auto& b = *fb.block;
    b.beat = 1765000000123ull;
    b.rec_request = 77;
    // The largest 64-bit value cannot be held exactly by a double, so a detour through floating
    // point would show.
    b.rec_done = 0xFFFFFFFFFFFFFFFFull;
    b.inst = -1;  // all bits set
    b.rate = 48000;
    b.pick = 2;
    b.rec_n = 240000;
    // A value other than 1 checks that a nonzero rec becomes the boolean true; the end of the test
    // sets 0 and expects false.
    b.rec = 5;
    b.det = -26.5f;
    // JSON has no NaN or infinity, so the three non-finite levels in this test must come out as
    // null.
    b.in = std::numeric_limits<float>::quiet_NaN();
    b.out = std::numeric_limits<float>::infinity();
    b.gate = 1.0f;
    b.comp = -std::numeric_limits<float>::infinity();
    b.lim = 0.1f;
    b.ninst = 3;
    VozShmSlot slot(fb.opener());

    auto st = voz_status_for(slot, 1000, std::nullopt);
    ASSERT_TRUE(st);
    EXPECT_EQ(b.keepalive_ms, 1000u);
    EXPECT_EQ(b.rec_request, 77u);  // untouched without a request
    st = voz_status_for(slot, 2000, 1765000000999ull);
    ASSERT_TRUE(st);
    EXPECT_EQ(b.keepalive_ms, 2000u);
    EXPECT_EQ(b.rec_request, 1765000000999ull);

    std::vector<std::string> keys;
    for (auto it = st->begin(); it != st->end(); ++it) keys.push_back(it.key());
    // The comparison is by order too, so an object that sorted its keys would fail. The two fields
    // written from this side, keepalive_ms and rec_request, are not reported back.
    EXPECT_EQ(keys, (std::vector<std::string>{"beat", "rec_done", "inst", "rate", "pick", "rec_n", "rec", "det",
                                              "in", "out", "gate", "comp", "lim", "ninst"}));
    const JsonValue& s = *st;
    EXPECT_EQ(s["beat"].get<std::uint64_t>(), 1765000000123ull);
    EXPECT_EQ(s["rec_done"].get<std::uint64_t>(), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_TRUE(s["inst"].is_number_unsigned());
    // The -1 stored in inst is read as unsigned 32 bits: 2^32 - 1 = 4294967295.
    EXPECT_EQ(s["inst"].get<std::uint64_t>(), 4294967295ull);
    EXPECT_EQ(s["rate"].get<std::uint64_t>(), 48000u);
    EXPECT_EQ(s["pick"].get<std::uint64_t>(), 2u);
    EXPECT_EQ(s["rec_n"].get<std::uint64_t>(), 240000u);
    EXPECT_EQ(s["rec"], JsonValue(true));
    EXPECT_EQ(s["det"].get<double>(), -26.5);
    EXPECT_TRUE(s["in"].is_null());
    EXPECT_TRUE(s["out"].is_null());
    EXPECT_EQ(s["gate"].get<double>(), 1.0);
    EXPECT_TRUE(s["comp"].is_null());
    EXPECT_EQ(s["lim"].get<double>(), static_cast<double>(0.1f));  // widened, not rounded to 0.1
    EXPECT_EQ(s["ninst"].get<std::uint64_t>(), 3u);
    b.rec = 0;
    EXPECT_EQ((*voz_status_for(slot, 1, std::nullopt))["rec"], JsonValue(false));
}

TEST(InputVoz, RecordingsCopyTheChosenAreaWithinItsBounds) {
    FakeBlock fb;
    auto& b = *fb.block;
    // The two areas carry opposite signs, so reading the wrong one shows at once. The ramp repeats
    // every 1000 samples: index 239999 holds -999 in after, and index 1234 holds 234 in before.
    for (std::uint32_t i = 0; i < qvvoz::kVozShmMaxSamples; ++i) {
        b.before[i] = static_cast<std::int16_t>(i % 1000);
        b.after[i] = static_cast<std::int16_t>(-static_cast<int>(i % 1000));
    }
    b.rate = 48000;
    b.rec_n = 240000;
    VozShmSlot slot(fb.opener());

    auto after = voz_recording_for(slot, true);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->rate, 48000u);
    ASSERT_EQ(after->samples.size(), 240000u);
    EXPECT_EQ(after->samples[999], -999);
    EXPECT_EQ(after->samples[239999], -999);
    auto before = voz_recording_for(slot, false);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->samples[1234], 234);

    // Untrusted counts and rates: the count is cut to the sample area, and a
    // rate no plug-in runs at gives no recording instead of a broken file.
    struct Case {
        std::int32_t rec_n;
        std::int32_t rate;
        std::optional<std::size_t> samples;
    };
    // A rec_n of -1 counts as a huge unsigned number and is cut to 480000, as 480001 is, while 0
    // gives no recording. The rates 8000 and 384000 are both accepted, and one step outside either
    // end is refused.
    for (const Case& c : {Case{0, 48000, std::nullopt}, Case{-1, 48000, 480000}, Case{480001, 44100, 480000},
                          Case{1, 8000, 1}, Case{5, 384000, 5}, Case{5, 7999, std::nullopt},
                          Case{5, 384001, std::nullopt}, Case{5, 0, std::nullopt}, Case{5, -48000, std::nullopt}}) {
        SCOPED_TRACE(testing::Message() << c.rec_n << " @ " << c.rate);
        b.rec_n = c.rec_n;
        b.rate = c.rate;
        const auto r = voz_recording_for(slot, false);
        // Stopping here on a mismatch keeps the dereference of c.samples below valid, since r then
        // has a value only when the case expects one.
        ASSERT_EQ(r.has_value(), c.samples.has_value());
        if (r) {
            EXPECT_EQ(r->samples.size(), *c.samples);
        }
    }
}

}  // namespace
}  // namespace qva
