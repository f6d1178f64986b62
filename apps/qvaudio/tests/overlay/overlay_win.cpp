// The GDI+ painter behind the real layered window (Wine under Xvfb), driven
// by ticks the test sends itself: an unchanged panel is pushed to the window
// only every eighth tick and rendered only when it changed, and a tick that
// brings nothing new measures no text and makes no font, brush or bitmap.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "overlay_host.h"
#include "overlay_paint.h"
#include "overlay_test_support.h"

using namespace qva;
using namespace qva::test;

namespace {

// The window side as the last tick left it, and the answers of the
// providers, shared between the test and the overlay thread.
struct Probe {
    std::mutex mu;
    OverlayWork work;
    bool visible = false;
    JsonValue settings = JsonValue::object();
    JsonValue party = party_of_three();
};

class InjectedTicks {
public:
    InjectedTicks() : probe_(std::make_shared<Probe>()) {
        auto state = std::make_shared<OverlayPaintState>();
        state->stop_flag = std::make_shared<std::atomic<bool>>(false);
        auto probe = probe_;
        state->settings = std::make_shared<const std::function<JsonValue()>>([probe] {
            std::lock_guard lock(probe->mu);
            return probe->settings;
        });
        state->party = std::make_shared<const std::function<JsonValue()>>([probe] {
            std::lock_guard lock(probe->mu);
            return probe->party;
        });
        auto slot = std::make_shared<std::atomic<std::uintptr_t>>(0);
        OverlayHostArgs args;
        args.title = "ticks";
        args.window_slot = slot;
        args.interval_ms = 0x7FFFFFFF;  // the timer never fires: the test sends every tick
        args.paint = [state, probe](OverlaySurface& surface) {
            overlay_paint(*state, surface);
            std::lock_guard lock(probe->mu);
            probe->work = surface.work();
            probe->visible = surface.visible();
        };
        if (!spawn_overlay_host(std::move(args))) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (slot->load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        window_ = reinterpret_cast<HWND>(slot->load());
    }
    HWND window() const { return window_; }
    // Sent, not posted: each returns once the overlay thread has painted.
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) SendMessageW(window_, WM_TIMER, 1, 0);
    }
    OverlayWork work() {
        std::lock_guard lock(probe_->mu);
        return probe_->work;
    }
    bool visible() {
        std::lock_guard lock(probe_->mu);
        return probe_->visible;
    }
    template <class F>
    void change(F f) {
        std::lock_guard lock(probe_->mu);
        f(probe_->settings, probe_->party);
    }

private:
    std::shared_ptr<Probe> probe_;
    HWND window_ = nullptr;
};

}  // namespace

TEST(OverlayPainter, InjectedTicksRenderEveryEighthAndMakeNothingTwice) {
    InjectedTicks t;
    ASSERT_NE(t.window(), nullptr);

    // The first tick renders and shows: the icon, the header, three names
    // and one badge text are measured, four fonts and one bitmap are made.
    t.tick();
    const OverlayWork first = t.work();
    EXPECT_TRUE(t.visible());
    EXPECT_TRUE(IsWindowVisible(t.window()));
    EXPECT_EQ(first.frames, 1u);
    EXPECT_EQ(first.layered_updates, 1u);
    EXPECT_EQ(first.text_measures, 6u);
    EXPECT_EQ(first.fonts_made, 4u);
    EXPECT_EQ(first.bitmaps_made, 1u);
    EXPECT_GT(first.brushes_made, 0u);

    // 79 ticks of the same party (ticks 2 to 80): pushed to the window at
    // 8, 16, ..., 80 only, each time the bitmap already rendered, with every
    // text, font, brush and bitmap reused.
    t.tick(79);
    OverlayWork w = t.work();
    EXPECT_EQ(w.layered_updates, 11u);
    EXPECT_EQ(w.frames, 1u);
    EXPECT_EQ(w.text_measures, first.text_measures);
    EXPECT_EQ(w.fonts_made, first.fonts_made);
    EXPECT_EQ(w.brushes_made, first.brushes_made);
    EXPECT_EQ(w.bitmaps_made, first.bitmaps_made);

    // Someone starts talking: rendered and pushed at once, with nothing new
    // to measure.
    t.change([](JsonValue&, JsonValue& party) { party["members"][1]["talk"] = true; });
    t.tick();
    w = t.work();
    EXPECT_EQ(w.layered_updates, 12u);
    EXPECT_EQ(w.frames, 2u);
    EXPECT_EQ(w.text_measures, first.text_measures);
    EXPECT_EQ(w.brushes_made, first.brushes_made);

    // A new name is measured once, and only once.
    t.change([](JsonValue&, JsonValue& party) { party["members"][1]["name"] = "Bo G."; });
    t.tick();
    t.tick(7);  // 88 is the next eighth tick
    w = t.work();
    EXPECT_EQ(w.text_measures, first.text_measures + 1);
    EXPECT_EQ(w.layered_updates, 14u);
    EXPECT_EQ(w.frames, 3u);

    // Switched off: hidden, and hidden ticks render nothing.
    t.change([](JsonValue& settings, JsonValue&) { settings["on"] = false; });
    t.tick(16);
    EXPECT_FALSE(t.visible());
    EXPECT_FALSE(IsWindowVisible(t.window()));
    EXPECT_EQ(t.work().layered_updates, 14u);
    EXPECT_EQ(t.work().frames, 3u);
}
