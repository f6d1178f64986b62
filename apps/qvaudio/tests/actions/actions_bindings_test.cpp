// A/B switch, preset hotkey, push-to-talk and POST /api/prefs.
#include <gtest/gtest.h>

#include "actions_fakes.h"
#include "bindings.h"
#include "presets.h"

namespace qva {
namespace {

using test::ActionsRig;
using test::J;
using test::obj;
using test::same_json;

TEST(AbSwitch, TruthinessOfOnAndEvents) {
    ActionsRig rig;
    // A non-empty text counts as true whatever it says, so "no" switches the bypass on, while
    // null, 0, "" and false switch it off.
    const std::pair<JsonValue, bool> cases[] = {{JsonValue(), false}, {JsonValue(0), false}, {JsonValue(""), false},
                                                {JsonValue(false), false}, {JsonValue(1), true}, {JsonValue(true), true},
                                                {JsonValue("no"), true}};
    for (const auto& [on, want] : cases) {
        const JsonValue reply = toggle_ab(*rig.backend, on);
        EXPECT_EQ(reply["ok"], true);
        EXPECT_EQ(reply["bypass"], want) << json_compact(on);
        EXPECT_EQ(reply["msg"], want ? "A/B: escuchando SIN QV Audio" : "A/B: escuchando CON QV Audio");
    }
    // Inactive settings: nothing written, every switch pushed as an event.
    EXPECT_EQ(rig.chain->apply_calls, 0);
    // Reads from sequence 0, so the seven cases above give seven events; the last case was "no",
    // hence `on` is true in the last one.
    const JsonValue events = rig.events();
    ASSERT_EQ(events.size(), std::size(cases));
    EXPECT_EQ(test::keys_of(events.back()), (std::vector<std::string>{"on", "kind", "seq", "t"}));
    EXPECT_EQ(events.back()["kind"], "bypass");
    EXPECT_EQ(events.back()["on"], true);
    // The body form reads `on`.
    EXPECT_EQ(ab_post(*rig.backend, JsonValue("x"))["bypass"], false);
}

TEST(AbSwitch, ActiveSettingsApplyAndFailureSkipsEvent) {
    ActionsRig rig;
    {
        // The guard lives in its own block so that this thread no longer holds the state lock when
        // toggle_ab is called.
        auto g = rig.backend->lock_state();
        g->state_doc["active"] = true;
    }
    EXPECT_EQ(toggle_ab(*rig.backend, JsonValue(true))["ok"], true);
    EXPECT_EQ(rig.chain->apply_calls, 1);
    rig.chain->fail_with = "Equalizer APO está ocupado; intenta de nuevo.";
    // The failure reply carries the chain's message and still names the requested side, bypass
    // false.
    const JsonValue reply = toggle_ab(*rig.backend, JsonValue(false));
    EXPECT_TRUE(same_json(reply, J(R"({"ok": false, "msg": "Equalizer APO está ocupado; intenta de nuevo.", "bypass": false})")));
    // The one event comes from the successful switch to true; the failed switch back adds none.
    EXPECT_EQ(rig.events().size(), 1u);
    auto g = rig.backend->lock_state();
    EXPECT_FALSE(g->ab_bypass);  // the flag keeps its new value
}

TEST(Hotkeys, CallbacksToggleCycleAndStopOnceBackendIsGone) {
    ActionsRig rig;
    const auto results = register_hotkeys(*rig.backend);
    ASSERT_EQ(results.size(), 2u);
    // The results are read by position, so registration has to report preset_next ahead of ab.
    EXPECT_EQ(results[0].action, "preset_next");
    EXPECT_EQ(rig.pf->bound["preset_next"], "Ctrl+Alt+P");
    EXPECT_EQ(rig.pf->bound["ab"], "Ctrl+Alt+B");

    (*rig.pf->hotkey_callbacks["ab"])();
    (*rig.pf->hotkey_callbacks["ab"])();
    {
        // Two presses cancel out: the flag goes to true and back to false.
        auto g = rig.backend->lock_state();
        EXPECT_FALSE(g->ab_bypass);
    }

    // The list depends on the state document, so it is read under the lock; the lambda's return
    // releases the guard and leaves a plain copy for the rest of the test.
    const auto list = [&] { auto g = rig.backend->lock_state(); return preset_list(g->state_doc); }();
    {
        auto g = rig.backend->lock_state();
        g->state_doc["preset"] = list.back();
    }
    (*rig.pf->hotkey_callbacks["preset_next"])();  // wraps from the last to the first
    {
        auto g = rig.backend->lock_state();
        EXPECT_EQ(g->state_doc["preset"], list.front());
        // An id that is not in the list, set under the same guard that checked the wrap, prepares
        // the next press.
        g->state_doc["preset"] = "no-esta";
    }
    (*rig.pf->hotkey_callbacks["preset_next"])();  // unknown: the first
    {
        auto g = rig.backend->lock_state();
        EXPECT_EQ(g->state_doc["preset"], list.front());
    }
    (*rig.pf->hotkey_callbacks["preset_next"])();
    // The unknown preset was replaced by list[0], so this further press must land on list[1]. The
    // list therefore needs at least two entries.
    const JsonValue ev = rig.events().back();
    EXPECT_EQ(test::keys_of(ev), (std::vector<std::string>{"preset", "name", "ok", "kind", "seq", "t"}));
    EXPECT_EQ(ev["preset"], list[1]);
    EXPECT_EQ(ev["name"], preset_label(JsonValue(list[1]), JsonValue::object()));
    EXPECT_EQ(ev["ok"], true);

    // A failed apply travels only in the event's ok.
    rig.chain->fail_with = "x";
    (*rig.pf->hotkey_callbacks["preset_next"])();
    EXPECT_EQ(rig.events().back()["ok"], false);

    // Push-to-talk events, and nothing at all once the Backend is gone.
    auto ptt = make_ptt_callback(rig.backend->weak());
    (*ptt)(true);
    EXPECT_EQ(rig.events().back()["kind"], "ptt");
    EXPECT_EQ(rig.events().back()["down"], true);
    // Copies are taken while the Backend exists. After the reset the three calls have nothing to
    // act on and must simply return; there is no value to compare, so a crash is how this part
    // would fail.
    auto ab = rig.pf->hotkey_callbacks["ab"];
    auto next = rig.pf->hotkey_callbacks["preset_next"];
    rig.backend.reset();
    (*ab)();
    (*next)();
    (*ptt)(false);
}

TEST(Prefs, HotkeysMergedRegisteredAndReported) {
    ActionsRig rig;
    // Both registrations are refused with different texts, so the reply shows how several failures
    // are combined.
    rig.pf->hotkey_answers["preset_next"] = {false, "Ese atajo ya lo usa otro programa."};
    rig.pf->hotkey_answers["ab"] = {false, "Atajo no válido."};
    // Both hotkeys and ptt: only the hotkeys are handled.
    JsonValue reply = hotkeys_party_post(*rig.backend, obj({{"hotkeys", obj({{"ab", "Ctrl+Q"}, {"otro", 5}})}, {"ptt", "F9"}}));
    EXPECT_EQ(reply["ok"], false);
    // The refusal texts are joined by a space, preset_next first, although the body named only ab.
    EXPECT_EQ(reply["msg"], "Ese atajo ya lo usa otro programa. Atajo no válido.");
    // The reply lists the two actions and leaves out the unknown entry "otro", which is
    // nevertheless kept in the saved document below.
    EXPECT_TRUE(same_json(reply["hotkeys"], J(R"({"preset_next": {"key": "Ctrl+Alt+P", "ok": false},
                                                    "ab": {"key": "Ctrl+Q", "ok": false}})")));
    EXPECT_TRUE(rig.pf->ptt_keys.empty());
    // The body did not mention preset_next. It is registered again with the key it already had,
    // because posted hotkeys are merged over the stored ones.
    EXPECT_EQ(rig.pf->bound["preset_next"], "Ctrl+Alt+P");
    EXPECT_EQ(rig.pf->bound["ab"], "Ctrl+Q");
    // Stored and saved even though the registration failed.
    EXPECT_TRUE(same_json(rig.saved_prefs()["hotkeys"], J(R"({"preset_next": "Ctrl+Alt+P", "ab": "Ctrl+Q", "otro": 5})")));

    // Without scripted answers the fake platform accepts every combination.
    rig.pf->hotkey_answers.clear();
    reply = hotkeys_party_post(*rig.backend, obj({{"hotkeys", obj({{"preset_next", 7}})}}));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["msg"], "Atajos guardados.");
    EXPECT_EQ(rig.pf->bound["preset_next"], "");  // not a text: unbound
}

TEST(Prefs, PushToTalkKey) {
    ActionsRig rig;
    JsonValue reply = hotkeys_party_post(*rig.backend, obj({{"ptt", "F9"}}));
    EXPECT_TRUE(same_json(reply, J(R"({"ok": true, "msg": "Tecla para hablar: F9"})")));
    EXPECT_EQ(rig.saved_prefs()["ptt"], "F9");
    // An empty key is a valid choice: it selects voice detection and is stored as "".
    reply = hotkeys_party_post(*rig.backend, obj({{"ptt", ""}}));
    EXPECT_TRUE(same_json(reply, J(R"({"ok": true, "msg": "Detección de voz (sin tecla)."})")));
    EXPECT_EQ(rig.saved_prefs()["ptt"], "");
    // This changes only the fake's answer; the key it was offered is still noted in ptt_keys.
    rig.pf->ptt_accepts = false;
    reply = hotkeys_party_post(*rig.backend, obj({{"ptt", "Tecla Rara"}}));
    EXPECT_TRUE(same_json(reply, J(R"({"ok": false, "msg": "Esa tecla no se reconoce."})")));
    // A refused key is not stored, so the "" of the previous post remains. Hotkeys differ here:
    // they are saved even when registration fails.
    EXPECT_EQ(rig.saved_prefs()["ptt"], "");
    EXPECT_EQ(rig.pf->ptt_keys, (std::vector<std::string>{"F9", "", "Tecla Rara"}));
    // The callback given to the platform pushes ptt events.
    ASSERT_TRUE(rig.pf->ptt_callback);
    (*rig.pf->ptt_callback)(true);
    EXPECT_EQ(rig.events().back()["down"], true);
}

TEST(Prefs, PartyKeysFilteredOverlayReplacedWhole) {
    ActionsRig rig;
    JsonValue reply = hotkeys_party_post(
        *rig.backend, obj({{"party", obj({{"mode", "ptt"}, {"overlay", obj({{"on", false}})}, {"hack", 1}})}}));
    EXPECT_TRUE(same_json(reply, J(R"({"ok": true})")));
    const JsonValue party = rig.saved_prefs()["party"];
    // "hack" is not a known party key and is dropped. The others stay although the body gave just
    // two of them, so the section is merged key by key.
    EXPECT_EQ(test::keys_of(party), (std::vector<std::string>{"name", "mic", "mode", "vad", "vol", "overlay"}));
    EXPECT_EQ(party["mode"], "ptt");
    // The merge does not go deeper: the posted overlay takes the place of the old object, and
    // fields it leaves out are gone.
    EXPECT_TRUE(same_json(party["overlay"], J(R"({"on": false})")));

    // An empty object, a value that is not an object and an object without a known section all get
    // a bare refusal with no msg.
    for (const JsonValue& body : {obj({}), JsonValue(3), obj({{"otra", 1}})})
        EXPECT_TRUE(same_json(hotkeys_party_post(*rig.backend, body), J(R"({"ok": false})")));
}

TEST(Bindings, StartBindsHotkeysAndStoredPttKey) {
    ActionsRig rig;
    {
        auto g = rig.backend->lock_state();
        // Written straight into the preferences, so the platform can learn this key only from
        // start_input_bindings reading it there.
        g->prefs_doc["ptt"] = "Mouse4";
    }
    start_input_bindings(*rig.backend);
    EXPECT_EQ(rig.pf->bound.size(), 2u);
    EXPECT_EQ(rig.pf->ptt_keys, std::vector<std::string>{"Mouse4"});
    auto g = rig.backend->lock_state();
    // The outcome of both registrations is also kept in the state, beside being returned by
    // register_hotkeys.
    EXPECT_EQ(g->hotkey_results.size(), 2u);
}

} // namespace
} // namespace qva
