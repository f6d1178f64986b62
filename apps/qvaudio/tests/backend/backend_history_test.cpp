/*
 * Records undo points and goes back to them, checking ids, marks, the settings restored and the
 * file historial.json. Points are made either directly through record or through apply_post, and
 * history_revert_post then restores one of them by id. Going back does not delete later points but
 * marks them with the time in reverted, and the current point is the newest one without a mark.
 * Many tests damage the history in memory first, since hand-edited content must not break the
 * numbering or the view.
 */
#include <gtest/gtest.h>

#include "backend_fakes.h"
#include "history.h"
#include "history_revert.h"
#include "settings_apply.h"
#include "value_test_util.h"

#include <limits>

using namespace qva;
using namespace qva::test;
namespace fs = std::filesystem;

namespace {

// The lock is held for the whole call, because record_history_point works on the locked record it
// is given. It is released on return, so the test can look at the history afterwards.
void record(Rig& rig, const std::string& title) {
    auto g = rig.backend->lock_state();
    record_history_point(*rig.backend, *g, title, {"línea"});
}

} // namespace

TEST(UndoHistory, IdsComeFromNextAndTheNewest150Stay) {
    {
        Rig rig;
        record(rig, "uno");
        // The first point also fixes the start time of the history; the second, ten seconds later,
        // must leave it alone.
        EXPECT_EQ(json_compact(rig.history()["initial"]), R"({"time":1700000000.25})");
        EXPECT_EQ(rig.history()["events"][0]["id"], 1);
        EXPECT_EQ(rig.history()["next"], 2);
        EXPECT_EQ(keys_of(rig.history()["events"][0]),
                  (std::vector<std::string>{"id", "time", "title", "detail", "state"}));
        EXPECT_TRUE(fs::exists(rig.dir.path() / "historial.json"));
        rig.clock += 10;
        record(rig, "dos");
        EXPECT_EQ(rig.history()["initial"]["time"], 1700000000.25);  // set once
    }
    // next is read leniently: 7 is used as it is, " 1_2 " is read as 12, and "abc" or null start
    // at 1. In each case next ends one above the id given out.
    for (const auto& [next, id] : std::vector<std::pair<JsonValue, std::int64_t>>{
             {JsonValue(7), 7}, {JsonValue("abc"), 1}, {JsonValue(" 1_2 "), 12}, {JsonValue(nullptr), 1}}) {
        Rig rig;
        rig.history()["next"] = next;
        record(rig, "x");
        EXPECT_EQ(rig.history()["events"][0]["id"].get<std::int64_t>(), id);
        EXPECT_EQ(rig.history()["next"].get<std::int64_t>(), id + 1);
    }
    Rig rig;
    // A value that is not a list is replaced by a new list. The 151 points then exceed the limit
    // by one, so id 1 is dropped and 2 to 151 remain.
    rig.history()["events"] = "no es lista";
    for (int i = 0; i < 151; ++i) record(rig, "p");
    const JsonValue& evs = rig.history()["events"];
    ASSERT_EQ(evs.size(), 150u);
    EXPECT_EQ(evs.front()["id"], 2);
    EXPECT_EQ(evs.back()["id"], 151);
}

// A "next" at the top of the signed range has no id after it: the ids start
// again from 1 in list order instead of overflowing.
TEST(UndoHistory, NextAtTheTopOfTheRangeRenumbersTheIds) {
    // The three values cover the signed limit itself, an unsigned number above it and a float far
    // outside any integer range.
    for (const JsonValue& next : {JsonValue(std::numeric_limits<std::int64_t>::max()),
                                  JsonValue(std::numeric_limits<std::uint64_t>::max()), JsonValue(1e300)}) {
        SCOPED_TRACE(json_compact(next));
        Rig rig;
        record(rig, "a");
        record(rig, "b");
        // Continuing from the highest existing id would soon overflow as well, so existing ids
        // must be renumbered too.
        rig.history()["events"][1]["id"] = std::numeric_limits<std::int64_t>::max() - 1;
        rig.history()["events"].push_back("no es un punto");
        rig.history()["next"] = next;
        record(rig, "c");
        record(rig, "d");
        const JsonValue& evs = rig.history()["events"];
        ASSERT_EQ(evs.size(), 5u);
        std::vector<JsonValue> ids;
        for (const auto& ev : evs) ids.push_back(ev.is_object() ? ev["id"] : JsonValue());
        // a and b become 1 and 2, the entry that is not an object keeps its place without an id,
        // and c and d follow with 3 and 4.
        EXPECT_EQ(json_compact(ids), "[1,2,null,3,4]");
        EXPECT_EQ(rig.history()["next"], 5);
        EXPECT_EQ(evs[3]["title"], "c");
    }
}

