/*
 * Every test builds a rig of fakes, changes its settings or what the fake platform reports, builds
 * the state view and checks the JSON that comes back. Building the view is not a plain read: when
 * the device, channels or rate differ from those of the last apply, it calls the chain again, and
 * the fake chain's counter shows it. The last applied values live in the backend between calls, so
 * the order of settings, posts and views inside a test matters. Other tests go on to files in the
 * scratch folder, which are picked up by the next view without a new backend.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "backend_fakes.h"
#include "settings_apply.h"
#include "state_view.h"

using namespace qva;
using namespace qva::test;
namespace fs = std::filesystem;

namespace {

// The second argument is a null JSON value, and no guard is held here, so tests that lock the
// state themselves release it before calling this.
JsonValue view(Rig& rig) { return state_view_locked(*rig.backend, JsonValue()); }

// Binary mode keeps the CR LF ends given in the text as they are on disk. An existing file is
// emptied first, so a second call replaces the text instead of adding to it.
void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// A null value removes the variable. On Windows an empty value removes it too, since _putenv_s
// works that way, while elsewhere an empty string leaves it set but empty.
void set_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value) setenv(name, value, 1);
    else unsetenv(name);
#endif
}

JsonValue capture_entry(const char* id, const char* name, bool def, std::optional<bool> comm = std::nullopt) {
    return endpoint_info(id, name, def, comm);
}

} // namespace

TEST(StateView, TwentyNineMembersInOrder) {
    Rig rig;
    JsonValue v = view(rig);
    // The vectors are compared element by element, so a member that is added, dropped or merely
    // moved fails here.
    EXPECT_EQ(keys_of(v), (std::vector<std::string>{
                              "version", "state", "profile", "bypass", "devices", "channels", "eqapo", "curve",
                              "preamp", "presets", "preset_edited", "preset_bands", "custom_bands", "hp_types",
                              "hrir_heads", "hrir_layouts", "hrir_rooms", "spatial", "winspatial", "mic_cable",
                              "route_check", "dyn_available", "bands", "history", "hotkeys", "ptt", "party",
                              "party_server", "demo"}));
    EXPECT_EQ(v["version"], "2.0.83");
    EXPECT_EQ(v["devices"].size(), 2u);
    EXPECT_EQ(keys_of(v["eqapo"]), (std::vector<std::string>{"installed", "paths", "download"}));
    EXPECT_EQ(v["eqapo"]["installed"], false);
    EXPECT_EQ(v["presets"][0]["id"], "equilibrado");
    EXPECT_EQ(keys_of(v["presets"][0])[0], "id");
    EXPECT_EQ(v["presets"].size(), 8u);
    // Comparing compact text pins the order and the number format as well as the values: 31 must
    // not turn into 31.0.
    EXPECT_EQ(json_compact(v["custom_bands"]), "[31,63,125,250,500,1000,2000,4000,8000,16000]");
    EXPECT_EQ(keys_of(v["hp_types"]),
              (std::vector<std::string>{"diadema_graves", "iem_agudos", "neutro", "earbuds", "nose"}));
    EXPECT_EQ(json_compact(v["hp_types"]["iem_agudos"]["start"]), R"({"80":-1,"3000":-1,"6000":-3,"10000":-2})");
    EXPECT_EQ(json_compact(v["hrir_layouts"][1]), R"({"id":"b","name":"Lados 110° · atrás 135°"})");
    EXPECT_EQ(v["hrir_heads"][2]["name"], "FABIAN");
    EXPECT_EQ(v["hrir_rooms"][0]["id"], "seca");
    EXPECT_EQ(json_compact(v["bands"]["rapido"]), "[80,250,1000,3000,6000,10000]");
    EXPECT_EQ(json_compact(v["hotkeys"]),
              R"({"preset_next":{"key":"Ctrl+Alt+P","ok":true},"ab":{"key":"Ctrl+Alt+B","ok":true}})");
    EXPECT_EQ(json_compact(v["dyn_available"]), R"({"ok":false,"why":"missing"})");
    EXPECT_EQ(v["ptt"], "");
    EXPECT_EQ(v["demo"], false);
    EXPECT_EQ(v["curve"]["f"].size(), 96u);

    // The reply of the actions: ok and msg appended.
    auto g = rig.backend->lock_state();
    // 29 members of the view plus ok and msg make 31. The reply needs the guard as an argument, so
    // it is taken only after the view above is done.
    JsonValue r = state_reply(*rig.backend, *g, false, "x");
    EXPECT_EQ(keys_of(r).size(), 31u);
}

TEST(StateView, ReappliesOnceWhenTheOutputFormatChanges) {
    Rig rig;
    rig.state()["active"] = true;
    view(rig);
    // With no earlier apply there is no recorded device, channels or rate to compare with, so a
    // view does not start one even though the settings are active.
    EXPECT_EQ(rig.chain->apply_calls, 0);  // nothing written yet since start

    // An empty post changes no setting but still applies, which records the format the later views
    // compare against.
    apply_post(*rig.backend, JsonValue::object());
    ASSERT_EQ(rig.chain->apply_calls, 1);
    view(rig);
    EXPECT_EQ(rig.chain->apply_calls, 1);  // unchanged

    // The recorded rate no longer matches, so the first view applies (1 to 2) and records 44100.
    // The second view finds them equal and the count stays at 2.
    rig.platform->rates[kHeadphones] = 44100;
    view(rig);
    EXPECT_EQ(rig.chain->apply_calls, 2);
    view(rig);
    EXPECT_EQ(rig.chain->apply_calls, 2);

    rig.chain->fail_with = "Equalizer APO está ocupado; intenta de nuevo.";
    // The failed attempt is counted as well, 2 to 3. Its format is remembered despite the failure,
    // which is what keeps each later view from trying again.
    rig.platform->rates[kHeadphones] = 96000;
    JsonValue v = view(rig);
    EXPECT_EQ(rig.chain->apply_calls, 3);
    view(rig);
    EXPECT_EQ(rig.chain->apply_calls, 3);  // a failure is not retried while nothing changes
    rig.platform->channels[kHeadphones] = 8;
    view(rig);
    EXPECT_EQ(rig.chain->apply_calls, 4);  // but is once the channels change

    // The Windows route compares two channels whatever the device reports.
    rig.chain->fail_with.reset();
    apply_post(*rig.backend, obj({{"sp_route", "windows"}}));
    // Taken after the post, because the post may apply by itself. From here on the count must not
    // move.
    const int calls = rig.chain->apply_calls;
    rig.platform->channels[kHeadphones] = 6;
    v = view(rig);
    EXPECT_EQ(rig.chain->apply_calls, calls);
    // Only the comparison is fixed at two channels; the view still shows the six that the device
    // reports.
    EXPECT_EQ(v["channels"], 6);
}

// The chosen device is the unsigned number 5. A recorded 5.0, "5" or true could pass for it under
// a loose comparison, yet each must count as another device and cause one apply.
TEST(StateView, ReapplyComparesTheDeviceStrictly) {
    for (const auto& [last, reapplies] : std::vector<std::pair<JsonValue, bool>>{
             {JsonValue(5u), false}, {JsonValue(5.0), true}, {JsonValue("5"), true}, {JsonValue(true), true}}) {
        SCOPED_TRACE(json_compact(last));
        Rig rig;
        rig.state()["active"] = true;
        rig.state()["device"] = 5u;
        {
            // The last apply is seeded by hand with the format the fake platform reports, so the
            // device is the only thing that can differ. The block releases the guard before the
            // view runs.
            auto g = rig.backend->lock_state();
            g->last_device = last;
            g->last_channels = 2;
            g->last_rate = 48000;
        }
        view(rig);
        EXPECT_EQ(rig.chain->apply_calls, reapplies ? 1 : 0);
    }
}

TEST(StateView, SpatialNeedsEightChannelsAtASupportedRate) {
    struct Case {
        std::int64_t channels, rate;
        bool ok;
        const char* why;
    };
    // Channels are judged before the rate: 6 channels at 32000 gives "stereo", although that rate
    // alone would give "rate", as it does with 8 channels.
    for (const auto& c : {Case{8, 44100, true, ""}, Case{8, 192000, true, ""}, Case{8, 32000, false, "rate"},
                          Case{2, 48000, false, "stereo"}, Case{6, 32000, false, "stereo"}}) {
        Rig rig;
        rig.platform->channels[kHeadphones] = c.channels;
        rig.platform->rates[kHeadphones] = c.rate;
        // Copied out, because the view is a temporary that is gone after this statement.
        const JsonValue s = view(rig)["spatial"];
        EXPECT_EQ(s["ok"], c.ok);
        EXPECT_EQ(s["why"], c.why);
        EXPECT_EQ(s["rate"], c.rate);
        EXPECT_EQ(keys_of(s), (std::vector<std::string>{"ok", "rate", "channels", "why"}));
    }
    // No chosen device.
    Rig rig;
    rig.state()["device"] = "";
    rig.state()["profiles"] = obj({{"", obj({{"balance", 1}})}});
    JsonValue v = view(rig);
    // With no device to ask, the view falls back to 48000 Hz and two channels, and the questions
    // about Windows spatial sound are answered with null, not false.
    EXPECT_EQ(json_compact(v["spatial"]), R"({"ok":false,"rate":48000,"channels":2,"why":"stereo"})");
    EXPECT_EQ(v["channels"], 2);
    EXPECT_TRUE(v["winspatial"]["on"].is_null());
    EXPECT_TRUE(v["winspatial"]["hw71"].is_null());
    EXPECT_TRUE(v["route_check"].empty());
    EXPECT_EQ(json_compact(v["profile"]), R"({"balance":1})");
}

TEST(StateView, EqualizerApoConfigSummary) {
    Rig rig;
    const fs::path config = rig.dir.path() / "eqapo" / "config";
    // Giving the platform these paths is what makes it count as installed, and the section then
    // grows from three members to six.
    rig.platform->paths = eqapo_paths_json((rig.dir.path() / "eqapo").string(), config.string());
    // The include line is in capitals and padded with spaces, so finding it needs trimming and a
    // comparison that ignores case.
    std::string text = "# comentario\r\n\r\n   \r\n  INCLUDE: QVAUDIO.TXT  \r\nInclude: example.txt\r\n";
    for (int i = 1; i <= 20; ++i) text += "Preamp: -" + std::to_string(i) + " dB\r\n";
    write_text(config / "config.txt", text);
    JsonValue e = view(rig)["eqapo"];
    EXPECT_EQ(keys_of(e), (std::vector<std::string>{"installed", "paths", "download", "on_device", "config",
                                                    "has_selector"}));
    EXPECT_EQ(e["installed"], true);
    EXPECT_EQ(e["on_device"], true);
    EXPECT_EQ(e["config"]["included"], true);
    EXPECT_EQ(e["config"]["example_active"], true);
    const JsonValue& others = e["config"]["other_lines"];
    // The list stops at 12: the example include, then preamps -1 to -11. The comment, the blank
    // lines and the file's own include are left out, and -12 to -20 are cut off.
    ASSERT_EQ(others.size(), 12u);
    EXPECT_EQ(others[0], "Include: example.txt");
    EXPECT_EQ(others[11], "Preamp: -11 dB");

    fs::remove(config / "config.txt");
    // A missing config.txt gives the same members with empty values, so a reader of the view need
    // not test for them.
    EXPECT_EQ(json_compact(view(rig)["eqapo"]["config"]),
              R"({"included":false,"example_active":false,"other_lines":[]})");
}

// The view keeps what it derives from the settings and from config.txt
// between calls; any change to either shows in the next view.
TEST(StateView, NextViewFollowsSettingsAndConfigChanges) {
    Rig rig;
    const fs::path config = rig.dir.path() / "eqapo" / "config";
    rig.platform->paths = eqapo_paths_json((rig.dir.path() / "eqapo").string(), config.string());
    write_text(config / "config.txt", "Include: example.txt\r\n");
    const JsonValue first = view(rig);
    EXPECT_EQ(first["eqapo"]["config"]["example_active"], true);
    // The same size, written within the same second as far as the clock of
    // some file systems goes: the time is moved on to be sure it differs.
    write_text(config / "config.txt", "Include: qvaudio.txt\r\n");
    fs::last_write_time(config / "config.txt", fs::last_write_time(config / "config.txt") + std::chrono::seconds(2));
    rig.state()["preset"] = "bass";
    rig.state()["user_presets"] = obj({{"u_1", obj({{"name", "Mío"}, {"base", "bass"}, {"t", 1}})}});
    rig.state()["profiles"] = obj({{kHeadphones, obj({{"cal_points", obj({{"250", 4.0}})}})}});
    const JsonValue second = view(rig);
    EXPECT_EQ(second["eqapo"]["config"]["included"], true);
    EXPECT_EQ(second["eqapo"]["config"]["example_active"], false);
    // A strict comparison of the whole values shows that the derived parts were worked out again
    // and not taken from the first view.
    EXPECT_FALSE(values_strictly_equal(first["curve"], second["curve"]));
    EXPECT_FALSE(values_strictly_equal(first["preset_bands"], second["preset_bands"]));
    EXPECT_EQ(second["presets"].size(), first["presets"].size() + 1);
    // Unchanged: the same object again.
    const JsonValue third = view(rig);
    EXPECT_EQ(json_compact(third["curve"]), json_compact(second["curve"]));
    EXPECT_EQ(json_compact(third["eqapo"]), json_compact(second["eqapo"]));
}

TEST(StateView, WindowsSpatialSoundAndRouteWarnings) {
    struct Case {
        const char* route;
        JsonValue wsp;
        bool spatial_on;
        int hw71;
        std::int64_t channels;
        const char* expect_hw71;  // compact JSON
        const char* warning_start;  // "" for none
    };
    // Eight channels prove real 7.1 only when spatial sound is known to be off (first row). When
    // it is on or unknown (null), the eight may come from Windows itself, so hw71 stays null. On
    // the direct route with two channels the platform's own answer decides. The fifth row shows
    // that the direct warning also needs spatial_on.
    const Case cases[] = {
        {"windows", false, true, kUnknown71, 8, "true", "El audio espacial de Windows está apagado en «Auriculares (USB)»"},
        {"windows", true, true, kUnknown71, 8, "null", ""},
        {"windows", nullptr, true, kUnknown71, 8, "null", ""},
        {"direct", true, true, kHas71, 2, "true", "«Auriculares (USB)» tiene activado el audio espacial"},
        {"direct", true, false, kNo71, 2, "false", ""},
        {"direct", nullptr, true, kNo71, 2, "false", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + json_compact(c.wsp));
        Rig rig;
        rig.state()["sp_route"] = c.route;
        rig.state()["spatial_on"] = c.spatial_on;
        rig.platform->spatial_on = c.wsp;
        rig.platform->hw71 = c.hw71;
        rig.platform->channels[kHeadphones] = c.channels;
        JsonValue v = view(rig);
        EXPECT_EQ(json_compact(v["winspatial"]["hw71"]), c.expect_hw71);
        EXPECT_EQ(v["winspatial"]["suggest_direct"],
                  std::string(c.expect_hw71) == "true" && std::string(c.route) == "windows");
        if (*c.warning_start) {
            ASSERT_EQ(v["route_check"].size(), 1u);
            EXPECT_EQ(v["route_check"][0]["lvl"], "warn");
            // rfind with position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(v["route_check"][0]["text"].get<std::string>().rfind(c.warning_start, 0), 0u);
        } else {
            EXPECT_TRUE(v["route_check"].empty());
        }
    }
}

TEST(StateView, VirtualCableMicrophone) {
    Rig rig;
    auto& cap = rig.platform->capture;
    cap.push_back(capture_entry("m1", "Micrófono (USB)", false));
    cap.push_back(capture_entry("c1", "CABLE Output (VB-Audio Virtual Cable)", true, true));
    // Together with the USB one this makes six real microphones, while the view lists the first
    // four. The shared id "m" does not merge them.
    for (int i = 2; i <= 6; ++i) cap.push_back(capture_entry("m", ("Mic " + std::to_string(i)).c_str(), false));
    JsonValue m = view(rig)["mic_cable"];
    EXPECT_EQ(json_compact(m),
              R"J({"name":"CABLE Output (VB-Audio Virtual Cable)","roles":["predeterminado","de comunicaciones"],)J"
              R"J("mics":["Micrófono (USB)","Mic 2","Mic 3","Mic 4"]})J");
    // A cable that holds neither the default nor the communications role is not reported, even
    // though it is still in the list.
    cap[1]["default"] = false;
    cap[1]["comm"] = false;
    EXPECT_TRUE(view(rig)["mic_cable"].is_null());
    rig.platform->capture_fails = true;
    EXPECT_TRUE(view(rig)["mic_cable"].is_null());
}

TEST(StateView, PartyServerSourcesAndEditedPresets) {
    Rig rig;
    // Cleared first, because a value set on the machine running the tests would win over the file.
    set_env("QVA_PARTY_URL", nullptr);
    EXPECT_EQ(view(rig)["party_server"], "");
    write_text(rig.dir.path() / "qa" / "party_url.txt", "  https://fiesta.example/sala \r\n");
    EXPECT_EQ(view(rig)["party_server"], "https://fiesta.example/sala");
    write_text(rig.dir.path() / "dsp" / "qvdyn.dll", "x");
    EXPECT_EQ(view(rig)["dyn_available"]["ok"], true);

    // An entry with no bands does not count as edited, so "bass" is left out. The result does not
    // follow the order of insertion.
    rig.state()["preset_eq"] = obj({{"voces", obj({{"31", 1}})}, {"bass", JsonValue::object()}, {"cine", obj({{"31", 2}})}});
    EXPECT_EQ(json_compact(view(rig)["preset_edited"]), R"(["cine","voces"])");

    // config.json's party_url when truthy, any kind; the environment first when not empty.
    BackendInit init;
    init.install_dir = rig.dir.path();
    init.platform = rig.platform;
    init.chain = rig.chain;
    // The number 7 comes back as a number, not as text, and wins over party_url.txt, which is
    // still in the same folder.
    init.app_config = obj({{"party_url", 7}});
    auto b = Backend::create(std::move(init));
    EXPECT_EQ(party_server(*b), 7);
    // Whether this removes the variable (Windows) or leaves it empty (elsewhere), the configured 7
    // must come back.
    set_env("QVA_PARTY_URL", "");
    EXPECT_EQ(party_server(*b), 7);
    set_env("QVA_PARTY_URL", "http://127.0.0.1:9/p");
    EXPECT_EQ(party_server(*b), "http://127.0.0.1:9/p");
    // The environment belongs to the whole process, so the variable is removed again for the tests
    // that run afterwards.
    set_env("QVA_PARTY_URL", nullptr);
}
