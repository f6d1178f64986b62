// User presets: save, rename and delete through POST /api/userpreset.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>

#include "actions_fakes.h"
#include "user_presets.h"

namespace qva {
namespace {

using test::ActionsRig;
using test::J;
using test::obj;
using test::same_json;

// Goes through the same entry point as a real request. The name is any JSON value, so tests can
// pass odd types, and the post takes the state lock itself, so callers let go of theirs first.
JsonValue save(ActionsRig& rig, const JsonValue& name) {
    return user_preset_post(*rig.backend, obj({{"action", "save"}, {"name", name}}));
}

TEST(PresetName, Normalisation) {
    // White space of any kind, the ideographic space U+3000 included, is trimmed at the ends and
    // collapsed to one space inside. The limit of 28 counts characters, so 28 ñ (56 bytes) fit.
    // Falsy values give an empty name, while 12 becomes "12". The literal "a\x1c" "b" is split
    // because the escape would otherwise take the b as a hex digit.
    const std::pair<JsonValue, std::string> cases[] = {
        {JsonValue(" \tMis  pasos\t de\u3000noche  "), "Mis pasos de noche"},
        {JsonValue("a\x1c" "b"), "a b"},  // U+001C counts as white space
        {JsonValue(std::string(40, 'x')), std::string(28, 'x')},
        {JsonValue("ñññññññññññññññññññññññññññññ"), "ññññññññññññññññññññññññññññ"},  // 29 -> 28 characters
        {JsonValue("   "), ""},
        {JsonValue(0), ""},
        {JsonValue(false), ""},
        {JsonValue(), ""},
        {JsonValue(12), "12"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normalize_preset_name(in), want) << json_compact(in);
}

TEST(PresetId, HexOfMillisecondsModulo36Pow8) {
    // The modulus 36^8 is 2821109907456, so that value plus 255 wraps to 255, or ff.
    EXPECT_EQ(user_preset_id_for_ms(0), "u_0");
    EXPECT_EQ(user_preset_id_for_ms(2821109907456 + 255), "u_ff");
    EXPECT_EQ(user_preset_id_for_ms(2821109907455), "u_290d740ffff");
    // A negative time must wrap to the top of the range, 2821109907455. The plain C++ remainder of
    // -1 would be -1 and put a minus sign in the id.
    EXPECT_EQ(user_preset_id_for_ms(-1), "u_290d740ffff");
    EXPECT_EQ(preset_time_ms(1700000000.25), 1700000000250);
    // Not-a-number becomes 0 and a value too large for 64 bits stops at the maximum, because
    // converting either directly to an integer is undefined behaviour.
    EXPECT_EQ(preset_time_ms(std::nan("")), 0);
    EXPECT_EQ(preset_time_ms(1e300), INT64_MAX);
}

TEST(UserPresets, SaveStoresCurrentSoundAndSelectsIt) {
    ActionsRig rig;
    {
        auto g = rig.backend->lock_state();
        g->state_doc["preset"] = "competitivo";
        // The intensity is set as text to check that the saved entry holds the integer 85.
        g->state_doc["intensity"] = "85";
        g->state_doc["custom_eq"] = J(R"({"31": 2.0})");
    }
    const JsonValue reply = save(rig, "  Mi   perfil ");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["msg"], "Aplicado.");
    // The expected id is computed here without the code under test. 1700000000250 is smaller than
    // the modulus, so the id is simply the milliseconds in hex.
    const std::string id = "u_" + [] {
        char buf[32];
        auto r = std::to_chars(buf, buf + 32, 1700000000250 % 2821109907456, 16);
        return std::string(buf, r.ptr);
    }();
    const JsonValue saved = rig.saved_state();
    ASSERT_TRUE(saved["user_presets"].contains(id)) << json_compact(saved["user_presets"]);
    const JsonValue& entry = saved["user_presets"][id];
    EXPECT_EQ(test::keys_of(entry), (std::vector<std::string>{"name", "base", "intensity", "eq", "t"}));
    EXPECT_EQ(entry["name"], "Mi perfil");
    EXPECT_EQ(entry["base"], "competitivo");
    EXPECT_TRUE(same_json(entry["intensity"], json_int(85)));
    EXPECT_TRUE(same_json(entry["t"], JsonValue(1700000000.25)));
    EXPECT_EQ(saved["preset"], id);
    // One undo point titled after the preset.
    const JsonValue events = rig.saved(rig.backend->history_path())["events"];
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["title"], "Preset propio guardado: Mi perfil");
}

TEST(UserPresets, BaseIntensityAndEqFallbacks) {
    ActionsRig rig;
    {
        auto g = rig.backend->lock_state();
        // A missing intensity is stored as 100, and an empty equaliser curve stays an empty object
        // in the entry.
        g->state_doc.erase("intensity");
        g->state_doc["custom_eq"] = JsonValue::object();
        g->state_doc["preset"] = "voces";
    }
    ASSERT_EQ(save(rig, "uno")["ok"], true);
    std::string first;
    {
        auto g = rig.backend->lock_state();
        first = g->state_doc["preset"].get<std::string>();
        const JsonValue& e = g->state_doc["user_presets"][first];
        EXPECT_EQ(e["base"], "voces");
        EXPECT_TRUE(same_json(e["intensity"], json_int(100)));
        EXPECT_TRUE(same_json(e["eq"], JsonValue::object()));
    }
    // Saving while a user preset is selected takes that preset's base.
    rig.clock += 1.0;
    ASSERT_EQ(save(rig, "dos")["ok"], true);
    {
        auto g = rig.backend->lock_state();
        const std::string second = g->state_doc["preset"].get<std::string>();
        EXPECT_NE(second, first);
        // The selected preset was the first user preset, yet the base is "voces" and not that
        // preset's id. Bases therefore don't chain, and deleting the first preset leaves the
        // second one's base valid.
        EXPECT_EQ(g->state_doc["user_presets"][second]["base"], "voces");
        // A selected preset that names nothing known gives "plano".
        g->state_doc["preset"] = "u_nadie";
    }
    rig.clock += 1.0;
    ASSERT_EQ(save(rig, "tres")["ok"], true);
    auto g = rig.backend->lock_state();
    EXPECT_EQ(g->state_doc["user_presets"][g->state_doc["preset"].get<std::string>()]["base"], "plano");
}

TEST(UserPresets, SameMillisecondSavesKeepBothPresets) {
    ActionsRig rig;
    ASSERT_EQ(save(rig, "uno")["ok"], true);
    // Both saves would get the id of millisecond ...250. The second moves on to the next free one,
    // ...251; without that step it would overwrite "uno".
    ASSERT_EQ(save(rig, "dos")["ok"], true);  // the clock has not moved
    auto g = rig.backend->lock_state();
    const JsonValue& ups = g->state_doc["user_presets"];
    ASSERT_EQ(ups.size(), 2u);
    const auto keys = test::keys_of(ups);
    EXPECT_EQ(keys[0], user_preset_id_for_ms(1700000000250));
    EXPECT_EQ(keys[1], user_preset_id_for_ms(1700000000251));
    EXPECT_EQ(ups[keys[0]]["name"], "uno");
    EXPECT_EQ(ups[keys[1]]["name"], "dos");
}

TEST(UserPresets, LimitOfTwelveAndEmptyName) {
    ActionsRig rig;
    for (int i = 0; i < 12; ++i) {
        // A second between saves gives each preset an id from its own time.
        rig.clock += 1;
        ASSERT_EQ(save(rig, "p" + std::to_string(i))["ok"], true) << i;
    }
    rig.clock += 1;
    JsonValue reply = save(rig, "trece");
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["msg"], "Puedes guardar hasta 12 presets propios; borra uno.");
    EXPECT_TRUE(reply.contains("state"));  // the full state object
    EXPECT_EQ(rig.saved_state()["user_presets"].size(), 12u);