TEST(UndoHistory, ViewListsNewestFirstAndCurrentOnlyWhileActive) {
    Rig rig;
    for (int i = 0; i < 3; ++i) record(rig, "p" + std::to_string(i + 1));
    rig.history()["events"][2]["reverted"] = 5.0;
    rig.history()["events"].push_back(42);  // not an object: counts as not undone, gives null
    JsonValue view = history_get(*rig.backend, JsonValue());
    EXPECT_EQ(keys_of(view), (std::vector<std::string>{"events", "initial", "current"}));
    // Zero stands for the initial state, whatever points exist, as long as active is false.
    EXPECT_EQ(view["current"], 0);  // active is false
    EXPECT_EQ(view["events"].size(), 4u);
    EXPECT_TRUE(view["events"][0]["id"].is_null());
    // The view leaves out the stored state and gives reverted for a point that has no mark too, as
    // null.
    EXPECT_EQ(keys_of(view["events"][1]), (std::vector<std::string>{"id", "time", "title", "detail", "reverted"}));
    EXPECT_EQ(view["events"][1]["reverted"], 5.0);
    EXPECT_TRUE(view["events"][2]["reverted"].is_null());

    rig.state()["active"] = true;
    // The newest entry without a mark is the number 42, which has no id, so current is null.
    EXPECT_TRUE(history_get(*rig.backend, JsonValue())["current"].is_null());
    rig.history()["events"].erase(3);
    // With that entry gone, point 3 is skipped because of its mark and point 2 is current.
    EXPECT_EQ(history_get(*rig.backend, JsonValue())["current"], 2);
}

namespace {

// Five points made through the apply road, intensities 51..55.
void five_points(Rig& rig) {
    for (int i = 1; i <= 5; ++i) {
        rig.clock += 1;
        apply_post(*rig.backend, obj({{"intensity", 50 + i}}));
    }
    ASSERT_EQ(rig.history()["events"].size(), 5u);
}

} // namespace

TEST(HistoryRevert, BackToAPointAndForwardAgain) {
    Rig rig;
    five_points(rig);
    // The preset and the microphone settings are added after the points were made, so the stored
    // states lack them. A revert has to carry over the present values instead of losing them.
    rig.state()["user_presets"] = obj({{"u_9", obj({{"name", "Nuevo"}, {"t", 9}})}});
    rig.state()["voz"] = obj({{"on", true}});
    rig.clock = 1800000000.0;

    JsonValue reply = history_revert_post(*rig.backend, obj({{"point", 3}}));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["msg"], "Listo: volviste a «Intensidad: 53 %».");
    EXPECT_EQ(reply["history"]["current"], 3);
    EXPECT_EQ(rig.state()["intensity"], 53);
    EXPECT_EQ(rig.state()["active"], true);
    EXPECT_TRUE(rig.state()["user_presets"].contains("u_9"));  // current presets survive
    EXPECT_EQ(rig.state()["voz"]["on"], true);
    // Points 4 and 5 come after the target and get the time of the revert; point 3 itself stays
    // unmarked.
    EXPECT_EQ(rig.history()["events"][3]["reverted"], 1800000000.0);
    EXPECT_EQ(rig.history()["events"][4]["reverted"], 1800000000.0);
    EXPECT_FALSE(rig.history()["events"][2].contains("reverted"));
    // Five applies made the points and the revert adds one more.
    EXPECT_EQ(rig.chain->apply_calls, 6);

    rig.clock += 5;
    reply = history_revert_post(*rig.backend, obj({{"point", 5}}));
    EXPECT_EQ(rig.state()["intensity"], 55);
    EXPECT_EQ(reply["history"]["current"], 3);  // nothing above 5 to mark, no mark cleared
    EXPECT_EQ(rig.history()["events"][4]["reverted"], 1800000000.0);

    reply = history_revert_post(*rig.backend, obj({{"point", 99}}));
    // A refused revert has the view's members at the top level of the reply, while a successful
    // one puts the view under history.
    EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"events", "initial", "current", "ok", "msg"}));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["msg"], "Ese punto ya no existe.");
}

