// Microphone filters: the capture device choice, the chain summary and the
// Equalizer APO section.
#include <gtest/gtest.h>

#include <fstream>

#include "actions_fakes.h"
#include "voz_actions.h"
#include "voz_apo.h"
#include "voz_settings.h"

namespace qva {
namespace {

using test::ActionsRig;
using test::J;
using test::obj;
using test::same_json;

JsonValue mic(const std::string& id, const std::string& name, bool is_default) {
    return obj({{"id", id}, {"name", name}, {"default", is_default}});
}

TEST(ResolveMicrophone, ChoosesStoredThenDefaultRealThenFirstReal) {
    auto pf = std::make_shared<test::FakePlatform>();
    pf->capture = JsonValue::array({mic("c1", "CABLE Output (VB-Audio)", true), mic("m1", "Micrófono USB", false),
                                    mic("m2", "Headset Mic", true), JsonValue(5)});
    // Default cable passed over for the default real microphone.
    auto m = resolve_microphone(*pf, normalize_voz(JsonValue()));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->first, "m2");
    EXPECT_EQ(m->second, "Headset Mic");
    // A stored device that is listed wins, even a cable.
    m = resolve_microphone(*pf, obj({{"dev", "c1"}}));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->first, "c1");
    // A stored device no longer listed: the default is used for this call.
    m = resolve_microphone(*pf, obj({{"dev", "gone"}}));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->first, "m2");
    // No default real microphone: the first real one.
    pf->capture[2]["default"] = false;
    EXPECT_EQ(resolve_microphone(*pf, JsonValue())->first, "m1");
    // A vendor suite's name is not taken for a cable.
    pf->capture = JsonValue::array({mic("s1", "Sonar Virtual Cable", true), mic("m1", "Mic", false)});
    EXPECT_EQ(resolve_microphone(*pf, JsonValue())->first, "s1");
    // Only cables, or a failing list: none.
    pf->capture = JsonValue::array({mic("c1", "VoiceMeeter Out B1", true), mic("c2", "Cable", false)});
    EXPECT_FALSE(resolve_microphone(*pf, JsonValue()));
    pf->capture_fails = true;
    EXPECT_FALSE(resolve_microphone(*pf, obj({{"dev", "c1"}})));
}

TEST(VozSummary, PiecesInOrderAndNumberForms) {
    EXPECT_EQ(voz_summary(normalize_voz(JsonValue())),
              "compuerta -45/-50 dB \u00b7 ecualizador \u00b7 compresor 6:1 \u00b7 limitador -3 dB");
    JsonValue off = obj({{"p", obj({{"gate_on", 0}, {"eq_on", 0}, {"comp_on", 0}, {"lim_on", 0}, {"gain", 0}})}});
    EXPECT_EQ(voz_summary(off), "sin filtros");
    EXPECT_EQ(voz_summary(JsonValue()), "sin filtros");
    off["p"]["gain"] = 2.5;
    EXPECT_EQ(voz_summary(off), "ganancia +2.5 dB");
    off["p"]["gain"] = -3.5;
    off["p"]["comp_on"] = 0.5;  // a flag at 0.5 counts as on
    off["p"]["comp_ratio"] = 12.5;
    EXPECT_EQ(voz_summary(off), "ganancia -3.5 dB \u00b7 compresor 12.5:1");
    off["p"]["comp_on"] = true;  // not a number: off
    EXPECT_EQ(voz_summary(off), "ganancia -3.5 dB");
}

TEST(VozNumberText, ShortestPlainForm) {
    const std::pair<double, const char*> cases[] = {
        {-45, "-45"}, {2.5, "2.5"}, {6, "6"}, {0.1, "0.1"}, {1e20, "100000000000000000000"},
        {1e-7, "0.0000001"}, {-0.25, "-0.25"}};
    for (const auto& [v, text] : cases) EXPECT_EQ(voz_number_text(v), text) << v;
    EXPECT_EQ(voz_number_text(6, true), "+6");
    EXPECT_EQ(voz_number_text(-6, true), "-6");
}

