/*
 * Sends patches through apply_post to a backend built on fakes and checks the reply, the state
 * document, the undo history and the files saved in the rig's folder. The tests go from the stored
 * form of single values, over the curves kept per preset, to undo points with their titles, a
 * refused apply and a failed save. A new Rig starts from the same settings, among them intensity
 * 100 and preset "equilibrado", and the expected texts rest on these. Within a test, calls on one
 * Rig build on each other, so their order matters.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "backend_fakes.h"
#include "history.h"
#include "json_reader.h"
#include "settings_apply.h"

using namespace qva;
using namespace qva::test;
namespace fs = std::filesystem;

namespace {

// Text that does not parse is recorded as a failure and gives a null value, so the optional is not
// read while empty and the remaining cases still run.
JsonValue parse(const std::string& text) {
    auto v = parse_json_document_lenient(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : JsonValue();
}

// Counts the undo points, one entry in "events" for each.
std::size_t history_size(Rig& rig) { return rig.history()["events"].size(); }

} // namespace

// Values out of range, of the wrong type or unknown are not refused: the reply stays "ok" and a
// usable value is stored in their place.
TEST(SettingsApply, EachKeyIsBroughtIntoItsStoredForm) {
    struct Case {
        const char* key;
        const char* sent;      // JSON text of the patch value
        const char* expected;  // compact JSON of the stored value
    };
    // Numbers are held to their range, then cut or rounded: intensity 99.9 becomes 99, while
    // gain_db 3.25 is a tie that goes to the even digit, 3.2. Text that is no number gives the
    // default, but "nan" is read as a number and shows as null in gain_db and in a curve. Names
    // match by exact case, so "WINDOWS" falls back to "direct". A curve drops unknown bands and
    // fills missing ones with 0.0; null empties it. The last three keys are stored as sent.
    const Case cases[] = {
        {"intensity", "200", "150"},     {"intensity", "-5", "0"},
        {"intensity", "99.9", "99"},     {"intensity", "\"abc\"", "100"},
        {"gain_db", "3.25", "3.2"},      {"gain_db", "30", "24.0"},
        {"gain_db", "null", "0.0"},      {"gain_db", "false", "0.0"},
        {"gain_db", "\"\"", "0.0"},      {"gain_db", "\"abc\"", "0.0"},
        {"gain_db", "\"-inf\"", "0.0"},  {"gain_db", "\"nan\"", "null"},
        {"virt_fb", "null", "1.0"},      {"virt_fb", "5", "2.0"},
        {"virt_fb", "0.333", "0.33"},    {"cal_amount", "99.9", "99"},
        {"cal_amount", "-3", "0"},       {"cal_amount", "\"x\"", "60"},
        {"cal_amount", "\"nan\"", "0"},  {"sp_route", "\"WINDOWS\"", "\"direct\""},
        {"sp_route", "\"windows\"", "\"windows\""},
        {"dyn", R"({"steps": 2, "x": 1})", R"({"steps":1.0,"floor":0.5})"},
        {"dyn", "null", R"({"steps":0.7,"floor":0.5})"},
        {"dyn_on", "0", "false"},        {"dyn_on", "\"no\"", "true"},
        {"preset", "\"pasos\"", "\"competitivo\""},
        {"preset", "\"nada\"", "\"equilibrado\""},
        {"preset", "5", "\"equilibrado\""},
        {"preset", "null", "\"equilibrado\""},
        {"custom_eq", R"({"31": 20, "63": "2.55", "99": 4})",
         R"({"31":12.0,"63":2.5,"125":0.0,"250":0.0,"500":0.0,"1000":0.0,"2000":0.0,"4000":0.0,"8000":0.0,"16000":0.0})"},
        {"custom_eq", R"({"31": "nan", "63": -40})",
         R"({"31":null,"63":-12.0,"125":0.0,"250":0.0,"500":0.0,"1000":0.0,"2000":0.0,"4000":0.0,"8000":0.0,"16000":0.0})"},
        {"custom_eq", "[1]",
         R"({"31":0.0,"63":0.0,"125":0.0,"250":0.0,"500":0.0,"1000":0.0,"2000":0.0,"4000":0.0,"8000":0.0,"16000":0.0})"},
        {"custom_eq", "null", "{}"},
        {"spatial_on", "\"x\"", "\"x\""}, {"hrir_head", "7", "7"},
        {"device", "5", "5"},
    };
    // A new Rig per case keeps a value stored by one patch from deciding the outcome of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.sent);
        Rig rig;
        JsonValue patch = JsonValue::object();
        patch[c.key] = parse(c.sent);
        JsonValue reply = apply_post(*rig.backend, patch);
        EXPECT_EQ(reply["ok"], true);
        EXPECT_EQ(json_compact(rig.state()[c.key]), c.expected);
        // No patch here names "active"; a successful apply sets it by itself.
        EXPECT_EQ(rig.state()["active"], true);
    }
    // dyn_on missing from the document counts as on.
    Rig rig;
    rig.state().erase("dyn_on");
    // An empty patch is enough, because the stored settings are brought into form as well as the
    // sent ones.
    apply_post(*rig.backend, JsonValue::object());
    EXPECT_EQ(rig.state()["dyn_on"], true);
}

TEST(SettingsApply, EachPresetRemembersItsCurve) {
    Rig rig;
    // The patch names no preset, so the curve is filed under the current one, "equilibrado".
    apply_post(*rig.backend, obj({{"custom_eq", obj({{"31", 3}})}}));
    EXPECT_EQ(rig.state()["preset_eq"]["equilibrado"]["31"], 3.0);

    // Another preset without a curve in the patch: its (empty) stored curve.
    apply_post(*rig.backend, obj({{"preset", "bass"}}));
    EXPECT_TRUE(rig.state()["custom_eq"].empty());
    // Looking up a preset without a curve must not leave an empty member behind.
    EXPECT_FALSE(rig.state()["preset_eq"].contains("bass"));

    // Back: the remembered curve comes back.
    apply_post(*rig.backend, obj({{"preset", "equilibrado"}}));
    EXPECT_EQ(rig.state()["custom_eq"]["31"], 3.0);

    // A curve in the patch wins and is stored under the new preset.
    apply_post(*rig.backend, obj({{"preset", "cine"}, {"custom_eq", obj({{"63", -2}})}}));
    EXPECT_EQ(rig.state()["preset_eq"]["cine"]["63"], -2.0);
    EXPECT_EQ(rig.state()["preset_eq"]["equilibrado"]["31"], 3.0);

    // Clearing the curve removes the preset's member.
    apply_post(*rig.backend, obj({{"custom_eq", nullptr}}));
    EXPECT_FALSE(rig.state()["preset_eq"].contains("cine"));
}

TEST(SettingsApply, UserPresetBringsItsCurveAndIntensity) {
    Rig rig;
    // u_1 holds an intensity above the limit of 150, and u_2 has neither curve nor intensity,
    // which tests the clamp and the defaults.
    rig.state()["user_presets"] =
        obj({{"u_1", obj({{"name", "Mio"}, {"base", "bass"}, {"eq", obj({{"31", 5.0}})}, {"intensity", 300}, {"t", 1}})},
             {"u_2", obj({{"name", "Otro"}, {"t", 2}})}});
    apply_post(*rig.backend, obj({{"preset", "u_1"}}));
    EXPECT_EQ(rig.state()["preset"], "u_1");
    EXPECT_EQ(rig.state()["intensity"], 150);  // clamped
    EXPECT_EQ(rig.state()["custom_eq"]["31"], 5.0);

    // While a user preset is chosen, a change of intensity is written back into it. Its curve
    // lives in its own "eq", so preset_eq gets no member for it.
    apply_post(*rig.backend, obj({{"intensity", 80}}));
    EXPECT_EQ(rig.state()["user_presets"]["u_1"]["intensity"], 80);
    EXPECT_FALSE(rig.state()["preset_eq"].contains("u_1"));

    // Without an intensity of its own: 100. With a curve in the patch the intensity is not loaded.
    apply_post(*rig.backend, obj({{"preset", "u_2"}}));
    // The 80 set for u_1 must not carry over to u_2.
    EXPECT_EQ(rig.state()["intensity"], 100);
    apply_post(*rig.backend, obj({{"intensity", 40}}));
    // u_1 was last given 80, so the 40 that stays shows its intensity was not loaded. An empty
    // object counts as a curve too: it replaces the stored 31 Hz value of 5.0 and is not filled up
    // with zeros.
    apply_post(*rig.backend, obj({{"preset", "u_1"}, {"custom_eq", JsonValue::object()}}));
    EXPECT_EQ(rig.state()["intensity"], 40);
    EXPECT_TRUE(rig.state()["user_presets"]["u_1"]["eq"].empty());
}

TEST(SettingsApply, FailedApplyRestoresTheSettingsAndSavesNothing) {
    Rig rig;
    rig.state().erase("virt_fb");
    // A full copy, taken after the erase, so that a key put back by mistake shows up in the
    // comparison.
    const JsonValue before = rig.state();
    rig.chain->fail_with = "Equalizer APO no está instalado.";
    // Mixes changed settings, a key missing from the state, and a title with force_point, which
    // would make an undo point if the apply succeeded.
    JsonValue reply = apply_post(*rig.backend, obj({{"preset", "bass"}, {"intensity", 50}, {"gain_db", 3},
                                                    {"virt_fb", 1.5}, {"title", "x"}, {"force_point", true}}));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["msg"], "Equalizer APO no está instalado.");
    JsonValue after = rig.state();
    // "active" is the one member that does not go back: it stays true after the failure. It is set
    // equal before the comparison so that the rest can be compared as a whole.
    EXPECT_EQ(after["active"], true);
    after["active"] = before["active"];
    // The absent key comes back absent: a later save cannot store a setting that was never there.
    EXPECT_FALSE(after.contains("virt_fb"));
    EXPECT_EQ(json_compact(after), json_compact(before));
    // Neither file may appear, as a state on disk would bring the refused settings back at the
    // next load.
    EXPECT_FALSE(fs::exists(rig.dir.path() / "estado.json"));
    EXPECT_FALSE(fs::exists(rig.dir.path() / "historial.json"));
    EXPECT_EQ(history_size(rig), 0u);
    // One attempt: the old settings are restored in the document without a second apply.
    EXPECT_EQ(rig.chain->apply_calls, 1);
}

TEST(SettingsApply, UndoPointsOnlyForChangesExampleLinesOrForce) {
    Rig rig;
    // An empty patch is still applied and saved; what it lacks is a change worth an undo point.
    JsonValue reply = apply_post(*rig.backend, JsonValue::object());
    EXPECT_EQ(reply["msg"], "Aplicado.");
    EXPECT_EQ(history_size(rig), 0u);  // nothing changed
    ASSERT_TRUE(fs::exists(rig.dir.path() / "estado.json"));

    // force_point makes a point with no detail lines, under the general title that is used when no
    // change supplies one.
    reply = apply_post(*rig.backend, obj({{"force_point", true}}));
    ASSERT_EQ(history_size(rig), 1u);
    EXPECT_EQ(rig.history()["events"][0]["title"], "QV Audio activado");
    EXPECT_TRUE(rig.history()["events"][0]["detail"].empty());
    EXPECT_EQ(reply["msg"], "Aplicado.");
    EXPECT_EQ(reply["history"]["current"], 1);  // the reply already shows the point

    // A line switched off in the equalizer's own configuration counts as a change even though no
    // setting differs, so this point needs no force.
    rig.chain->disabled_lines = {"Include: example.txt"};
    // "title" and "msg" are taken as sent, whatever their JSON type: the object is stored as the
    // title and the number 1 comes back as the message.
    reply = apply_post(*rig.backend, obj({{"msg", 1}, {"title", obj({{"a", 1}})}}));
    ASSERT_EQ(history_size(rig), 2u);
    EXPECT_EQ(json_compact(rig.history()["events"][1]["title"]), R"({"a":1})");
    EXPECT_EQ(json_compact(rig.history()["events"][1]["detail"]),
              R"(["Se desactivó el ejemplo de fábrica de Equalizer APO"])");
    EXPECT_EQ(reply["msg"], 1);
    // The reply is the status document with "ok" and "msg" added at the end, so they stand at
    // positions 29 and 30 of 31. A new status member shifts these numbers.
    EXPECT_EQ(keys_of(reply).size(), 31u);
    EXPECT_EQ(keys_of(reply)[29], "ok");
    EXPECT_EQ(keys_of(reply)[30], "msg");
}

TEST(SettingsApply, ChangeTitlesAndDetailLines) {
    struct Case {
        const char* name;
        // May be null, which leaves the rig's starting state as it is.
        std::function<void(JsonValue&)> before;  // prepares the state
        const char* patch;
        const char* title;
        std::vector<std::string> lines;
    };
    // When several settings change, one of them gives the title and the lines keep a fixed order:
    // intensity is sent before preset, yet the preset names the point and comes first. A
    // calibration change has a line but no title of its own. In the last case the missing preset
    // is filled in with its default, which counts as a change; its old value shows as a dash, that
    // of the missing room as None.
    const std::vector<Case> cases = {
        {"intensity", nullptr, R"({"intensity": 80})", "Intensidad: 80 %", {"Intensidad: 100 → 80"}},
        {"gain", nullptr, R"({"gain_db": 3.5})", "Volumen extra: +3.5 dB", {"Volumen extra (dB): 0 → 3.5"}},
        {"dyn", nullptr, R"({"dyn": {"steps": 0.8, "floor": 0.5}})", "QV Dynamics ajustado",
         {"Dinámica: pasos 70 % · otros pisos 50 % → pasos 80 % · otros pisos 50 %"}},
        {"dyn off", nullptr, R"({"dyn_on": false})", "QV Dynamics apagado", {"QV Dynamics: activado → apagado"}},
        {"custom eq", nullptr, R"({"custom_eq": {"31": 3, "1000": -2.5}})", "Ecualizador personalizado",
         {"Mi ecualizador: plano → 31 +3 63 +0 125 +0 250 +0 500 +0 1k -2.5 2k +0 4k +0 8k +0 16k +0"}},
        {"route", nullptr, R"({"sp_route": "windows"})", "Audio 3D: 3D de Windows",
         {"Modo: QV Spatial (7.1) → 3D de Windows"}},
        {"spatial off", nullptr, R"({"spatial_on": false})", "QV Spatial apagado", {"QV Spatial: activado → apagado"}},
        {"calibration alone", nullptr, R"({"cal_amount": 80})", "QV Audio activado",
         {"Fuerza de la calibración (%): 60 → 80"}},
        {"preset and intensity", nullptr, R"({"intensity": 90, "preset": "competitivo"})",
         "Preset: Competitivo (FPS)", {"Preset: Equilibrado → Competitivo (FPS)", "Intensidad: 100 → 90"}},
        {"head", nullptr, R"({"hrir_head": "ku100"})", "QV Spatial: cabeza KU100", {"Cabeza: Humano D1 → KU100"}},
        {"room", nullptr, R"({"hrir_room": "pequena"})", "QV Spatial: Sala pequeña",
         {"Sala: Seca (sin sala) → Sala pequeña"}},
        {"layout", nullptr, R"({"hrir_layout": "b"})", "QV Spatial",
         {"Ángulos: Lados 90° · atrás 150° → Lados 110° · atrás 135°"}},
        {"contrast", nullptr, R"({"virt_fb": 0.5})", "QV Spatial", {"Contraste adelante/atrás: 0.0 → 0.5"}},
        {"absent before", [](JsonValue& s) { s.erase("hrir_room"); s.erase("preset"); }, R"({"hrir_room": "x"})",
         "Preset: Equilibrado", {"Preset: — → Equilibrado", "Sala: None → x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.before) c.before(rig.state());
        apply_post(*rig.backend, parse(c.patch));
        // Must stop here on failure, since the next line reads the first event.
        ASSERT_EQ(history_size(rig), 1u);
        const JsonValue& ev = rig.history()["events"][0];
        EXPECT_EQ(ev["title"], c.title);
        std::vector<std::string> lines;
        for (const auto& l : ev["detail"]) lines.push_back(l.get<std::string>());
        // Comparing whole lists also catches a line too many or in another order.
        EXPECT_EQ(lines, c.lines);
    }
    // The device row names the devices through the platform's list.
    Rig rig;
    // The patch carries the device's id, while title and detail must show names, for the old
    // device as well as the new one.
    apply_post(*rig.backend, obj({{"device", kSpeakers}}));
    const JsonValue& ev = rig.history()["events"][0];
    EXPECT_EQ(ev["title"], "Dispositivo: Altavoces");
    EXPECT_EQ(ev["detail"][0], "Dispositivo: Auriculares (USB) → Altavoces");
}

TEST(SettingsApply, FailedSaveIsReportedInTheReply) {
    Rig rig;
    // A folder where the temporary file should go makes the save fail.
    fs::create_directories(rig.dir.path() / "estado.json.tmp" / "x");
    // The inner folder keeps the blocking one from being empty, so a plain file removal cannot
    // clear it out of the way.
    JsonValue reply = apply_post(*rig.backend, obj({{"intensity", 70}}));
    // The sound settings did take effect, so "ok" stays true and the trouble with the file is
    // added to the message.
    EXPECT_EQ(reply["ok"], true);
    const std::string msg = reply["msg"].get<std::string>();
    // Just the start is compared, because the reason after the colon is the system's own text.
    EXPECT_EQ(msg.rfind("Aplicado. (no se pudo guardar: ", 0), 0u) << msg;
    EXPECT_EQ(rig.state()["intensity"], 70);  // applied and kept in memory
}