TEST(HistoryRevert, PointZeroRemovesTheIntegration) {
    // A missing point, one that is not a number and a body that is not an object are all read as
    // point 0.
    for (const JsonValue& body : {obj({}), obj({{"point", "abc"}}), JsonValue("no objeto")}) {
        Rig rig;
        five_points(rig);
        rig.state()["voz"] = obj({{"on", true}, {"dev", "x"}});
        // These paths make Equalizer APO count as installed, which the removal depends on.
        rig.platform->paths = obj({{"install", "C:/EqAPO"}, {"config", "C:/EqAPO/config"}});
        JsonValue reply = history_revert_post(*rig.backend, body);
        EXPECT_EQ(reply["ok"], true);
        EXPECT_EQ(reply["msg"], "Listo: tu audio quedó como estaba antes de QV Audio (estado inicial).");
        EXPECT_EQ(rig.chain->remove_calls, 1);
        // The files to remove include the program's own qvaudio.txt and the backup folder in the
        // data directory.
        ASSERT_EQ(rig.chain->removed.size(), 4u);
        EXPECT_EQ(rig.chain->removed[2].filename(), "qvaudio.txt");
        EXPECT_EQ(rig.chain->removed[3], rig.dir.path() / "respaldo_equalizerapo");
        EXPECT_EQ(rig.state()["active"], false);
        EXPECT_EQ(rig.state()["voz"]["on"], false);
        // Going back to the initial state undoes the first point as well, so all five carry a mark
        // and current is 0.
        for (const auto& ev : rig.history()["events"]) EXPECT_TRUE(ev.contains("reverted"));
        EXPECT_EQ(reply["history"]["current"], 0);
    }
    // Without Equalizer APO the integration is left alone and the revert still succeeds.
    Rig rig;
    five_points(rig);
    EXPECT_EQ(history_revert_post(*rig.backend, obj({{"point", 0}}))["ok"], true);
    EXPECT_EQ(rig.chain->remove_calls, 0);
}

TEST(HistoryRevert, FailedApplyLeavesSettingsAndMarksAsTheyWere) {
    Rig rig;
    five_points(rig);
    // Both documents are kept as text before the attempt, so any value, key order or mark left
    // changed by the failed revert shows up. The chain's own message must reach the reply
    // unchanged.
    const std::string state_before = json_compact(rig.state());
    const std::string history_before = json_compact(rig.history());
    rig.chain->fail_with = "Equalizer APO está ocupado; intenta de nuevo.";
    JsonValue reply = history_revert_post(*rig.backend, obj({{"point", 2}}));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["msg"], "Equalizer APO está ocupado; intenta de nuevo.");
    EXPECT_EQ(json_compact(rig.state()), state_before);
    EXPECT_EQ(json_compact(rig.history()), history_before);

}

// A point that fell out of the list: the later points keep the marks the
// revert has just set (in memory; the next save of the history writes them).
TEST(HistoryRevert, PointThatNoLongerExistsKeepsTheMarks) {
    Rig rig;
    five_points(rig);
    rig.history()["events"].erase(0);
    // After the erase, index 3 holds point 5. Its earlier mark of 5.0 must not be replaced by the
    // time of this revert.
    rig.history()["events"][3]["reverted"] = 5.0;  // point 5, marked earlier
    // The file is read before the call so that the last check can show that the refused revert did
    // not write it.
    const std::string on_disk = value_test::read_all(rig.dir.path() / "historial.json");
    rig.clock = 1800000000.5;
    JsonValue reply = history_revert_post(*rig.backend, obj({{"point", 1}}));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["msg"], "Ese punto ya no existe.");
    std::vector<std::string> marks;
    for (const auto& ev : rig.history()["events"]) marks.push_back(json_compact(ev["reverted"]));
    // Points 2, 3 and 4 get the new time although the target, point 1, is not found.
    EXPECT_EQ(marks, (std::vector<std::string>{"1800000000.5", "1800000000.5", "1800000000.5", "5.0"}));
    EXPECT_EQ(json_compact(reply["events"][0]["reverted"]), "5.0");  // the reply's view shows them, newest first
    EXPECT_EQ(json_compact(reply["events"][1]["reverted"]), "1800000000.5");
    EXPECT_EQ(value_test::read_all(rig.dir.path() / "historial.json"), on_disk);
}
