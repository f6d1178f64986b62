/*
 * Starts a backend over settings files planted in a temporary directory, then compares the
 * documents it holds in memory with the bytes it leaves on disk. A test writes its file first,
 * calls start_in, and reads copies through Started. The two views are checked separately because
 * some repairs at start-up stay in memory while others are saved at once. The first test uses
 * DemoPlatform and a data directory that does not exist yet, and the last one calls
 * normalize_state_document directly on documents built in the test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "backend_fakes.h"
#include "backend_startup.h"
#include "demo_platform.h"
#include "eq.h"
#include "app_log.h"
#include "json_file.h"
#include "settings_docs.h"
#include "test_files.h"

using namespace qva;
using namespace qva::test;
namespace fs = std::filesystem;

namespace {

using qvtest::read_all;
using qvtest::write_all;

// Binary mode keeps the bytes as given. In text mode Windows would turn each \n into \r\n, and a
// case whose text spans two lines would then look rewritten by start-up. The stream closes on
// return, so the file is complete before the backend reads it.
void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Both accessors copy the document while the lock is held and release it on return. Checks can
// therefore read the result without a lock, but a copy does not follow later changes in the
// backend.
struct Started {
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::shared_ptr<Backend> backend;
    JsonValue state() { return backend->lock_state()->state_doc; }
    JsonValue prefs() { return backend->lock_state()->prefs_doc; }
};

// The same directory serves as both path arguments. Anything the start is meant to load has to be
// in it before this call.
Started start_in(const fs::path& data) {
    Started s;
    s.platform->add_render("{0.0.0.00000000}.{aaaa}", "Auriculares", true);
    s.backend = start_backend(data, data, default_app_config(), s.platform, std::make_shared<FakeChain>());
    return s;
}

} // namespace

TEST(SettingsDocuments, FirstStartOnDemoWritesOnlyTheStateDocument) {
    TempDir tmp;
    const fs::path data = tmp.path() / "data" / "demo";  // not there yet: start-up creates it
    // The callback has no value for whatever name it is asked for, so nothing from the machine
    // running the test can enter this way.
    auto platform = std::make_shared<DemoPlatform>(data / "demo_equalizerapo" / "config",
                                                   [](const char*) { return std::optional<std::string>(); });
    auto backend = start_backend(tmp.path(), data, default_app_config(), platform, std::make_shared<FakeChain>());

    ASSERT_TRUE(fs::exists(data / "estado.json"));
    EXPECT_FALSE(fs::exists(data / "preferencias.json"));
    EXPECT_FALSE(fs::exists(data / "historial.json"));
    const std::string bytes = read_all(data / "estado.json");
    // The file must begin without a byte-order mark and end at the closing brace, with no final
    // line break.
    EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(bytes.back(), '}');
    EXPECT_NE(bytes.find("\r\n"), std::string::npos);
    // The first \n must sit directly after the first \r, so no bare \n comes before it.
    EXPECT_EQ(bytes.find("\n"), bytes.find("\r\n") + 1);
    {
        auto g = backend->lock_state();
        EXPECT_EQ(g->state_doc["device"], "{0.0.0.00000000}.{6f1c2e7a-3b0d-4a9e-9d2c-0a1b2c3d4e5f}");
        EXPECT_EQ(g->state_doc["eq_abs"], true);
        EXPECT_EQ(g->state_doc["sp_route"], "direct");
        EXPECT_FALSE(g->state_doc.contains("bridge_dev"));
    }
#ifndef _WIN32
    // Independent oracle: Python's json module writing the same document.
    const fs::path script = tmp.path() / "oracle.py";
    const fs::path out = tmp.path() / "oracle.json";
    // The dictionary order is the expected key order, since Python keeps insertion order. Number
    // types count as well: 0 and 0.0 are written differently, so gain_db has to be an integer and
    // virt_fb a float. Opening with "wb" stops Python from translating the \r\n that the script
    // inserts itself.
    write_bytes(script, R"PY(
import json, sys
d = {"device": "{0.0.0.00000000}.{6f1c2e7a-3b0d-4a9e-9d2c-0a1b2c3d4e5f}", "profiles": {},
     "preset": "equilibrado", "intensity": 100, "gain_db": 0, "custom_eq": {}, "preset_eq": {},
     "user_presets": {}, "virt_fb": 0.0, "spatial_on": True, "hrir_head": "d1", "hrir_layout": "a",
     "hrir_room": "seca", "cal_amount": 60, "dyn_on": True, "dyn": {"steps": 0.7, "floor": 0.5},
     "sp_route": "direct", "active": False, "eq_abs": True}
open(sys.argv[1], "wb").write(json.dumps(d, indent=1, ensure_ascii=False).replace("\n", "\r\n").encode("utf-8"))
)PY");
    // The single quotes keep a temporary path containing spaces together as one argument.
    const std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(bytes, read_all(out));
#endif
}

TEST(SettingsDocuments, StartUpMigrationTable) {
    // eq_abs and a proper dyn keep normalisation quiet, so only the rule under test can save.
    const std::string quiet = R"("eq_abs": true, "dyn": {"steps": 0.7, "floor": 0.5})";
    // One row holds the exact file bytes, whether start-up is expected to rewrite them, and a
    // check on the in-memory document. A row with saved false can still expect changed values:
    // those repairs live in memory until some later save.
    struct Case {
        const char* name;
        std::string file;
        bool saved;
        std::function<void(const JsonValue&)> check;
    };
    const std::vector<Case> cases = {
        {"other route text", "{\"sp_route\": \"bridge\", " + quiet + "}", true,
         [](const JsonValue& s) { EXPECT_EQ(s["sp_route"], "windows"); }},
        {"null route", "{\"sp_route\": null, " + quiet + "}", true,
         [](const JsonValue& s) { EXPECT_EQ(s["sp_route"], "direct"); }},
        {"direct with bridge_dev", "{\"sp_route\": \"direct\", \"bridge_dev\": \"x\", " + quiet + "}", true,
         [](const JsonValue& s) {
             // The route is already valid here, so dropping bridge_dev is by itself enough reason
             // to save.
             EXPECT_EQ(s["sp_route"], "direct");
             EXPECT_FALSE(s.contains("bridge_dev"));
         }},
        {"windows kept", "{\"sp_route\": \"windows\", " + quiet + "}", false,
         [](const JsonValue& s) { EXPECT_EQ(s["sp_route"], "windows"); }},
        {"dyn with stray key", R"({"eq_abs": true, "dyn_on": false, "dyn": {"steps": 0.1, "floor": 0.2, "x": 1}})", true,
         [](const JsonValue& s) {
             // floor 0.2 is kept, steps 0.1 goes back to the default 0.7 and x is dropped. The
             // same repair turns dyn_on from false to true.
             EXPECT_EQ(json_compact(s["dyn"]), R"({"steps":0.7,"floor":0.2})");
             EXPECT_EQ(s["dyn_on"], true);
         }},
        // The one-level merge over the defaults already supplies the missing floor.
        {"dyn without floor", R"({"eq_abs": true, "dyn": {"steps": 0.5}})", false,
         [](const JsonValue& s) { EXPECT_EQ(json_compact(s["dyn"]), R"({"steps":0.5,"floor":0.5})"); }},
        {"dyn complete", R"({"eq_abs": true, "dyn": {"floor": 0.25, "steps": 0.6}})", false,
         [](const JsonValue& s) { EXPECT_EQ(json_compact(s["dyn"]), R"({"steps":0.6,"floor":0.25})"); }},
        {"byte-order mark", "\xEF\xBB\xBF{\"preset\": \"bass\", " + quiet + "}", false,
         [](const JsonValue& s) { EXPECT_EQ(s["preset"], "bass"); }},
        {"old profile name", "{\"preset\": \"pasos\", " + quiet + "}", false,
         [](const JsonValue& s) { EXPECT_EQ(s["preset"], "competitivo"); }},
        {"old profile meaning plano", "{\"preset\": \"solo_perfil\", " + quiet + "}", false,
         [](const JsonValue& s) {
             // This old name stands for two settings, so dyn_on is switched off along with the
             // rename.
             EXPECT_EQ(s["preset"], "plano");
             EXPECT_EQ(s["dyn_on"], false);
         }},
        {"medido and old keys", R"({"preset": "medido", "huella": 1, "crossfeed": 2, "spatial_mode": 1, "virt_fb": 1.5,
            "preset_eq": {"medido": {"31": 1}}, "user_presets": {"u_a": {"base": "medido", "t": 1}}, )" + quiet + "}",
         false,
         [](const JsonValue& s) {
             // The old name maps differently by place: as the current preset it becomes
             // equilibrado, as the base of a user preset it becomes plano, and as a key of
             // preset_eq it is removed.
             EXPECT_EQ(s["preset"], "equilibrado");
             EXPECT_FALSE(s.contains("huella") || s.contains("crossfeed") || s.contains("spatial_mode"));
             EXPECT_EQ(s["virt_fb"].get<double>(), 0.0);
             EXPECT_FALSE(s["preset_eq"].contains("medido"));
             EXPECT_EQ(s["user_presets"]["u_a"]["base"], "plano");
         }},
        {"unknown user preset", "{\"preset\": \"u_gone\", " + quiet + "}", true,
         [](const JsonValue& s) { EXPECT_EQ(s["preset"], "equilibrado"); }},
        // A hand-edited profile with 100 points keeps its first 64, in memory
        // (the next save writes them), and the log says so.
        {"calibration profile with 100 points", [&quiet] {
             // The keys run from 1000 to 1099 in file order, so the first 64 are 1000 to 1063. The
             // lambda is called on the spot and the row stores its text.
             std::string pts;
             for (int i = 0; i < 100; ++i) pts += (i ? ", \"" : "\"") + std::to_string(1000 + i) + "\": 1.5";
             return "{\"profiles\": {\"dev\": {\"cal_points\": {" + pts + "}, \"name\": \"x\"}, \"few\": "
                    "{\"cal_points\": {\"31\": 1}}}, " + quiet + "}";
         }(),
         false,
         [](const JsonValue& s) {
             const JsonValue& pts = s["profiles"]["dev"]["cal_points"];
             ASSERT_EQ(pts.size(), 64u);
             EXPECT_EQ(pts.begin().key(), "1000");
             EXPECT_EQ((--pts.end()).key(), "1063");
             EXPECT_EQ(s["profiles"]["dev"]["name"], "x");
             EXPECT_EQ(s["profiles"]["few"]["cal_points"].size(), 1u);
             EXPECT_NE(read_all(log_path(app_root()))
                           .find("Perfil de calibración de dev con 100 puntos: se conservan los primeros 64."),
                       std::string::npos);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        write_bytes(tmp.path() / "estado.json", c.file);
        Started st = start_in(tmp.path());
        const JsonValue s = st.state();
        // An ASSERT that fails inside a check leaves that lambda only; the disk comparison below
        // still runs.
        c.check(s);
        // Keys the file lacked come back with their defaults, in default order after the file's own.
        for (const char* key : {"device", "profiles", "intensity", "cal_amount", "active"}) EXPECT_TRUE(s.contains(key));
        const std::string on_disk = read_all(tmp.path() / "estado.json");
        // A save is detected by its bytes. A rewritten file would carry the filled-in defaults and
        // the indented layout, which none of the table's texts has, so equal bytes mean that
        // start-up did not save.
        EXPECT_EQ(on_disk != c.file, c.saved);
        if (c.saved) {
            EXPECT_EQ(on_disk, json_document_bytes(s));
        }
    }
}

TEST(SettingsDocuments, UnusableStateFileIsSetAsideWithoutOverwritingOlderOnes) {
    // Three ways to be unusable: valid JSON that is not an object, an object followed by more
    // text, and bytes that are not UTF-8.
    for (const std::string& content : {std::string("[1, 2]"), std::string("{\"preset\": \"bass\"} trailing"),
                                      std::string("\xFF\xFE{}")}) {
        SCOPED_TRACE(content);
        TempDir tmp;
        // With estado.json.bad already taken, the unusable file has to move to the next name,
        // estado.json.bad.1, and the older copy must keep its content.
        write_bytes(tmp.path() / "estado.json.bad", "older");
        write_bytes(tmp.path() / "estado.json", content);
        Started st = start_in(tmp.path());
        EXPECT_EQ(st.state()["preset"], "equilibrado");  // the defaults
        EXPECT_EQ(read_all(tmp.path() / "estado.json.bad"), "older");
        EXPECT_EQ(read_all(tmp.path() / "estado.json.bad.1"), content);
        // The defaults were saved over the original name afterwards.
        EXPECT_EQ(read_all(tmp.path() / "estado.json"), json_document_bytes(st.state()));
        EXPECT_NE(read_all(log_path(app_root()))
                      .find("estado.json no se pudo leer; se guardó aparte como estado.json.bad.1"),
                  std::string::npos);
    }
    // A missing file is not "unusable": nothing is set aside.
    TempDir tmp;
    // The returned Started is dropped at once, because only what start-up left on disk matters
    // here.
    start_in(tmp.path());
    EXPECT_FALSE(fs::exists(tmp.path() / "estado.json.bad"));
}

TEST(SettingsDocuments, PreferencesMergeOneLevelAndDropOldKeys) {
    TempDir tmp;
    write_bytes(tmp.path() / "preferencias.json", R"({"promo": 1, "mic": "x", "party": {"mode": "ptt"}, "extra": 5})");
    Started st = start_in(tmp.path());
    JsonValue p = st.prefs();
    // The stored party had nothing but mode. The other members come from the defaults, and mode
    // takes its place in the default order.
    EXPECT_EQ(json_compact(p["party"]),
              R"({"name":"","mic":"","mode":"ptt","vad":0.5,"vol":1.0,"overlay":{"on":true,"pos":"ml","size":"m","opacity":85,"only_talk":false}})");
    // The top-level mic is an old key and goes away; the mic inside party is a different, current
    // one. An unknown key such as extra survives.
    EXPECT_FALSE(p.contains("promo") || p.contains("mic"));
    EXPECT_EQ(p["extra"], 5);
    EXPECT_FALSE(fs::exists(tmp.path() / "preferencias.json.bad"));

    TempDir tmp2;
    write_bytes(tmp2.path() / "preferencias.json", R"({"party": {"overlay": {"on": false}}})");
    Started st2 = start_in(tmp2.path());
    // The merge stops one level down. overlay lies below that level, so the stored object replaces
    // the default whole and pos, size and the rest are not filled in.
    EXPECT_EQ(json_compact(st2.prefs()["party"]["overlay"]), R"({"on":false})");
    EXPECT_EQ(st2.prefs()["party"]["mode"], "voz");
}

TEST(SettingsDocuments, NormalisationMakesStoredCurvesAbsolute) {
    JsonValue doc = default_state_document();
    // Without eq_abs the stored numbers are offsets from the preset's own curve. Normalisation
    // turns them into full curves of ten bands.
    doc["preset_eq"] = obj({{"equilibrado", obj({{"31", 2}})}, {"bass", JsonValue::object()}});
    doc["custom_eq"] = obj({{"31", 2}});
    doc["user_presets"] = obj({{"u_1", obj({{"name", "Mio"}, {"eq", obj({{"1000", -30}})}, {"t", 1}})}});
    // Both reference curves must be taken before normalize_state_document, which changes doc in
    // place.
    const JsonValue base = band_summary10(JsonValue("equilibrado"), doc);
    const JsonValue plano = band_summary10(JsonValue("plano"), doc);
    ASSERT_TRUE(normalize_state_document(doc));

    const JsonValue& eq = doc["preset_eq"]["equilibrado"];
    ASSERT_EQ(eq.size(), 10u);
    // The offset of 2 at 31 is added to the base value, rounded to two decimals and capped at 12.
    // Band 1000 had no offset and takes the base value alone.
    EXPECT_DOUBLE_EQ(eq["31"].get<double>(), std::min(12.0, round_decimals(base["31"].get<double>() + 2.0, 2)));
    EXPECT_DOUBLE_EQ(eq["1000"].get<double>(), round_decimals(base["1000"].get<double>(), 2));
    EXPECT_FALSE(doc["preset_eq"].contains("bass"));  // an empty curve is dropped
    // A user preset that names no base is measured from plano. An offset of -30 lands on the lower
    // limit of -12 unless plano itself is above 18 there.
    EXPECT_DOUBLE_EQ(doc["user_presets"]["u_1"]["eq"]["1000"].get<double>(),
                     std::max(-12.0, plano["1000"].get<double>() - 30.0));
    // custom_eq held the same offset as the current preset, so both must end as the same curve.
    EXPECT_EQ(json_compact(doc["custom_eq"]), json_compact(eq));
    EXPECT_EQ(doc["eq_abs"], true);
    EXPECT_FALSE(normalize_state_document(doc));  // a second run changes nothing

    // A current user preset keeps its curve out of preset_eq.
    JsonValue u = default_state_document();
    // Marking the curves as absolute beforehand rules out the conversion, so a true result could
    // only come from another repair.
    u["eq_abs"] = true;
    u["preset"] = "u_1";
    u["custom_eq"] = obj({{"31", 1.0}});
    u["user_presets"] = obj({{"u_1", obj({{"name", "Mio"}, {"t", 1}})}});
    EXPECT_FALSE(normalize_state_document(u));
    EXPECT_TRUE(u["preset_eq"].empty());
}
