// The update state of a data folder: its file, the status object, the party
// block and the actions that need no network.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "backend_fakes.h"
#include "json_text.h"
#include "party_activity.h"
#include "sys.h"
#include "update_actions.h"
#include "update_state.h"
#include "test_files.h"
#include "value_test_util.h"

namespace qva {
namespace {

using test::Rig;

using qvtest::read_all;
using qvtest::write_all;

// Exercises the update state through a folder of its own for each rig, entering it from two sides.
// Files written under "actualizacion" before the first status call play the part of an earlier
// run, and fields set under the state's mutex play the part of a finished check. The results are
// then read from the status object, from the reply to an action or from the saved file. Where a
// check thread may run, the test waits for it to let go of the state before reading the phase.
JsonValue newer_latest(bool signed_flag) {
    return JsonValue{{"version", "2.0.84"}, {"date", nullptr},  {"url", "http://127.0.0.1:1/p.zip"},
                     {"size", 10},          {"sha256", "00"},   {"page", "https://example.invalid/r"},
                     {"changes", JsonValue::array({JsonValue{{"version", "2.0.84"}, {"notes_html", "<b>x</b>"}},
                                                   JsonValue{{"version", "2.0.84"}, {"md", 5}}})},
                     {"signed", signed_flag}};
}

TEST(UpdateState, FreshFolderGivesDefaultStatus) {
    Rig rig;
    JsonValue s = update_status_get(*rig.backend);
    // Comparing the whole text pins key names, order and defaults together. The current version
    // 2.0.83 is also what makes the 2.0.84 of newer_latest count as newer.
    EXPECT_EQ(json_compact(s),
              "{\"current\":\"2.0.83\",\"phase\":\"idle\",\"pct\":0,\"msg\":\"\",\"auto\":true,\"last_check\":0,"
              "\"available\":false,\"latest\":null,\"dismissed\":null,\"can_install\":false,\"blocked\":null,"
              "\"result\":null,\"page\":\"https://www.morvane.com\"}");
}

TEST(UpdateState, ResultFileIsReportedOnceAndRemoved) {
    Rig rig;
    write_all(rig.dir.path() / "actualizacion" / "resultado.json", "{\"ok\":true,\"version\":\"2.0.84\"}");
    EXPECT_EQ(update_status_get(*rig.backend)["result"]["version"], "2.0.84");
    EXPECT_FALSE(std::filesystem::exists(rig.dir.path() / "actualizacion" / "resultado.json"));
    // The file is gone by now, so this second answer shows that the result is kept in memory after
    // the first read.
    EXPECT_EQ(update_status_get(*rig.backend)["result"]["ok"], true);
}

// Waits until no thread but the test and the registry holds the state (a
// check or an installation has ended and saved).
bool threads_done(const UpdateStatePtr& st) {
    for (int i = 0; i < 2000; ++i) {
        // The state comes in by reference, so the call adds no owner: registry and caller make 2,
        // and a working thread makes 3. A caller holding a second copy would wait the full 20
        // seconds and get false.
        if (st.use_count() <= 2) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Update documents of these tests come from a loopback port nobody serves.
class NoUpdateService {
public:
    // The variable belongs to the whole process, so the object has to outlive every check thread
    // started under it.
    NoUpdateService() { value_test::set_env("QV_UPDATE_URL", "http://127.0.0.1:1/version.json"); }
    ~NoUpdateService() { value_test::set_env("QV_UPDATE_URL", nullptr); }
};

// A check record edited by hand: a last check that would hold every start-up
// check back reads as never checked; stored markup of release notes is made
// again from their text.
TEST(UpdateState, StoredLastCheckOnlyCountsWhenItCouldBeReal) {
    NoUpdateService offline;
    struct Case {
        const char* name;
        JsonValue stored;
        JsonValue shown;
        bool check_starts;
    };
    // Read once, so that the stored and the expected number are the same double; the comparison
    // after the trip through the file is exact.
    const double now = unix_now();
    // Times ahead of the clock and texts show as 0 and let the check start. Of the real times, 60
    // seconds ago holds it back, while 172,800 seconds ago is kept as it is and no longer does.
    const Case cases[] = {
        {"far future", 1e300, 0, true},
        {"an hour ahead", now + 3600, 0, true},
        {"a text", "1e300", 0, true},
        {"a minute ago", now - 60, now - 60, false},
        {"two days ago", now - 2 * 86'400, now - 2 * 86'400, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        JsonValue file{{"last_check", c.stored}, {"latest", nullptr}, {"dismissed", nullptr}};
        write_all(rig.dir.path() / "actualizacion" / "estado.json", json_compact(file));
        EXPECT_EQ(update_status_get(*rig.backend)["last_check"], c.shown);
        // True is expected even where no check starts, so only the phase tells the cases apart:
        // the refused connection ends in "error", and without a check it stays "idle".
        ASSERT_TRUE(start_update_check_at_start(*rig.backend));
        auto st = update_state_for_root(*rig.backend);
        ASSERT_TRUE(threads_done(st));
        EXPECT_EQ(update_status_get(*rig.backend)["phase"], c.check_starts ? "error" : "idle");
    }
}

TEST(UpdateState, StoredNotesMarkupIsMadeAgainFromItsText) {
    Rig rig;
    JsonValue latest = newer_latest(true);
    // The first entry has text to build markup from; the second has markup alone and ends up
    // empty, because stored markup is not used as a fallback.
    latest["changes"] = JsonValue::array(
        {JsonValue{{"version", "2.0.84"}, {"md", "**Hola**"}, {"notes_html", "<img src=\"http://x.example/p\">"}},
         JsonValue{{"version", "2.0.84"}, {"notes_html", "<script>alert(1)</script>"}}});
    JsonValue file{{"last_check", 5}, {"latest", latest}, {"dismissed", nullptr}};
    write_all(rig.dir.path() / "actualizacion" / "estado.json", json_compact(file));
    JsonValue s = update_status_get(*rig.backend);
    EXPECT_EQ(s["latest"]["changes"][0]["notes_html"], "<p><b>Hola</b></p>");
    EXPECT_EQ(s["latest"]["changes"][1]["notes_html"], "");
}

TEST(UpdateState, StoredResultTextsAreCutWhenRead) {
    Rig rig;
    std::string huge = "a";
    while (huge.size() < 100'000) huge += "\u00e9";  // two bytes each: the cut falls inside one
    JsonValue result{{"ok", false}, {"msg", huge}, {"error", "corto"}, {"more", JsonValue::array({huge})}};
    write_all(rig.dir.path() / "actualizacion" / "resultado.json", json_compact(result));
    JsonValue s = update_status_get(*rig.backend)["result"];
    // The leading "a" puts each two-byte character at an odd offset, so an even limit falls inside
    // one and the cut steps back a byte. With a limit of 10, "a" and four characters make 9 bytes.
    // The ellipsis comes on top of the limit, and an odd limit would break this expectation.
    const std::string cut = "a" + huge.substr(1, kStoredTextLimit - 2) + "\u2026";
    EXPECT_EQ(s["msg"], cut);
    EXPECT_EQ(s["more"][0], cut);
    EXPECT_EQ(s["error"], "corto");
    EXPECT_EQ(s["ok"], false);
}

TEST(UpdateState, StatusFollowsLatestAndInstallFolder) {
    Rig rig;
    auto st = update_state_for_root(*rig.backend);
    {
        std::lock_guard lock(st->mu);
        st->phase = "available";
        st->latest = newer_latest(true);
        st->verified_in_run = true;
    }
    // Newer and verified, but no program in the install folder.
    JsonValue s = update_status_get(*rig.backend);
    EXPECT_EQ(s["available"], true);
    EXPECT_EQ(s["can_install"], false);
    EXPECT_EQ(s["page"], "https://example.invalid/r");
    // Markup set in memory is passed through unchanged, unlike markup loaded from the state file.
    // The second entry has no markup and a number as its text, and gives an empty string.
    EXPECT_EQ(s["latest"]["changes"][0]["notes_html"], "<b>x</b>");
    EXPECT_EQ(s["latest"]["changes"][1]["notes_html"], "");
    // Nothing else changes between the two status calls, so the missing program alone kept
    // can_install false.
    write_all(rig.dir.path() / "qvaudio.exe", "x");
    EXPECT_EQ(update_status_get(*rig.backend)["can_install"], true);
    // After installing that version it is no longer newer.
    {
        std::lock_guard lock(st->mu);
        st->latest["version"] = "2.0.83";
    }
    s = update_status_get(*rig.backend);
    // The test had set "available"; the status call works out the phase from the versions, where
    // an equal one is not newer, and hides the latest record.
    EXPECT_EQ(s["phase"], "uptodate");
    EXPECT_EQ(s["available"], false);
    EXPECT_EQ(s["latest"], nullptr);
}

TEST(UpdateState, PartyBlocksForFifteenSeconds) {
    Rig rig;
    write_all(rig.dir.path() / "qvaudio.exe", "x");
    auto st = update_state_for_root(*rig.backend);
    const auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    auto now = t0;
    // The clock reads the local variable by reference, so assigning to it moves time without
    // sleeping. The registry can keep the state beyond this test, which is why the real clock is
    // put back at the end.
    st->monotonic = [&now] { return now; };
    {
        std::lock_guard lock(st->mu);
        st->latest = newer_latest(true);
        st->verified_in_run = true;
    }
    party_activity().report(JsonValue{{"active", true}}, t0);
    // One millisecond before the end still blocks, and exactly 15 seconds no longer does.
    now = t0 + std::chrono::milliseconds(14'999);
    JsonValue r = handle_update_action(*rig.backend, JsonValue{{"action", "install"}});
    EXPECT_EQ(r["blocked"], "Sal del party antes de actualizar.");
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["msg"], "Sal del party antes de actualizar.");
    now = t0 + std::chrono::seconds(15);
    EXPECT_EQ(update_status_get(*rig.backend)["blocked"], nullptr);
    party_activity().report(JsonValue{{"active", true}}, t0);
    now = t0 + std::chrono::seconds(1);
    // A report of inactivity lifts the block at once, here 1 second into the 15.
    party_activity().report(JsonValue{{"active", false}}, now);
    EXPECT_EQ(update_status_get(*rig.backend)["blocked"], nullptr);
    st->monotonic = [] { return std::chrono::steady_clock::now(); };
}

TEST(UpdateState, DismissAndAutoActions) {
    Rig rig;
    auto st = update_state_for_root(*rig.backend);
    // With no latest version known there is nothing to dismiss, and the field stays null.
    EXPECT_EQ(handle_update_action(*rig.backend, JsonValue{{"action", "dismiss"}})["dismissed"], nullptr);
    {
        std::lock_guard lock(st->mu);
        st->latest = newer_latest(false);
    }
    EXPECT_EQ(handle_update_action(*rig.backend, JsonValue{{"action", "dismiss"}})["dismissed"], "2.0.84");
    auto saved = read_json_file(rig.dir.path() / "actualizacion" / "estado.json");
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["dismissed"], "2.0.84");

    JsonValue r = handle_update_action(*rig.backend, JsonValue{{"action", "auto"}, {"on", 0}});
    EXPECT_EQ(r["auto"], false);
    EXPECT_EQ(r["msg2"], "Buscar actualizaciones al abrir: desactivado");
    // The switch goes by truthiness: the number 0 turns it off, but the text "0" is not empty and
    // turns it on.
    r = handle_update_action(*rig.backend, JsonValue{{"action", "auto"}, {"on", "0"}});
    EXPECT_EQ(r["msg2"], "Buscar actualizaciones al abrir: activado");
    EXPECT_FALSE(handle_update_action(*rig.backend, JsonValue{{"action", "other"}}).contains("ok"));
    rig.backend->lock_state()->prefs_doc["update_check"] = 0;
    EXPECT_EQ(update_status_get(*rig.backend)["auto"], 0);
}

TEST(UpdateState, SpellingsOfOneFolderShareOneRecord) {
    Rig rig;
    auto a = update_state_for(rig.dir.path(), rig.dir.path());
    auto b = update_state_for(rig.dir.path().string() + "/", rig.dir.path());
    auto c = update_state_for(rig.dir.path() / "other", rig.dir.path());
    // Compares the pointers, so both spellings must lead to the same object and not just to equal
    // contents.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(UpdateState, VersionTextsSafeForFileNames) {
    for (std::string_view ok : {"2.0.84", "v2.0.84-beta_1+x"}) EXPECT_TRUE(version_text_safe(ok)) << ok;
    // Path separators, blanks, quotes, semicolons and the empty text are refused, since the
    // version becomes part of names such as that of the downloaded archive.
    for (std::string_view bad : {"", "2.0/84", "2.0\\84", "2 0", "2.0.84\"", "..\\x", "2.0.84;"})
        EXPECT_FALSE(version_text_safe(bad)) << bad;
}

}  // namespace
}  // namespace qva
