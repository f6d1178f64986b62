// Party state, the Equalizer APO shortcuts and start with Windows.
#include <gtest/gtest.h>

#include "actions_fakes.h"
#include "autostart_actions.h"
#include "eqapo_actions.h"
#include "party_actions.h"
#include "state_view.h"

namespace qva {
namespace {

using test::ActionsRig;
using test::J;
using test::obj;
using test::same_json;

TEST(PartyState, NormalisesAndStoresTheReport) {
    ActionsRig rig;
    // Ten entries are sent and eight are kept. The four odd ones come first, so the last place
    // goes to m3, and m4 and m5 are dropped.
    JsonValue members = JsonValue::array();
    // The name has 25 characters and is cut to 20, counted as characters and not bytes, so the two
    // accented letters count once each. The flags mix types on purpose: a non-empty text and 1
    // become true, while 0 and an empty text become false.
    members.push_back(obj({{"name", "ÁÉabcdefghijklmnopqrstuvw"}, {"talk", "sí"}, {"me", 1}, {"host", 0}, {"muted", ""}}));
    members.push_back(obj({{"name", ""}}));
    members.push_back(obj({{"name", nullptr}, {"talk", 0}}));
    // An entry that isn't an object is not skipped. It becomes a member named "?" with all flags
    // false and uses up one of the eight places.
    members.push_back(JsonValue(5));
    for (int i = 0; i < 6; ++i) members.push_back(obj({{"name", "m" + std::to_string(i)}}));
    const JsonValue reply = party_state_post(*rig.backend, obj({{"active", true}, {"code", "ABCDEFGH"}, {"members", members}}));
    EXPECT_TRUE(same_json(reply, J(R"({"ok": true, "overlay_err": ""})")));

    // The guard must live as long as r, which refers into the locked state.
    auto g = rig.backend->lock_state();
    const JsonValue& r = g->party_report;
    EXPECT_EQ(test::keys_of(r), (std::vector<std::string>{"active", "code", "members"}));
    EXPECT_EQ(r["code"], "ABCDEF");
    ASSERT_EQ(r["members"].size(), 8u);
    EXPECT_TRUE(same_json(r["members"][0], J(R"({"name": "ÁÉabcdefghijklmnopqr", "talk": true, "me": true,
        "host": false, "muted": false})")));
    EXPECT_EQ(r["members"][1]["name"], "?");
    EXPECT_EQ(r["members"][2]["name"], "?");
    EXPECT_TRUE(same_json(r["members"][3], J(R"({"name": "?", "talk": false, "me": false, "host": false, "muted": false})")));
    EXPECT_EQ(r["members"][7]["name"], "m3");
    EXPECT_TRUE(g->party_active);
    // The report time is the rig's clock in seconds, with its fraction kept.
    EXPECT_EQ(g->party_reported_at, 1700000000.25);
}

TEST(PartyState, InactiveAndOddBodies) {
    // An inactive party loses its members but keeps its code. Codes are turned into text before
    // the cut to six characters: 1234567 gives "123456", the boolean true gives "True", and
    // "ñandúes" loses one letter, not one byte. Bodies or member lists of the wrong type fall back
    // to empty values instead of failing.
    const std::pair<JsonValue, const char*> cases[] = {
        {obj({{"active", false}, {"code", "X"}, {"members", JsonValue::array({obj({{"name", "a"}})})}}),
         R"({"active": false, "code": "X", "members": []})"},
        {JsonValue::object(), R"({"active": false, "code": "", "members": []})"},
        {JsonValue("x"), R"({"active": false, "code": "", "members": []})"},
        {obj({{"active", "1"}, {"code", 1234567}, {"members", obj({})}}), R"({"active": true, "code": "123456", "members": []})"},
        {obj({{"active", 1}, {"code", true}}), R"({"active": true, "code": "True", "members": []})"},
        {obj({{"active", 1}, {"code", "ñandúes"}}), R"({"active": true, "code": "ñandúe", "members": []})"},
    };
    for (const auto& [body, want] : cases) EXPECT_TRUE(same_json(normalize_party_report(body), J(want))) << json_compact(body);

    ActionsRig rig;
    rig.clock = 5.5;
    party_state_post(*rig.backend, JsonValue::object());
    auto g = rig.backend->lock_state();
    EXPECT_FALSE(g->party_active);
    EXPECT_EQ(g->party_reported_at, 5.5);  // the time is recorded even for an inactive party
}

TEST(PartyState, ReportsTheOverlayError) {
    ActionsRig rig;
    OverlayLink link;
    // The text is held through a shared pointer, so the link given to the backend and this test
    // refer to the same error. The post returns it in overlay_err, even for a null body.
    link.error_text = std::make_shared<OverlayErrorText>();
    link.error_text->text = "No se pudo crear la ventana del overlay.";
    rig.backend->set_overlay_link(link);
    EXPECT_EQ(party_state_post(*rig.backend, JsonValue())["overlay_err"], "No se pudo crear la ventana del overlay.");
}

TEST(EqapoPost, Actions) {
    ActionsRig rig;
    EXPECT_TRUE(same_json(eqapo_post(*rig.backend, obj({{"action", "download"}})),
                          J(R"({"ok": true, "msg": "Se abrió la página oficial de Equalizer APO. Instálalo y marca tus audífonos."})")));
    EXPECT_EQ(rig.pf->opened, std::vector<std::string>{kEqapoDownloadUrl});
    // Not installed: no selector, and no message.
    EXPECT_TRUE(same_json(eqapo_post(*rig.backend, obj({{"action", "selector"}})), J(R"({"ok": false})")));
    // Once paths are known the selector may be opened. Before that the reply was a bare ok false
    // with no msg key, which differs from the failure with a message when the selector can't be
    // opened.
    rig.pf->paths = eqapo_paths_json("C:\\EQ", "C:\\EQ\\config");
    EXPECT_TRUE(same_json(eqapo_post(*rig.backend, obj({{"action", "selector"}})),
                          J(R"({"ok": true, "msg": "Marca tus audífonos en la lista y acepta. Windows pedirá reiniciar."})")));
    rig.pf->selector_opens = false;
    EXPECT_TRUE(same_json(eqapo_post(*rig.backend, obj({{"action", "selector"}})),
                          J(R"({"ok": false, "msg": "No encontré el selector de dispositivos de Equalizer APO."})")));
    // Action names are matched exactly: another case, a missing action, a number and a null body
    // all give the same bare refusal.
    for (const JsonValue& body : {obj({{"action", "Download"}}), JsonValue::object(), obj({{"action", 1}}), JsonValue()})
        EXPECT_TRUE(same_json(eqapo_post(*rig.backend, body), J(R"({"ok": false})"))) << json_compact(body);
    // The one opened page is from the download action; neither the selector calls nor the unknown
    // actions opened another.
    EXPECT_EQ(rig.pf->opened.size(), 1u);
}

// Stands in for the system calls and logs their order. The lambdas from ops() capture this, so the
// object must outlive them, and they read the answers when called, so a test can change an answer
// between posts.
struct ScriptedAutostart {
    std::vector<std::string> calls;
    JsonValue enable_answer = J(R"({"ok": true, "msg": "QV Audio se abrirá en la bandeja al iniciar Windows y aplicará tu preset."})");
    JsonValue disable_answer = J(R"({"ok": true, "msg": "QV Audio ya no se abrirá al iniciar Windows."})");
    JsonValue query_answer = J(R"({"supported": true, "enabled": true, "msg": ""})");
    AutostartOps ops() {
        return {[this] { calls.push_back("enable"); return enable_answer; },
                [this] { calls.push_back("disable"); return disable_answer; },
                [this] { calls.push_back("query"); return query_answer; }};
    }
};

TEST(AutostartPost, StepThenListenerThenQuery) {
    ActionsRig rig;
    ScriptedAutostart a;
    int notified = 0;
    rig.backend->set_autostart_listener(std::make_shared<const std::function<void()>>([&] {
        a.calls.push_back("listener");
        ++notified;
    }));
    JsonValue reply = autostart_post_with(*rig.backend, obj({{"on", "0"}}), a.ops());  // a non-empty text is truthy
    // The listener runs after the step and before the query, so it is told of the change without
    // waiting for the query's answer.
    EXPECT_EQ(a.calls, (std::vector<std::string>{"enable", "listener", "query"}));
    EXPECT_EQ(test::keys_of(reply), (std::vector<std::string>{"ok", "msg", "supported", "enabled"}));
    EXPECT_TRUE(same_json(reply, J(R"({"ok": true, "msg": "QV Audio se abrirá en la bandeja al iniciar Windows y aplicará tu preset.",
        "supported": true, "enabled": true})")));

    // A failing step's reason reaches the user although the query's message is empty.
    a.calls.clear();
    // The empty body below has no "on", which counts as false and selects disable. The query still
    // reports enabled true, and that stays in the reply beside the step's failure.
    a.disable_answer = J(R"({"ok": false, "msg": "No se pudo quitar el inicio con Windows: acceso denegado"})");
    reply = autostart_post_with(*rig.backend, JsonValue::object(), a.ops());
    EXPECT_EQ(a.calls.front(), "disable");
    EXPECT_TRUE(same_json(reply, J(R"({"ok": false, "msg": "No se pudo quitar el inicio con Windows: acceso denegado",
        "supported": true, "enabled": true})")));

    // A query that could not run speaks for itself.
    a.query_answer = J(R"({"supported": true, "enabled": false, "msg": "schtasks no se pudo iniciar"})");
    // The enable step succeeds with a message of its own, but the query's non-empty message
    // replaces it.
    reply = autostart_post_with(*rig.backend, obj({{"on", true}}), a.ops());
    EXPECT_EQ(reply["msg"], "schtasks no se pudo iniciar");
    // Three posts gave three notifications, so the listener also runs after a step that failed.
    EXPECT_EQ(notified, 3);
}

// A query after the step that did not start or hung answers "enabled":
// false with "ok": false. That is no answer: the step's "ok" and message
// stand, the reply says the state could not be confirmed, and "enabled" is
// what a successful step made of the task, or absent after a failed one.
TEST(AutostartPost, AFailedQueryAfterTheStepLeavesTheStepsAnswer) {
    // The leading space belongs to the expected text, because the note is appended directly to the
    // step's message.
    const std::string note =
        " No se pudo confirmar el estado del inicio con Windows: schtasks.exe no respondi\xC3\xB3 en 20 s y se detuvo.";
    struct Case {
        bool on;
        const char* step;
        const char* want;
        std::vector<std::string> keys;
    } cases[] = {
        {true, R"({"ok": true, "msg": "Activado."})",
         R"({"ok": true, "msg": "Activado.NOTE", "supported": true, "enabled": true})", {"ok", "msg", "supported", "enabled"}},
        {false, R"({"ok": true, "msg": "Quitado."})",
         R"({"ok": true, "msg": "Quitado.NOTE", "supported": true, "enabled": false})", {"ok", "msg", "supported", "enabled"}},
        {true, R"({"ok": false, "msg": "No se pudo crear la tarea: x"})",
         R"({"ok": false, "msg": "No se pudo crear la tarea: xNOTE", "supported": true})", {"ok", "msg", "supported"}},
    };
    for (const auto& c : cases) {
        ActionsRig rig;
        ScriptedAutostart a;
        // Both steps get the same answer, so the case's "on" changes only which step runs and what
        // a successful one implies: enabled true after enable, false after disable.
        a.enable_answer = a.disable_answer = J(c.step);
        a.query_answer = autostart_query_failure("schtasks.exe no respondi\xC3\xB3 en 20 s y se detuvo.");
        const JsonValue reply = autostart_post_with(*rig.backend, obj({{"on", c.on}}), a.ops());
        std::string want = c.want;
        // The cases mark the place of the long note with NOTE, and its four characters are
        // replaced here. Each expected text contains it once, so find succeeds.
        want.replace(want.find("NOTE"), 4, note);
        EXPECT_TRUE(same_json(reply, J(want))) << reply.dump();
        // The keys are compared in order as well, which pins that "enabled" is absent after a
        // failed step, and not present as null.
        EXPECT_EQ(test::keys_of(reply), c.keys) << reply.dump();
    }
}

} // namespace
} // namespace qva