    // The list is still full here, yet the reply is about the name, so the name is checked before
    // the limit.
    reply = save(rig, "  ");
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["msg"], "Ponle un nombre a tu preset.");

    // After a delete a save succeeds again.
    std::string some;
    {
        auto g = rig.backend->lock_state();
        some = g->state_doc["user_presets"].begin().key();
    }
    // The limit looks at how many presets exist now, not at how many were ever saved, so one
    // delete makes room for one save.
    ASSERT_EQ(user_preset_post(*rig.backend, obj({{"action", "delete"}, {"id", some}}))["msg"], "Preset borrado.");
    EXPECT_EQ(save(rig, "trece")["ok"], true);
}

TEST(UserPresets, FailedApplyKeepsEntryInMemoryOnly) {
    ActionsRig rig;
    // The apply fails after the entry has been added. Nothing reaches the disk, so saved_state is
    // null, but the entry stays in the live state and the reply carries the apply's error.
    rig.chain->fail_with = "Equalizer APO no está instalado.";
    const JsonValue reply = save(rig, "uno");
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["msg"], "Equalizer APO no está instalado.");
    EXPECT_TRUE(rig.saved_state().is_null());
    auto g = rig.backend->lock_state();
    EXPECT_EQ(g->state_doc["user_presets"].size(), 1u);
}

