#include "voz_plugin.h"
#include "voz_shm.h"
#include "voz_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

using namespace qvvoz;
using namespace qvvoz::test;

namespace {

constexpr std::uint64_t kNow = 1'800'000'000'000ULL; // some time in 2027

struct BlockDeleter {
    void operator()(VozShmBlock* b) const { ::operator delete(b, std::align_val_t(64)); }
};
// A zero-filled block in ordinary memory, as a new mapping would be.
std::unique_ptr<VozShmBlock, BlockDeleter> new_block() {
    void* p = ::operator new(sizeof(VozShmBlock), std::align_val_t(64));
    std::memset(p, 0, sizeof(VozShmBlock));
    return std::unique_ptr<VozShmBlock, BlockDeleter>(static_cast<VozShmBlock*>(p));
}

// One instance's chain plus its worker on a private block.
struct Rig {
    std::unique_ptr<VozDsp> dsp;
    std::unique_ptr<VozShmBlock, BlockDeleter> block = new_block();
    std::unique_ptr<VozShmWorker> worker;

    explicit Rig(double rate = 48000.0, std::uint64_t request_at_attach = 0) {
        dsp = make_chain({}, rate);
        block->rec_request = request_at_attach;
        worker = std::make_unique<VozShmWorker>(dsp->shared, 77);
        worker->attach(block.get());
    }
    ~Rig() {
        worker->detach();
        std::free(dsp->shared.before);
        std::free(dsp->shared.after);
    }
    // Feeds `x` until the chain hands the recording over (or x runs out).
    void feed(const std::vector<float>& x) {
        std::vector<float> out(480);
        for (std::size_t pos = 0; pos < x.size() && !dsp->shared.ready.load(); pos += 480) {
            const auto n = static_cast<std::int32_t>(std::min<std::size_t>(480, x.size() - pos));
            voz_process(*dsp, x.data() + pos, x.data() + pos, out.data(), nullptr, n);
        }
    }
};

TEST(VozShmLayout, SizeAndConstants) {
    EXPECT_EQ(sizeof(VozShmBlock), 1920128u);
    EXPECT_EQ(std::wstring(kVozShmName), L"Global\\QVVozShm");
}

TEST(VozShmWorker, AttachWritesMagicAndCountsInstances) {
    auto block = new_block();
    auto a = make_chain({}), b = make_chain({});
    VozShmWorker wa(a->shared, 1), wb(b->shared, 2);
    wa.attach(block.get());
    EXPECT_EQ(std::memcmp(block->magic, "QVVZ", 4), 0);
    EXPECT_EQ(block->version, 1u);
    wb.attach(block.get());
    EXPECT_EQ(block->ninst, 2);
    wa.detach();
    EXPECT_EQ(block->ninst, 1);
    wb.detach();
    EXPECT_EQ(block->ninst, 0);
    // Detach leaves the block as it is.
    EXPECT_EQ(std::memcmp(block->magic, "QVVZ", 4), 0);
}

TEST(VozShmWorker, PassPublishesMetersAndHeartbeat) {
    Rig rig;
    VozShared& sh = rig.dsp->shared;
    sh.in.store(0.5f);
    sh.det.store(0.1f);
    sh.out.store(1.0f);
    sh.comp.store(4.5f);
    sh.lim.store(2.0f);
    sh.gate.store(0.25f);
    sh.pick.store(2);
    rig.worker->pass(kNow);
    const VozShmBlock& b = *rig.block;
    EXPECT_EQ(b.beat, kNow);
    EXPECT_NEAR(b.in, -6.0206f, 1e-3);
    EXPECT_NEAR(b.det, -20.0f, 1e-3);
    EXPECT_NEAR(b.out, 0.0f, 1e-5);
    EXPECT_EQ(b.comp, 4.5f);
    EXPECT_EQ(b.lim, 2.0f);
    EXPECT_EQ(b.gate, 0.25f);
    EXPECT_EQ(b.pick, 2);
    EXPECT_EQ(b.inst, 77);
    EXPECT_EQ(b.rate, 48000);
    EXPECT_EQ(b.rec, 0);
    EXPECT_EQ(sh.meter_read.load(), 1);

    // The chain restarts its maxima after the snapshot; the next pass still
    // shows the larger of the two snapshots, the one after that only the new one.
    std::vector<float> quiet(480, 0.01f);
    rig.feed(quiet);
    rig.worker->pass(kNow + 50);
    EXPECT_NEAR(rig.block->in, -6.0206f, 1e-3);
    EXPECT_EQ(rig.block->beat, kNow + 50);
    rig.feed(quiet);
    rig.worker->pass(kNow + 100);
    EXPECT_NEAR(rig.block->in, -40.0f, 1e-3);
    // Silence reads as -240 dB rather than minus infinity.
    std::vector<float> zero(480, 0.0f);
    rig.feed(zero);
    rig.worker->pass(kNow + 150);
    rig.feed(zero);
    rig.worker->pass(kNow + 200);
    EXPECT_NEAR(rig.block->in, -240.0f, 1e-3);
}

TEST(VozShmWorker, RequestAgeDecidesWhetherItIsServed) {
    struct Case {
        std::int64_t age_ms;
        bool served;
    } cases[] = {{0, true}, {14999, true}, {15000, false}, {60000, false}, {-1, false}, {-100000, false}};
    for (auto c : cases) {
        Rig rig;
        rig.block->rec_request = static_cast<std::uint64_t>(static_cast<std::int64_t>(kNow) - c.age_ms);
        rig.worker->pass(kNow);
        EXPECT_EQ(rig.dsp->shared.capturing.load(), c.served ? 1 : 0) << c.age_ms;
        EXPECT_EQ(rig.worker->last_seen(), c.served ? rig.block->rec_request : 0u) << c.age_ms;
    }
}

TEST(VozShmWorker, RequestPresentAtAttachIsNeverServed) {
    Rig rig(48000.0, kNow - 10);
    for (int i = 0; i < 3; ++i) rig.worker->pass(kNow + 50 * i);
    EXPECT_EQ(rig.dsp->shared.capturing.load(), 0);
    // A new request is.
    rig.block->rec_request = kNow + 100;
    rig.worker->pass(kNow + 150);
    EXPECT_EQ(rig.dsp->shared.capturing.load(), 1);
    EXPECT_EQ(rig.block->rec, 0); // published before the request was looked at
    rig.worker->pass(kNow + 200);
    EXPECT_EQ(rig.block->rec, 1);
}

TEST(VozShmWorker, RecordingIsCapturedConvertedAndPublished) {
    // Rate, expected samples per area.
    for (auto [rate, n] : {std::pair{48000.0, 240000}, std::pair{192000.0, 480000}, std::pair{8000.0, 40000}}) {
        Rig rig(rate);
        const std::uint64_t id = kNow - 20;
        rig.block->rec_request = id;
        rig.worker->pass(kNow);
        ASSERT_EQ(rig.dsp->shared.capturing.load(), 1);
        ASSERT_EQ(rig.dsp->shared.capacity, n);

        // Input ramps across the clip and beyond full scale at both ends.
        std::vector<float> x(static_cast<std::size_t>(n) + 1000);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = -1.5f + 3.0f * static_cast<float>(i) / static_cast<float>(n);
        rig.feed(x);
        ASSERT_EQ(rig.dsp->shared.ready.load(), 1);
        EXPECT_EQ(rig.dsp->shared.capturing.load(), 0);
        EXPECT_EQ(rig.block->rec_done, 0u); // not yet published

        // A newer request while the finished one waits is not taken yet.
        rig.block->rec_request = id + 1;
        rig.worker->pass(kNow + 50);
        EXPECT_EQ(rig.block->rec_done, id);
        EXPECT_EQ(rig.block->rec_n, n);
        EXPECT_EQ(rig.dsp->shared.ready.load(), 0);
        EXPECT_EQ(rig.block->before[0], -32767); // -1.5 clamps, never -32768
        EXPECT_EQ(rig.block->after[0], -32767);
        EXPECT_EQ(rig.block->before[n - 1], 32767);
        const std::size_t mid = static_cast<std::size_t>(n) / 2;
        EXPECT_EQ(rig.block->before[mid], voz_to_i16(x[mid]));
        // ...but in the next pass, being still young.
        rig.worker->pass(kNow + 100);
        EXPECT_EQ(rig.dsp->shared.capturing.load(), 1);
    }
}

// The hand-over of a full clip, with a new request landing between its two
// stores and the worker running right there: the clip is still published
// whole under its own id, and the new request starts a fresh capture only after.
TEST(VozShmWorker, RequestDuringTheHandOverWaitsForThePublishedClip) {
    Rig rig(8000.0);
    VozShared& sh = rig.dsp->shared;
    const std::uint64_t first = kNow - 20;
    rig.block->rec_request = first;
    rig.worker->pass(kNow);
    ASSERT_EQ(sh.capturing.load(), 1);
    const std::int32_t n = sh.capacity;
    ASSERT_EQ(n, 40000);
    // The audio thread's side, by hand: a full clip.
    for (std::int32_t i = 0; i < n; ++i) {
        sh.before[i] = 0.25f;
        sh.after[i] = -0.25f;
    }
    sh.filled.store(n);
    voz_end_recording(sh, [&] {
        rig.block->rec_request = first + 1;
        rig.worker->pass(kNow + 50);
    });
    rig.worker->pass(kNow + 100);
    rig.worker->pass(kNow + 150);
    EXPECT_EQ(rig.block->rec_done, first);
    EXPECT_EQ(rig.block->rec_n, n);
    for (std::int32_t i : {0, n / 2, n - 1}) {
        EXPECT_EQ(rig.block->before[i], voz_to_i16(0.25f)) << i;
        EXPECT_EQ(rig.block->after[i], voz_to_i16(-0.25f)) << i;
    }
    EXPECT_EQ(sh.capturing.load(), 1); // the second request, now served
    EXPECT_EQ(sh.filled.load(), 0);
}

// The audio thread runs blocks without pause while the worker serves one
// request after another: each clip arrives whole. (Under ThreadSanitizer this
// also shows that the two threads share the recording without a race.)
TEST(VozShmWorker, RecordingsWhileTheAudioThreadRuns) {
    Rig rig(8000.0);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        const std::vector<float> x(480, 0.125f);
        std::vector<float> out(480);
        while (!stop.load()) voz_process(*rig.dsp, x.data(), x.data(), out.data(), nullptr, 480);
    });
    for (std::uint64_t k = 0; k < 3; ++k) {
        const std::uint64_t id = kNow + 1000 * k;
        rig.block->rec_request = id;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (rig.block->rec_done != id && std::chrono::steady_clock::now() < deadline) {
            rig.worker->pass(id + 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(rig.block->rec_done, id);
        EXPECT_EQ(rig.block->rec_n, 40000);
        EXPECT_EQ(rig.block->before[0], voz_to_i16(0.125f));
        EXPECT_EQ(rig.block->before[39999], voz_to_i16(0.125f));
    }
    stop.store(true);
    audio.join();
}

TEST(VozShmWorker, SampleConversion) {
    struct Case {
        float x;
        std::int16_t v;
    } cases[] = {{1.5f, 32767},      {-1.5f, -32767},    {1.0f, 32767},   {-1.0f, -32767},
                 {0.0f, 0},          {0.5f, 16384},      {-0.5f, -16384}, // 16383.5: tie to even
                 {std::nanf(""), 0}, {-INFINITY, -32767}};
    for (auto c : cases) EXPECT_EQ(voz_to_i16(c.x), c.v) << c.x;
}

// A platform whose clock is fake and whose sleep waits for the test.
class GatedPlatform final : public VozShmPlatform {
public:
    VozShmMapping open_block() override { return {block.get(), nullptr}; }
    void close_block(const VozShmMapping&) override { closed = true; }
    std::uint64_t now_ms() override { return kNow; }
    void sleep_ms(unsigned) override {
        std::unique_lock<std::mutex> lock(mu);
        ++sleeps;
        cv.notify_all();
        cv.wait(lock, [&] { return open_gate; });
    }
    void wait_for_sleep() {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return sleeps > 0; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mu);
        open_gate = true;
        cv.notify_all();
    }
    std::unique_ptr<VozShmBlock, BlockDeleter> block = new_block();
    std::atomic<bool> closed{false};
    std::mutex mu;
    std::condition_variable cv;
    int sleeps = 0;
    bool open_gate = false;
};

TEST(VozShell, WorkerStillRunningAfterCloseFreesTheRecordItself) {
    // effClose gives up waiting; the worker must still find its record and
    // free it once it ends (ASan reports a use after free or a leak otherwise).
    GatedPlatform platform;
    AEffect* e = voz_create(nullptr, platform);
    ASSERT_NE(e, nullptr);
    platform.wait_for_sleep();
    EXPECT_EQ(platform.block->ninst, 1);
    voz_close(static_cast<VozInstance*>(e->object), 0);
    platform.release();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!platform.closed && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(platform.closed);
    EXPECT_EQ(platform.block->ninst, 0);
}

TEST(VozShell, CloseWaitsForTheWorker) {
    GatedPlatform platform;
    AEffect* e = voz_create(nullptr, platform);
    platform.wait_for_sleep();
    // The worker is let go only once the close has asked it to stop, so the
    // close must wait for it; no fixed pause decides the order.
    auto* inst = static_cast<VozInstance*>(e->object);
    std::thread releaser([&] {
        while (!inst->stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        platform.release();
    });
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
    // effClose came back only after the worker detached and closed the block.
    EXPECT_TRUE(platform.closed);
    releaser.join();
}

} // namespace
