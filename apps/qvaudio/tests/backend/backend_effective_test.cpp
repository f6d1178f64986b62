/*
 * Checks how raw settings become the values the backend works with, and when start-up applies them
 * to the audio chain. The effective-settings tests pass small JSON documents through pure lookups,
 * where the profile of the chosen device supplies calibration and balance. The voice tests feed
 * incomplete or out-of-range input to normalize_voz and compare its compact JSON. The start-up
 * tests run one apply and then the retry loop, with an injected sleep function that counts the
 * waits and changes the conditions between retries.
 */
#include <gtest/gtest.h>

#include "backend_fakes.h"
#include "backend_startup.h"
#include "effective_settings.h"
#include "json_reader.h"
#include "voz_settings.h"

using namespace qva;
using namespace qva::test;

namespace {

// Text that cannot be parsed becomes a null value instead of stopping the test, so a typing error
// in a literal shows up as a failed comparison further on.
JsonValue parse(const std::string& text) { return parse_json_document_lenient(text).value_or(JsonValue()); }

} // namespace

TEST(EffectiveSettings, ChosenDeviceAndProfile) {
    // A number is turned into text, so 5 selects "5", while 0, false and null count as no device
    // chosen.
    for (const auto& [device, expected] : std::vector<std::pair<JsonValue, std::optional<std::string>>>{
             {JsonValue("{0.0.0.00000000}.{x}"), "{0.0.0.00000000}.{x}"},
             {JsonValue(5), "5"},
             {JsonValue(""), std::nullopt},
             {JsonValue(0), std::nullopt},
             {JsonValue(false), std::nullopt},
             {JsonValue(nullptr), std::nullopt}}) {
        EXPECT_EQ(chosen_device_id(obj({{"device", device}})), expected) << json_compact(device);
    }
    EXPECT_EQ(chosen_device_id(JsonValue::object()), std::nullopt);

    // The profile's keys are read as integers: " 250 " is trimmed, "1_000" gives 1000 and "abc" is
    // dropped. "0100" and "100" are the same number, and the later value, 5, wins.
    const JsonValue doc = parse(R"({"device": "d", "cal_points": {"1": 1}, "balance": 3, "x": 1,
        "profiles": {"d": {"cal_points": {" 250 ": 1, "1_000": 2, "abc": 3, "0100": 4, "100": 5}}}})");
    const JsonValue eff = effective_settings(doc);
    EXPECT_EQ(json_compact(eff["cal_points"]), R"({"250":1,"1000":2,"100":5})");
    EXPECT_EQ(eff["balance"], 0.0);  // the profile has none: not the document's own 3
    EXPECT_TRUE(eff["balance"].is_number_float());
    EXPECT_EQ(keys_of(eff), keys_of(doc));  // replaced in place
    EXPECT_EQ(json_compact(doc["cal_points"]), R"({"1":1})");  // the document is untouched

    const JsonValue bare = parse(R"({"profiles": {"": {"balance": -1.5}}, "device": null})");
    const JsonValue e2 = effective_settings(bare);
    // This document had neither cal_points nor balance, so they are added after its own keys. In
    // the case above they existed and kept their positions.
    EXPECT_EQ(keys_of(e2), (std::vector<std::string>{"profiles", "device", "cal_points", "balance"}));
    EXPECT_EQ(e2["balance"], -1.5);
    EXPECT_EQ(json_compact(current_profile(bare)), R"({"balance":-1.5})");
    // A profile that is not an object is read as an empty one.
    EXPECT_EQ(json_compact(current_profile(parse(R"({"profiles": {"d": 5}, "device": "d"})"))), "{}");
}