TEST(VozApoSection, CommsLineMatchesPluginExpectations) {
    const auto lines = voz_apo_section(normalize_voz(JsonValue()), "{abc}", "C:\\EQ\\config\\qvaudio_dsp\\qvvoz.dll",
                                       std::string("Device: all"));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "# --- QV Voz \u00b7 filtros del micr\u00f3fono: compuerta -45/-50 dB \u00b7 ecualizador \u00b7 "
                        "compresor 6:1 \u00b7 limitador -3 dB ---");
    EXPECT_EQ(lines[1], "Device: {abc}");
    EXPECT_EQ(lines[2], "Stage: capture");
    EXPECT_EQ(lines[3], "Channel: all");
    EXPECT_EQ(lines[4],
              "VSTPlugin: Library \"C:\\EQ\\config\\qvaudio_dsp\\qvvoz.dll\" GateOn 1.0 GateOpen 0.5313 GateClos 0.4792 "
              "GateAtt 0.002 GateHold 0.2 GateRel 0.1496 Gain 0.5 EqOn 1.0 EqCut 0.3333 EqLow 0.4167 EqMid 0.5 "
              "EqHigh 0.625 CompOn 1.0 CompRat 0.1613 CompThr 0.4667 CompAtt 0.0 CompRel 0.0791 CompOut 0.6563 "
              "LimOn 1.0 LimThr 0.95 LimRel 0.0591");
    EXPECT_EQ(lines[5], "Device: all");
    EXPECT_EQ(lines[6], "Stage: post-mix");

    // Without an extra line the section ends at the plug-in; values out of
    // range or of the wrong kind are pinned to the ends (0 for non-numbers).
    JsonValue odd = obj({{"p", obj({{"gate_on", 7}, {"gain", "loud"}, {"lim_thr", -100}})}});
    const auto short_lines = voz_apo_section(odd, "g", "p.dll");
    ASSERT_EQ(short_lines.size(), 5u);
    EXPECT_NE(short_lines[4].find(" GateOn 1.0 "), std::string::npos);
    EXPECT_NE(short_lines[4].find(" Gain 0.5 "), std::string::npos);
    EXPECT_NE(short_lines[4].find(" LimThr 0.0 "), std::string::npos);
    EXPECT_NE(short_lines[4].find(" GateAtt 0.0 "), std::string::npos);  // missing: 0, below its minimum
}


// Two rounding rules live side by side: stored settings with fixed decimals
// round exact halves to even, the microphone table rounds them away from zero.
TEST(VozRounding, TiesToEvenForSettingsAwayFromZeroForMicrophone) {
    EXPECT_EQ(round_decimals(0.125, 2), 0.12);
    EXPECT_EQ(round_decimals(2.5, 0), 2.0);
    auto p_of = [](const JsonValue& p) { return normalize_voz(obj({{"preset", "propio"}, {"p", p}}))["p"]; };
    EXPECT_TRUE(same_json(p_of(obj({{"gain", 7.25}}))["gain"], JsonValue(7.5)));   // 14.5 steps -> 15
    EXPECT_TRUE(same_json(p_of(obj({{"gain", -7.25}}))["gain"], JsonValue(-7.5)));
    EXPECT_TRUE(same_json(p_of(obj({{"eq_cut", 95}}))["eq_cut"], json_int(100)));  // 9.5 steps -> 10
    EXPECT_TRUE(same_json(p_of(obj({{"gain", 7.3}}))["gain"], JsonValue(7.5)));
    EXPECT_TRUE(same_json(p_of(obj({{"gain", "7"}}))["gain"], json_int(-30)));    // text: the minimum
    EXPECT_TRUE(same_json(p_of(obj({{"gain", true}}))["gain"], json_int(1)));
}

