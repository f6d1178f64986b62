// Headphone calibration: point cleaning, the stored profile, the balance, the
// undo point's texts and the preview curve.
#include <gtest/gtest.h>

#include "actions_fakes.h"
#include "calibration.h"

namespace qva {
namespace {

using test::ActionsRig;
using test::J;
using test::kHeadphones;
using test::obj;
using test::same_json;

JsonValue points_fixture() {
    // Keys 31, 62.5, a word and " 1_000 "; gains 15, -20, "3", true, "nan".
    return J(R"({"31": 15, "62.5": -20, "graves": 4, "125": "3", " 1_000 ": true, "250": "nan", "100": 1, "100.4": 2})");
}

TEST(CalibrationPoints, CleaningWithAndWithoutClamp) {
    // Traced by entry: 15 and -20 are held to 9 and -9, key 62.5 becomes 62, the word "graves" is
    // dropped, the text "3" reads as 3, " 1_000 " as 1000 and true as 1. A gain of "nan" keeps its
    // key with null. 100 and 100.4 fall on the same key, where the later gain, 2, wins.
    EXPECT_TRUE(same_json(clean_calibration_points(points_fixture(), true),
                          J(R"({"31": 9.0, "62": -9.0, "125": 3.0, "1000": 1.0, "250": null, "100": 2.0})")));
    // Without the clamp only the two gains outside ±9 differ; key cleaning and number reading stay
    // the same.
    EXPECT_TRUE(same_json(clean_calibration_points(points_fixture(), false),
                          J(R"({"31": 15.0, "62": -20.0, "125": 3.0, "1000": 1.0, "250": null, "100": 2.0})")));
    // Infinite gains are numbers to the clamp and end at its limits, but an infinite frequency
    // cannot be a key and is dropped.
    EXPECT_TRUE(same_json(clean_calibration_points(J(R"({"40": "inf", "50": "-infinity", "inf": 1})"), true),
                          J(R"({"40": 9.0, "50": -9.0})")));
    // Input that is not an object counts as having no points.
    EXPECT_TRUE(same_json(clean_calibration_points(JsonValue::array(), true), JsonValue::object()));
}

TEST(CalibrationPoints, DetailLines) {
    using L = std::vector<std::string>;
    // Small gains make no line: 0.4 is left out here, while -0.5 in the next case is shown. A null
    // balance adds no line.
    EXPECT_EQ(calibration_detail_lines(J(R"({"1000": 0.4, "250": -2.0, "4000": 3})"), JsonValue()),
              (L{"250 Hz: -2.0 dB", "4000 Hz: +3.0 dB"}));
    // The null gain and the 0.25 are skipped. The balance line comes after the points, and a
    // balance of 0.0, as in the last case, gives none.
    EXPECT_EQ(calibration_detail_lines(J(R"({"80": -0.5, "60": null, "10000": 0.25})"), JsonValue(-3.0)),
              (L{"80 Hz: -0.5 dB", "Balance: -3.0 dB"}));
    EXPECT_EQ(calibration_detail_lines(JsonValue::object(), JsonValue(0.0)), L{});
}

TEST(Calibration, NoDeviceGivesOnlyOkAndMsg) {
    ActionsRig rig;
    {
        auto g = rig.backend->lock_state();
        g->state_doc["device"] = nullptr;
    }
    // The body holds both points and a balance, so it would suit either handler and the missing
    // device is the sole reason for the refusal.
    for (auto* handler : {&calibration_post, &balance_post}) {
        const JsonValue reply = handler(*rig.backend, obj({{"points", J(R"({"31": 1})")}, {"balance", 1}}));
        EXPECT_TRUE(same_json(reply, J(R"({"ok": false, "msg": "Primero elige tus audífonos."})")));
    }
    EXPECT_EQ(rig.chain->apply_calls, 0);
}

TEST(Calibration, StoresProfileAppliesAndRecordsPoint) {
    ActionsRig rig;
    JsonValue reply = calibration_post(
        *rig.backend, obj({{"points", points_fixture()}, {"hp_type", "iem_agudos"}, {"mode", "preciso"}, {"balance", 12.5}}));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["msg"], "Perfil guardado: tus audífonos ya suenan «planos» para ti.");
    JsonValue saved = rig.saved_state();
    // prof refers into saved, so it must not be used once saved is assigned again for the second
    // calibration; that part binds p2 instead.
    const JsonValue& prof = saved["profiles"][kHeadphones];
    EXPECT_EQ(test::keys_of(prof),
              (std::vector<std::string>{"cal_points", "hp_type", "cal_mode", "cal_time", "name", "balance"}));
    // The posted gain was 15; the stored profile holds the clamped value, unlike the preview
    // tested further down.
    EXPECT_TRUE(same_json(prof["cal_points"]["31"], JsonValue(9.0)));
    EXPECT_EQ(prof["hp_type"], "iem_agudos");
    EXPECT_EQ(prof["cal_mode"], "preciso");
    // The exact fraction can be compared because the rig replaces the Backend's clock.
    EXPECT_TRUE(same_json(prof["cal_time"], JsonValue(1700000000.25)));
    EXPECT_EQ(prof["name"], "Auriculares (USB)");  // the device's display name
    // The balance has its own limit: 12.5 is held to 10.
    EXPECT_TRUE(same_json(prof["balance"], JsonValue(10.0)));
    // The rig starts with inactive settings, so a successful calibration also switches them on.
    EXPECT_EQ(saved["active"], true);
    JsonValue events = rig.saved(rig.backend->history_path())["events"];
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["title"], "Calibración precisa: Auriculares (USB)");
    // Lines are ordered by frequency as a number; as texts, "100" and "1000" would come before
    // "31". The 250 Hz point has a null gain and makes no line.
    EXPECT_TRUE(same_json(events[0]["detail"], J(R"(["31 Hz: +9.0 dB", "62 Hz: -9.0 dB", "100 Hz: +2.0 dB",
        "125 Hz: +3.0 dB", "1000 Hz: +1.0 dB", "Balance: +10.0 dB"])")));

    // Second calibration: empty mode and name, no balance; the name, the
    // headphone type and the balance stay.
    reply = calibration_post(*rig.backend, obj({{"points", J(R"({"80": -1})")}, {"mode", ""}, {"name", ""}}));
    EXPECT_EQ(reply["ok"], true);
    saved = rig.saved_state();
    const JsonValue& p2 = saved["profiles"][kHeadphones];
    // An empty mode does not keep the earlier "preciso" but falls back to "rapido", unlike the
    // empty name.
    EXPECT_EQ(p2["cal_mode"], "rapido");
    EXPECT_EQ(p2["hp_type"], "iem_agudos");
    EXPECT_EQ(p2["name"], "Auriculares (USB)");
    // Points are replaced as a set: none of the first calibration's frequencies survive.
    EXPECT_TRUE(same_json(p2["cal_points"], J(R"({"80": -1.0})")));
    EXPECT_TRUE(same_json(p2["balance"], JsonValue(10.0)));
    events = rig.saved(rig.backend->history_path())["events"];
    EXPECT_EQ(events.back()["title"], "Calibración rápida: Auriculares (USB)");
}

TEST(Calibration, BalanceKeepsProfileOrCreatesOne) {
    ActionsRig rig;
    // A device without a profile: one is made with empty points.
    JsonValue reply = balance_post(*rig.backend, obj({{"balance", "-3"}}));
    EXPECT_EQ(reply["ok"], true);
    JsonValue prof = rig.saved_state()["profiles"][kHeadphones];
    EXPECT_TRUE(same_json(prof["cal_points"], JsonValue::object()));
    EXPECT_EQ(prof["cal_mode"], "rapido");
    EXPECT_EQ(prof["name"], "Auriculares (USB)");
    // The balance arrived as the text "-3" and is stored as a number.
    EXPECT_TRUE(same_json(prof["balance"], JsonValue(-3.0)));
    // With empty points the balance is the only detail line of the undo point.
    EXPECT_EQ(rig.saved(rig.backend->history_path())["events"].back()["detail"], J(R"(["Balance: -3.0 dB"])"));

    ASSERT_EQ(calibration_post(*rig.backend, obj({{"points", J(R"({"250": 2})")}, {"name", "Mis IEM"}, {"mode", "preciso"}}))["ok"],
              true);
    reply = balance_post(*rig.backend, obj({{"balance", 12.5}}));
    prof = rig.saved_state()["profiles"][kHeadphones];
    // Changing the balance must leave a real calibration alone: points, name and mode are those
    // stored just before.
    EXPECT_TRUE(same_json(prof["cal_points"], J(R"({"250": 2.0})")));
    EXPECT_EQ(prof["name"], "Mis IEM");
    EXPECT_EQ(prof["cal_mode"], "preciso");
    EXPECT_TRUE(same_json(prof["balance"], JsonValue(10.0)));
    // Without a balance in the body the balance becomes 0.
    balance_post(*rig.backend, JsonValue("x"));
    // The former 10 is not kept here, whereas a calibration without a balance leaves the stored
    // one as it was.
    EXPECT_TRUE(same_json(rig.saved_state()["profiles"][kHeadphones]["balance"], JsonValue(0.0)));
}

TEST(Calibration, FailedApplyKeepsProfileInMemoryOnly) {
    ActionsRig rig;
    // A first successful calibration puts 2.0 on disk, so that memory and file can be told apart
    // after the failure.
    ASSERT_EQ(calibration_post(*rig.backend, obj({{"points", J(R"({"250": 2})")}}))["ok"], true);
    rig.chain->fail_with = "Equalizer APO no está instalado.";
    const JsonValue reply = calibration_post(*rig.backend, obj({{"points", J(R"({"250": -4})")}}));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["msg"], "Equalizer APO no está instalado.");
    // The state in the reply already has the new gain of -4, while the file checked next still has
    // 2: the state is not saved when the apply fails.
    EXPECT_TRUE(same_json(reply["state"]["profiles"][kHeadphones]["cal_points"], J(R"({"250": -4.0})")));
    EXPECT_TRUE(same_json(rig.saved_state()["profiles"][kHeadphones]["cal_points"], J(R"({"250": 2.0})")));
    // The single event belongs to the first calibration; a failed one records no undo point.
    EXPECT_EQ(rig.saved(rig.backend->history_path())["events"].size(), 1u);
}