TEST(EffectiveSettings, DeviceNamesAndVirtualCables) {
    Rig rig;
    const JsonValue doc = rig.state();
    EXPECT_EQ(device_display_name(*rig.backend, doc), "Auriculares (USB)");
    // The optional last argument takes precedence over the device in the document. An unknown id
    // gives an empty name and does not fall back to the document's device.
    const JsonValue other(kSpeakers), empty(""), unknown("nada");
    EXPECT_EQ(device_display_name(*rig.backend, doc, &other), "Altavoces");
    EXPECT_EQ(device_display_name(*rig.backend, doc, &empty), "Auriculares (USB)");
    EXPECT_EQ(device_display_name(*rig.backend, doc, &unknown), "");
    // When the render devices cannot be listed, the name comes back empty and the caller sees no
    // error.
    rig.platform->render_fails = true;
    EXPECT_EQ(device_display_name(*rig.backend, doc), "");

    // The word cable alone is not enough: "Razer Cable Mic" is a real device. Letter case does not
    // matter for the vendor's name, and values that are not text are never cables.
    for (const auto& [name, cable] : std::vector<std::pair<JsonValue, bool>>{
             {JsonValue("CABLE Output (VB-Audio Virtual Cable)"), true},
             {JsonValue("Voicemeeter Out B1"), true},
             {JsonValue("vb-audio point"), true},
             {JsonValue("Razer Cable Mic"), false},
             {JsonValue("Nahimic mirroring (cable)"), false},
             {JsonValue("Micrófono (Realtek Audio)"), false},
             {JsonValue(nullptr), false},
             {JsonValue(false), false},
             {JsonValue(""), false}}) {
        EXPECT_EQ(is_virtual_cable(name), cable) << json_compact(name);
    }
}