struct VozRig : ActionsRig {
    VozRig() {
        pf->add_capture("cab", "CABLE Output (VB-Audio Virtual Cable)", true);
        pf->add_capture("mic", "Micrófono (USB)", false);
        pf->paths = eqapo_paths_json("C:\\EQ", "C:\\EQ\\config");
    }
    JsonValue post(const JsonValue& body) { return voz_settings_post(*backend, body); }
};

TEST(VozSettingsPost, NoiseSetsMeasuredGate) {
    VozRig rig;
    const std::tuple<double, int, int> cases[] = {{-55, -45, -49}, {-100, -86, -90}, {5, -8, -12}, {-55.5, -46, -50}};
    for (const auto& [noise, open, close] : cases) {
        const JsonValue reply = rig.post(obj({{"noise", noise}, {"preset", "propio"}}));
        const JsonValue& voz = reply["voz"];
        EXPECT_TRUE(same_json(voz["gate_meas"], obj({{"open", json_int(open)}, {"close", json_int(close)}}))) << noise;
        EXPECT_TRUE(same_json(voz["p"]["gate_open"], json_int(open)));
        EXPECT_TRUE(same_json(voz["p"]["gate_close"], json_int(close)));
        EXPECT_TRUE(same_json(voz["p"]["gate_on"], json_int(1)));
        EXPECT_EQ(voz["preset"], "comms");  // preset and p of the body are not looked at
    }
    EXPECT_EQ(rig.chain->apply_calls, 0);  // filters off and nothing active: Equalizer APO untouched
}

TEST(VozSettingsPost, OwnValuesPresetsAndPinnedDevice) {
    VozRig rig;
    JsonValue reply = rig.post(obj({{"p", obj({{"eq_cut", 95}, {"stray", 1}})}}));
    EXPECT_EQ(reply["ok"], true);
    JsonValue voz = rig.saved_state()["voz"];
    EXPECT_EQ(voz["preset"], "propio");
    EXPECT_TRUE(same_json(voz["p"]["eq_cut"], json_int(100)));
    EXPECT_FALSE(voz["p"].contains("stray"));
    EXPECT_TRUE(same_json(voz["p"]["comp_ratio"], json_int(6)));  // the other keys keep the comms values
    EXPECT_EQ(voz["dev"], "mic");  // the resolved microphone is pinned (the default cable passed over)

    // A built-in preset drops the own values.
    reply = rig.post(obj({{"preset", "grito"}, {"p", obj({{"gain", 12}})}}));
    voz = rig.saved_state()["voz"];
    EXPECT_EQ(voz["preset"], "grito");
    EXPECT_TRUE(same_json(voz["p"]["gain"], json_int(0)));
    EXPECT_TRUE(same_json(voz["p"]["comp_ratio"], json_int(8)));
    // dev of any kind is taken; an unusable one is replaced by the resolved device.
    rig.post(obj({{"dev", 42}}));
    EXPECT_EQ(rig.saved_state()["voz"]["dev"], "mic");
    rig.post(obj({{"dev", "cab"}}));
    EXPECT_EQ(rig.saved_state()["voz"]["dev"], "cab");
}

TEST(VozSettingsPost, SwitchingOnAndOffDrivesEqualizerApo) {
    VozRig rig;
    JsonValue reply = rig.post(obj({{"on", true}}));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(rig.chain->apply_calls, 1);
    EXPECT_EQ(rig.saved_state()["voz"]["on"], true);

    // Off while nothing else is active: the whole integration goes.
    reply = rig.post(obj({{"on", 1}}));  // only the boolean true switches on
    EXPECT_EQ(rig.chain->remove_calls, 1);
    ASSERT_EQ(rig.chain->removed.size(), 4u);
    EXPECT_EQ(rig.chain->removed[0], utf8_path("C:\\EQ\\config"));
    EXPECT_EQ(rig.chain->removed[1], utf8_path("C:\\EQ\\config") / "config.txt");
    EXPECT_EQ(rig.chain->removed[2], utf8_path("C:\\EQ\\config") / "qvaudio.txt");
    EXPECT_EQ(rig.chain->removed[3], rig.backend->data_dir() / "respaldo_equalizerapo");

    // Off while the settings are active: a re-apply without the section.
    rig.post(obj({{"on", true}}));
    {
        auto g = rig.backend->lock_state();
        g->state_doc["active"] = true;
    }
    const int applies = rig.chain->apply_calls;
    rig.post(obj({{"on", false}}));
    EXPECT_EQ(rig.chain->apply_calls, applies + 1);
    EXPECT_EQ(rig.chain->remove_calls, 1);
}