// Thousands of points held the state lock for seconds and slowed every later
// view: a profile holds at most 64, more are refused before anything changes.
TEST(Calibration, MoreThan64PointsAreRefusedAndNothingChanges) {
    // Builds n distinct frequencies starting at 100 and, on request, extra entries such as "100.5"
    // that clean to a frequency already present.
    auto points_of = [](int n, int repeat_first = 0) {
        JsonValue p = JsonValue::object();
        for (int i = 0; i < n; ++i) p[std::to_string(100 + i)] = 1;
        for (int i = 0; i < repeat_first; ++i) p[std::to_string(100 + i) + ".5"] = 2;  // same keys once cleaned
        return p;
    };
    bool too_many = false;
    // 74 entries clean to 64 distinct keys, which is allowed: the limit counts cleaned
    // frequencies, not entries received.
    EXPECT_EQ(clean_calibration_points(points_of(64, 10), true, &too_many).size(), 64u);
    EXPECT_FALSE(too_many);
    // Past the limit the result stays at 64 and the flag is raised, so a caller must look at the
    // flag, as the size alone cannot tell 64 from 6000.
    EXPECT_EQ(clean_calibration_points(points_of(6000), true, &too_many).size(), 64u);
    EXPECT_TRUE(too_many);

    ActionsRig rig;
    // Exactly 64 is accepted; the post of 65 below is one over.
    ASSERT_EQ(calibration_post(*rig.backend, obj({{"points", points_of(64)}}))["ok"], true);
    const JsonValue saved = rig.saved_state();
    const JsonValue history = rig.saved(rig.backend->history_path());
    const JsonValue in_memory = [&] { auto g = rig.backend->lock_state(); return g->state_doc; }();
    // The accepted calibration has already applied, so the refusal is checked against this count
    // and not against 0.
    const int applies = rig.chain->apply_calls;
    const JsonValue reply = calibration_post(*rig.backend, obj({{"points", points_of(65)}, {"name", "nuevo"}}));
    EXPECT_TRUE(same_json(reply, J(R"({"ok": false,
        "msg": "Demasiados puntos de calibración: un perfil admite como máximo 64. No se guardó nada."})")));
    EXPECT_EQ(rig.chain->apply_calls, applies);
    // State file, history file and in-memory state are compared in full, so even the posted name
    // "nuevo" must not have been taken over.
    EXPECT_TRUE(same_json(rig.saved_state(), saved));
    EXPECT_TRUE(same_json(rig.saved(rig.backend->history_path()), history));
    auto g = rig.backend->lock_state();
    EXPECT_TRUE(same_json(g->state_doc, in_memory));
}

TEST(Preview, UnclampedPointsAndOverridesWithoutStoring) {
    ActionsRig rig;
    const JsonValue before = [&] { auto g = rig.backend->lock_state(); return g->state_doc; }();
    // All four previews use the same preset and intensity, so a difference between their cal
    // curves can come only from the points.
    const JsonValue flat = preview_post(*rig.backend, obj({{"preset", "plano"}, {"intensity", 0}}));
    const JsonValue raised = preview_post(*rig.backend, obj({{"preset", "plano"}, {"intensity", 0}, {"points", points_fixture()}}));
    const JsonValue clamped = preview_post(*rig.backend,
                                           obj({{"preset", "plano"}, {"intensity", 0}, {"points", J(R"({"31": 9})")}}));
    const JsonValue unclamped = preview_post(*rig.backend,
                                             obj({{"preset", "plano"}, {"intensity", 0}, {"points", J(R"({"31": 15})")}}));
    EXPECT_EQ(test::keys_of(flat), (std::vector<std::string>{"curve", "preamp"}));
    EXPECT_EQ(test::keys_of(flat["curve"]), (std::vector<std::string>{"f", "cal", "pres", "total"}));
    // A gain of 15 in the preview is not held to 9 dB: the curve differs.
    EXPECT_FALSE(values_strictly_equal(clamped["curve"]["cal"], unclamped["curve"]["cal"]));
    EXPECT_FALSE(values_strictly_equal(flat["curve"]["cal"], raised["curve"]["cal"]));
    EXPECT_EQ(rig.chain->apply_calls, 0);
    auto g = rig.backend->lock_state();
    // Together with the apply count this shows that the posted overrides served for the
    // calculation alone.
    EXPECT_TRUE(same_json(g->state_doc, before));
}

} // namespace
} // namespace qva