TEST(VozSettings, NormalisedForm) {
    // A null input must still yield the complete form with the values of the comms preset, so
    // readers need not test for missing keys.
    const JsonValue empty = normalize_voz(JsonValue());
    EXPECT_EQ(keys_of(empty), (std::vector<std::string>{"on", "dev", "preset", "p", "gate_meas"}));
    EXPECT_EQ(json_compact(empty["p"]),
              R"({"gate_on":1,"gate_open":-45,"gate_close":-50,"gate_att":2,"gate_hold":400,"gate_rel":300,"gain":0,)"
              R"("eq_on":1,"eq_cut":100,"eq_low":-2,"eq_mid":0,"eq_high":3,"comp_on":1,"comp_ratio":6,"comp_thr":-32,)"
              R"("comp_att":1,"comp_rel":80,"comp_out":10,"lim_on":1,"lim_thr":-3,"lim_rel":60})");
    const std::string head = R"({"on":false,"dev":null,"preset":"comms","p":)";
    EXPECT_EQ(json_compact(empty).substr(0, head.size()), head);
    EXPECT_TRUE(empty["gate_meas"].is_null());

    // key names a member of the normalised p, and expected is its compact JSON text, which also
    // tells 7.5 from "7.5".
    struct Case {
        const char* input;
        const char* key;
        const char* expected;
    };
    // Numbers snap to the step of their setting: gain 7.3 becomes 7.5 and 2.25 goes up to 2.5.
    // Text or an overflowing 1e400 gives -30 for gain and 1 for comp_ratio. Stored p values count
    // under propio, while grito ignores a gain of 12. The measured gate works the other way round:
    // natural uses it, limited to -96, and propio does not. gate_close may not lie above
    // gate_open, so -50 drops to -60.
    const Case cases[] = {
        {R"({"preset": "propio", "p": {"gain": 7.3}})", "gain", "7.5"},
        {R"({"preset": "propio", "p": {"gain": "x"}})", "gain", "-30"},
        {R"({"preset": "propio", "p": {"gain": true}})", "gain", "1"},
        {R"({"preset": "propio", "p": {"gain": 2.25}})", "gain", "2.5"},
        {R"({"preset": "propio", "p": {"eq_cut": 95}})", "eq_cut", "100"},
        {R"({"preset": "propio", "p": {"comp_ratio": 1e400}})", "comp_ratio", "1"},
        {R"({"preset": "grito", "p": {"gain": 12}})", "gain", "0"},
        {R"({"preset": "natural", "gate_meas": {"open": -40.4, "close": -120}})", "gate_open", "-40"},
        {R"({"preset": "natural", "gate_meas": {"open": -40.4, "close": -120}})", "gate_close", "-96"},
        {R"({"preset": "propio", "gate_meas": {"open": -40.4, "close": -120}})", "gate_open", "-45"},
        {R"({"preset": "propio", "p": {"gate_open": -60, "gate_close": -50}})", "gate_close", "-60"},
        {R"({"preset": "COMMS", "on": 1})", "comp_ratio", "6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(json_compact(normalize_voz(parse(c.input))["p"][c.key]), c.expected);
    }
    const JsonValue m = normalize_voz(parse(R"({"on": true, "dev": "", "preset": "natural", "x": 1,
                                                "gate_meas": {"open": -40.4, "close": -120}})"));
    // The measurement itself is stored in its rounded and limited form, not just the gate values
    // derived from it.
    EXPECT_EQ(json_compact(m["gate_meas"]), R"({"open":-40,"close":-96})");
    EXPECT_EQ(m["on"], true);
    EXPECT_TRUE(m["dev"].is_null());
    EXPECT_FALSE(m.contains("x"));
    // Only a real boolean switches the filters on; the number 1 does not.
    EXPECT_EQ(normalize_voz(parse(R"({"on": 1, "preset": "COMMS"})"))["on"], false);
    EXPECT_EQ(normalize_voz(parse(R"({"preset": "COMMS"})"))["preset"], "comms");
}

TEST(StartupApply, AppliesOnceWhenSomethingIsOnAndRetriesOnlyAfterAFailure) {
    {
        Rig rig;  // nothing on
        startup_apply_once(*rig.backend);
        // The value 2 means there was nothing to apply, and the loop must then never apply.
        EXPECT_EQ(rig.backend->lock_state()->startup_apply, 2);
        rig.state()["active"] = true;  // switched on later by the user: the retry thread leaves it alone
        int sleeps = 0;
        startup_apply_loop(rig.backend->weak(), [&](std::chrono::milliseconds d) {
            ++sleeps;
            EXPECT_EQ(d, std::chrono::milliseconds(5000));
        });
        // 24 waits of 5000 ms make two minutes. The injected function returns at once, so the test
        // does not really wait.
        EXPECT_EQ(sleeps, 24);
        EXPECT_EQ(rig.chain->apply_calls, 0);
    }
    {
        Rig rig;  // microphone filters on: apply at start fails, the third retry succeeds
        rig.state()["voz"] = obj({{"on", true}});
        rig.chain->fail_with = "Equalizer APO no está instalado.";
        startup_apply_once(*rig.backend);
        EXPECT_EQ(rig.backend->lock_state()->startup_apply, 0);
        int sleeps = 0;
        startup_apply_loop(rig.backend->weak(), [&](std::chrono::milliseconds) {
            // The sleep comes before the retry, so clearing the error during the third wait lets
            // the third retry succeed.
            if (++sleeps == 3) rig.chain->fail_with.reset();
        });
        EXPECT_EQ(rig.backend->lock_state()->startup_apply, 1);
        // One failed apply at start, two failed retries and the one that succeeds.
        EXPECT_EQ(rig.chain->apply_calls, 1 + 3);  // no apply after the success
    }
    {
        // The loop ends as soon as the Backend is gone.
        auto rig = std::make_unique<Rig>();
        // The test keeps a weak pointer only. A shared one would hold the Backend alive after
        // rig.reset() and the loop would go on.
        std::weak_ptr<Backend> weak = rig->backend->weak();
        int sleeps = 0;
        startup_apply_loop(weak, [&](std::chrono::milliseconds) {
            if (++sleeps == 2) rig.reset();
        });
        EXPECT_EQ(sleeps, 2);
    }
}