TEST(VozSettingsPost, FailedApplyRestoresPreviousSettings) {
    VozRig rig;
    ASSERT_EQ(rig.post(obj({{"preset", "natural"}}))["ok"], true);
    const JsonValue before = rig.saved_state()["voz"];
    rig.chain->fail_with = "Equalizer APO no está instalado.";
    const JsonValue reply = rig.post(obj({{"on", true}, {"preset", "grito"}}));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["msg"], "Equalizer APO no está instalado.");
    EXPECT_EQ(reply["voz"]["preset"], "natural");
    EXPECT_TRUE(same_json(rig.saved_state()["voz"], before));
    // With no earlier settings the member goes back to null.
    VozRig fresh;
    fresh.chain->fail_with = "x";
    fresh.post(obj({{"on", true}}));
    auto g = fresh.backend->lock_state();
    EXPECT_TRUE(g->state_doc["voz"].is_null());
}

TEST(VozStateJson, MembersAndMicrophoneChoice) {
    VozRig rig;
    std::filesystem::create_directories(rig.dir.path() / "dsp");
    std::ofstream(rig.dir.path() / "dsp" / "qvvoz.dll") << "MZ";
    rig.pf->dll_error = "no exporta VSTPluginMain";
    JsonValue v = voz_state_locked(*rig.backend);
    EXPECT_EQ(test::keys_of(v), (std::vector<std::string>{"voz", "mics", "mic", "eqapo", "dll", "dll_err", "active",
                                                           "presets", "params", "summary", "latency_ms", "demo"}));
    EXPECT_TRUE(same_json(v["mic"], J(R"j({"id": "mic", "name": "Micrófono (USB)"})j")));
    EXPECT_TRUE(same_json(v["eqapo"], J(R"({"installed": true, "on_mic": true})")));
    EXPECT_EQ(v["dll"], true);
    EXPECT_EQ(v["dll_err"], "no exporta VSTPluginMain");
    EXPECT_EQ(v["presets"].size(), 4u);
    EXPECT_TRUE(same_json(v["presets"][3], J(R"({"id": "limitador", "name": "Solo limitador",
        "desc": "Nada cambia salvo el tope: tu micrófono nunca satura."})")));
    ASSERT_EQ(v["params"].size(), 21u);
    EXPECT_TRUE(same_json(v["params"][6], J(R"({"k": "gain", "lo": -30.0, "hi": 30.0, "step": 0.5})")));
    EXPECT_TRUE(same_json(v["latency_ms"], JsonValue(11.5)));
    rig.post(obj({{"preset", "natural"}}));  // no gate: only the limiter's look-ahead
    EXPECT_TRUE(same_json(voz_state_locked(*rig.backend)["latency_ms"], JsonValue(1.5)));

    // Only virtual cables and no Equalizer APO.
    rig.pf->capture = JsonValue::array();
    rig.pf->add_capture("c", "Voicemeeter Output", true);
    rig.pf->paths.reset();
    std::filesystem::remove(rig.dir.path() / "dsp" / "qvvoz.dll");
    v = voz_state_locked(*rig.backend);
    EXPECT_TRUE(v["mic"].is_null());
    EXPECT_TRUE(same_json(v["eqapo"], J(R"({"installed": false, "on_mic": null})")));
    EXPECT_EQ(v["dll"], false);
}

} // namespace
} // namespace qva