TEST(UserPresets, RenameAndUnknownActions) {
    ActionsRig rig;
    ASSERT_EQ(save(rig, "viejo")["ok"], true);
    std::string id;
    {
        auto g = rig.backend->lock_state();
        id = g->state_doc["preset"].get<std::string>();
    }
    // Taken after the save, which applies once itself, so the comparison below measures the rename
    // alone.
    const int applies = rig.chain->apply_calls;
    JsonValue reply = user_preset_post(*rig.backend, obj({{"action", "rename"}, {"id", id}, {"name", " nuevo  nombre"}}));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["msg"], "Nombre cambiado.");
    EXPECT_EQ(rig.saved_state()["user_presets"][id]["name"], "nuevo nombre");
    EXPECT_EQ(rig.chain->apply_calls, applies);  // no apply, no undo point

    // An empty name keeps the old one but is answered as a success, unlike a save with an empty
    // name, which is refused.
    reply = user_preset_post(*rig.backend, obj({{"action", "rename"}, {"id", id}, {"name", ""}}));
    EXPECT_EQ(reply["msg"], "Nombre cambiado.");
    EXPECT_EQ(rig.saved_state()["user_presets"][id]["name"], "nuevo nombre");

    // A known action with an unknown or non-text id gets the same answer as an unknown action.
    // "Save" with a capital is unknown too, since the match is exact.
    const JsonValue unknown[] = {obj({}), obj({{"action", "rename"}, {"id", "u_1"}, {"name", "x"}}),
                                 obj({{"action", "delete"}, {"id", 5}}), obj({{"action", "Save"}, {"name", "x"}}),
                                 JsonValue::array()};
    for (const auto& body : unknown) {
        reply = user_preset_post(*rig.backend, body);
        EXPECT_EQ(reply["ok"], false) << json_compact(body);
        EXPECT_EQ(reply["msg"], "Acción desconocida.") << json_compact(body);
    }
}

TEST(UserPresets, DeleteSelectedFallsBackToBaseWithItsCurve) {
    ActionsRig rig;
    {
        auto g = rig.backend->lock_state();
        g->state_doc["preset"] = "cine";
        g->state_doc["preset_eq"]["cine"] = J(R"({"31": 1.5})");
    }
    ASSERT_EQ(save(rig, "Noche")["ok"], true);
    std::string id;
    {
        auto g = rig.backend->lock_state();
        id = g->state_doc["preset"].get<std::string>();
        // The stored base is overwritten so that deletion can't return to it. The fallback is then
        // "equilibrado", whereas saving with an unknown selection records "plano".
        g->state_doc["user_presets"][id]["base"] = "no-existe";
    }
    JsonValue reply = user_preset_post(*rig.backend, obj({{"action", "delete"}, {"id", id}}));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["msg"], "Preset borrado.");
    EXPECT_EQ(reply["state"]["preset"], "equilibrado");  // the base is not a built-in id
    const JsonValue events = rig.saved(rig.backend->history_path())["events"];
    // The title needs the preset's name, so it has to be read before the entry is removed.
    EXPECT_EQ(events.back()["title"], "Preset propio borrado: Noche");

    // The base when it is built in, with that preset's remembered curve.
    rig.clock += 1;
    {
        auto g = rig.backend->lock_state();
        g->state_doc["preset"] = "cine";
        g->state_doc["custom_eq"] = J(R"({"31": 1.5})");
    }
    ASSERT_EQ(save(rig, "Otra")["ok"], true);
    {
        auto g = rig.backend->lock_state();
        id = g->state_doc["preset"].get<std::string>();
    }
    // Set only after the save has succeeded, so that just the apply triggered by the delete fails.
    rig.chain->fail_with = "Equalizer APO está ocupado; intenta de nuevo.";
    reply = user_preset_post(*rig.backend, obj({{"action", "delete"}, {"id", id}}));
    EXPECT_EQ(reply["ok"], false);             // the apply's outcome
    EXPECT_EQ(reply["msg"], "Preset borrado.");
    // This is the opposite of a failed save, which leaves the disk untouched. Here the removal,
    // the return to "cine" and its curve are all stored although the apply failed, so a restart
    // doesn't bring the preset back.
    const JsonValue saved = rig.saved_state();  // the removal is on disk anyway
    EXPECT_FALSE(saved["user_presets"].contains(id));
    EXPECT_EQ(saved["preset"], "cine");
    EXPECT_EQ(saved["custom_eq"]["31"], 1.5);
}

TEST(UserPresets, DeletingAnotherPresetStillRecordsAPoint) {
    ActionsRig rig;
    ASSERT_EQ(save(rig, "a")["ok"], true);
    rig.clock += 1;
    ASSERT_EQ(save(rig, "b")["ok"], true);
    std::string first;
    {
        auto g = rig.backend->lock_state();
        // Entries keep the order in which they were saved, so the first key is "a". The selected
        // preset is "b", which makes this a delete of one not in use.
        first = g->state_doc["user_presets"].begin().key();
    }
    const std::size_t points = rig.saved(rig.backend->history_path())["events"].size();
    const JsonValue reply = user_preset_post(*rig.backend, obj({{"action", "delete"}, {"id", first}}));
    EXPECT_EQ(reply["ok"], true);
    // The selection isn't the deleted id, and the history must still grow by exactly one point, so
    // this delete can be undone as well.
    EXPECT_NE(reply["state"]["preset"], first);
    const JsonValue events = rig.saved(rig.backend->history_path())["events"];
    ASSERT_EQ(events.size(), points + 1);
    EXPECT_EQ(events.back()["title"], "Preset propio borrado: a");
}

} // namespace
} // namespace qva
