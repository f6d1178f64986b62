#include <gtest/gtest.h>

#include "backend_fakes.h"
#include "overlay_paint.h"
#include "overlay_start.h"
#include "overlay_test_support.h"
#include "party_actions.h"

using namespace qva;
using namespace qva::test;

namespace {

// The window as the tick sees it, recording every call.
class FakeSurface : public OverlaySurface {
public:
    FixedMeasurer measurer;
    bool shown = false;
    unsigned dpi_value = 96;
    bool bitmap_ok = true;
    std::uint64_t painted = 0;
    std::vector<OverlayFrame> presented;
    std::vector<std::uint64_t> topmost_at;  // painted-frame count at each re-assert
    int show_calls = 0, hide_calls = 0;

    TextSize measure_text(std::string_view t, const FontSpec& f) override { return measurer.measure_text(t, f); }
    bool visible() const override { return shown; }
    void set_overlay_visible(bool show) override {
        if (show == shown) return;
        (show ? show_calls : hide_calls)++;
        shown = show;
    }
    unsigned dpi() override { return dpi_value; }
    MonitorRect foreground_monitor() override { return {0, 0, 1920, 1080}; }
    bool present(const OverlayFrame& f) override {
        if (!bitmap_ok) return false;
        presented.push_back(f);
        return true;
    }
    void bring_to_top() override { topmost_at.push_back(painted); }
    std::uint64_t& painted_frames() override { return painted; }
};

struct Tick {
    OverlayPaintState state;
    FakeSurface surface;
    JsonValue settings = JsonValue::object();
    JsonValue party = party_of_three();
    Tick() {
        state.stop_flag = std::make_shared<std::atomic<bool>>(false);
        state.settings = std::make_shared<const std::function<JsonValue()>>([this] { return settings; });
        state.party = std::make_shared<const std::function<JsonValue()>>([this] { return party; });
    }
    void run(int n = 1) {
        for (int i = 0; i < n; ++i) overlay_paint(state, surface);
    }
};

}  // namespace

TEST(OverlayPaint, PaintsBeforeShowingThenEveryEighthTickAndReassertsTopMost) {
    Tick t;
    t.run();
    EXPECT_TRUE(t.surface.shown);
    ASSERT_EQ(t.surface.presented.size(), 1u);
    t.run(47);  // ticks 2..48: repaints at 8, 16, ..., 48
    EXPECT_EQ(t.surface.presented.size(), 7u);
    EXPECT_EQ(t.surface.topmost_at, (std::vector<std::uint64_t>{6}));
    EXPECT_EQ(t.surface.show_calls, 1);

    // A change repaints at once; a failed bitmap paints nothing but the
    // window stays shown and the next change paints again.
    t.party["members"][2]["talk"] = true;
    t.run();
    EXPECT_EQ(t.surface.presented.size(), 8u);
    t.surface.bitmap_ok = false;
    t.party["members"][2]["talk"] = false;
    t.run();
    EXPECT_EQ(t.surface.presented.size(), 8u);
    EXPECT_EQ(t.surface.painted, 8u);
    EXPECT_TRUE(t.surface.shown);
}

TEST(OverlayPaint, HidesWhenNothingToShowAndForGoodAfterStop) {
    Tick t;
    t.run();
    t.settings = parse(R"({"on": false})");
    t.run();
    EXPECT_FALSE(t.surface.shown);
    t.settings = JsonValue::object();
    t.run();
    EXPECT_TRUE(t.surface.shown);
    EXPECT_EQ(t.surface.presented.size(), 2u);  // hidden window is repainted before showing
    t.party = parse(R"({"active": true, "members": []})");
    t.run();
    EXPECT_FALSE(t.surface.shown);
    t.party = party_of_three();
    t.state.stop_flag->store(true);
    t.run(10);
    EXPECT_FALSE(t.surface.shown);
    EXPECT_EQ(t.surface.presented.size(), 2u);
}

TEST(OverlayPaint, ScaleComesFromTheWindowDpi) {
    for (const auto& [dpi, scale, box] : std::vector<std::tuple<unsigned, float, float>>{
             {0, 1.0f, 17}, {96, 1.0f, 17}, {144, 1.5f, 26}, {192, 2.0f, 34}}) {
        Tick t;
        t.surface.dpi_value = dpi;
        t.run();
        ASSERT_EQ(t.surface.presented.size(), 1u);
        EXPECT_EQ(t.surface.presented[0].metrics.scale, scale);
        EXPECT_EQ(t.surface.presented[0].metrics.box, box);
    }
}

TEST(OverlayPaint, ProvidersReadTheBackendAndGoQuietWhenItIsGone) {
    auto rig = std::make_unique<Rig>();
    auto settings = overlay_settings_provider(rig->backend->weak());
    auto party = overlay_party_provider(rig->backend->weak());
    // Defaults of the preferences document.
    EXPECT_EQ(json_compact((*settings)()), R"({"on":true,"pos":"ml","size":"m","opacity":85,"only_talk":false})");
    EXPECT_EQ(json_compact((*party)()), R"({"active":false,"members":[]})");

    party_state_post(*rig->backend, party_of_three());
    EXPECT_EQ((*party)()["members"].size(), 3u);
    rig->clock += 14.9;
    EXPECT_EQ((*party)()["active"], true);
    rig->clock += 0.1;  // 15 s after the report: stale
    EXPECT_EQ(json_compact((*party)()), R"({"active":false,"members":[]})");

    rig->backend->lock_state()->prefs_doc["party"]["overlay"] = false;
    EXPECT_EQ(json_compact((*settings)()), "{}");
    rig->backend->lock_state()->prefs_doc["party"] = "x";
    EXPECT_EQ(json_compact((*settings)()), "{}");

    party_state_post(*rig->backend, party_of_three());
    rig.reset();
    EXPECT_EQ(json_compact((*settings)()), "{}");
    EXPECT_EQ(json_compact((*party)()), R"({"active":false,"members":[]})");
}

TEST(OverlayStart, StoresTheLinkAndReportsAWindowThatNeverCame) {
    Rig rig;
    // A host that publishes its window: no error; its paint callback draws
    // the party reported to the Backend.
    OverlayHostArgs captured;
    ASSERT_TRUE(start_overlay(*rig.backend, [&](OverlayHostArgs a) {
        a.window_slot->store(0x1234);
        a.ready();
        captured = std::move(a);
        return true;
    }));
    auto link = rig.backend->overlay_link();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->window_slot->load(), 0x1234u);
    EXPECT_EQ(link->error_text->text, "");
    EXPECT_EQ(captured.title, "QV Audio \xC2\xB7 party");
    EXPECT_EQ(captured.interval_ms, 60u);
    party_state_post(*rig.backend, party_of_three());
    FakeSurface surface;
    captured.paint(surface);
    EXPECT_TRUE(surface.shown);
    EXPECT_EQ(party_state_post(*rig.backend, party_of_three())["overlay_err"], "");

    // The quit sequence's stop flag reaches the paint callback.
    link->stop_flag->store(true);
    captured.paint(surface);
    EXPECT_FALSE(surface.shown);

    // A host that never signals: the wait ends at its limit, the link is
    // stored all the same and the page learns the error.
    ASSERT_TRUE(start_overlay(*rig.backend, [](OverlayHostArgs) { return true; }, std::chrono::milliseconds(20)));
    EXPECT_EQ(party_state_post(*rig.backend, party_of_three())["overlay_err"], "No se pudo crear el overlay.");
    // A thread that could not be started is reported to start-up.
    EXPECT_FALSE(start_overlay(*rig.backend, [](OverlayHostArgs) { return false; }));
}
