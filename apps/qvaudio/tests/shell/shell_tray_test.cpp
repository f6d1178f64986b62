#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app_tray.h"
#include "backend_fakes.h"

using namespace qva;
using namespace qva::test;

namespace {

struct FakeTask {
    bool exists = false;
    JsonValue enabled_reply = JsonValue();  // null: report `exists`
    std::vector<std::string> calls;
    AutostartOps ops() {
        AutostartOps o;
        o.enable = [this] {
            calls.push_back("enable");
            exists = true;
            return obj({{"ok", true}, {"msg", "QV Audio se abrirá al iniciar Windows."}});
        };
        o.disable = [this] {
            calls.push_back("disable");
            exists = false;
            return obj({{"ok", false}, {"msg", 5}});  // a message that is not text
        };
        o.query = [this] {
            calls.push_back("query");
            return obj({{"supported", true}, {"enabled", enabled_reply.is_null() ? JsonValue(exists) : enabled_reply}});
        };
        return o;
    }
};

}  // namespace

TEST(AppTray, StartWithWindowsSwitchKeepsTheCachedFlag) {
    FakeTask task;
    EXPECT_EQ(set_autostart(true, task.ops()), "QV Audio se abrirá al iniciar Windows.");
    EXPECT_EQ(autostart_flag(), true);
    EXPECT_EQ(set_autostart(false, task.ops()), "");
    EXPECT_EQ(autostart_flag(), false);
    EXPECT_EQ(task.calls, (std::vector<std::string>{"enable", "query", "disable", "query"}));
    task.exists = true;
    task.enabled_reply = 1;  // not a boolean: no answer, the flag stays
    refresh_autostart_flag(task.ops());
    EXPECT_EQ(autostart_flag(), false);
    task.enabled_reply = true;
    refresh_autostart_flag(task.ops());
    EXPECT_EQ(autostart_flag(), true);
}

// A task query that did not start or hung answers "enabled": false with
// "ok": false: that is no answer, and the flag keeps what was known. After a
// switch whose query fails, the switch's own success tells the state; a
// failed switch tells nothing.
TEST(AppTray, AFailedQueryIsNoAnswer) {
    const JsonValue failed = autostart_query_failure("schtasks.exe no respondi\xC3\xB3 en 20 s y se detuvo.");
    AutostartOps on;
    on.query = [] { return obj({{"supported", true}, {"enabled", true}, {"msg", ""}}); };
    refresh_autostart_flag(on);
    ASSERT_EQ(autostart_flag(), true);

    AutostartOps hung;
    hung.query = [&] { return failed; };
    refresh_autostart_flag(hung);
    EXPECT_EQ(autostart_flag(), true);

    struct Case {
        bool on;
        bool step_ok;
        std::optional<bool> before, after;
    } cases[] = {
        {false, true, true, false},   // the task was deleted: off
        {true, true, false, true},    // the task was made: on
        {false, false, true, true},   // a failed switch leaves what was known
        {true, false, false, false},
    };
    for (const auto& c : cases) {
        AutostartOps known;
        known.query = [v = *c.before] { return obj({{"supported", true}, {"enabled", v}, {"msg", ""}}); };
        refresh_autostart_flag(known);
        ASSERT_EQ(autostart_flag(), c.before);
        AutostartOps ops = hung;
        auto step = [ok = c.step_ok] { return obj({{"ok", ok}, {"msg", ok ? "hecho" : "fallo"}}); };
        ops.enable = step;
        ops.disable = step;
        EXPECT_EQ(set_autostart(c.on, ops), c.step_ok ? "hecho" : "fallo");
        EXPECT_EQ(autostart_flag(), c.after) << "on " << c.on << " ok " << c.step_ok;
    }

    // The tray's item chosen while the state is unknown asks again and says
    // why nothing was switched, with the query's reason while it still fails.
    EXPECT_EQ(autostart_unknown(hung), std::string(kAutostartUnknownText) + " (schtasks.exe no respondi\xC3\xB3 en 20 s y se detuvo.)");
    EXPECT_EQ(autostart_unknown(on), kAutostartUnknownText);
    EXPECT_EQ(autostart_flag(), true);
    qvsuite::TrayConfig c = app_tray_config("/opt/qv", TrayHooks{}, hung);
    EXPECT_EQ(c.autostart_unknown(), std::string(kAutostartUnknownText) + " (schtasks.exe no respondi\xC3\xB3 en 20 s y se detuvo.)");
}

// Refreshes run on threads of their own: an older query that answers last
// does not overwrite the answer of a newer one.
TEST(AppTray, AnOlderSlowerRefreshDoesNotOverwriteANewerOne) {
    std::mutex mu;
    std::condition_variable cv;
    bool first_asked = false, release_first = false;
    AutostartOps slow_off;
    slow_off.query = [&] {
        std::unique_lock lock(mu);
        first_asked = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release_first; });
        return obj({{"supported", true}, {"enabled", false}});
    };
    AutostartOps quick_on;
    quick_on.query = [] { return obj({{"supported", true}, {"enabled", true}}); };
    std::thread older([&] { refresh_autostart_flag(slow_off); });
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return first_asked; }));
    }
    refresh_autostart_flag(quick_on);
    EXPECT_EQ(autostart_flag(), true);
    {
        std::lock_guard lock(mu);
        release_first = true;
    }
    cv.notify_all();
    older.join();
    EXPECT_EQ(autostart_flag(), true);
}

TEST(AppTray, ConfigCarriesTheProgramsTextsAndCallbacks) {
    FakeTask task;
    int shown = 0, quits = 0;
    TrayHooks hooks;
    hooks.name = "QV Audio";
    hooks.version = "2.0.83";
    hooks.show_ui = [&] { ++shown; };
    hooks.quit = [&] { ++quits; };
    auto c = app_tray_config("/opt/qv", hooks, task.ops());
    EXPECT_EQ(c.name, "QV Audio");
    EXPECT_EQ(c.title, "QV Audio v2.0.83");
    EXPECT_EQ(c.icon_path, std::filesystem::path("/opt/qv") / "ui" / "img" / "qvaudio_rojo.ico");
    c.on_show();
    c.on_quit();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(c.set_autostart(true), "QV Audio se abrirá al iniciar Windows.");
    EXPECT_EQ(c.autostart_enabled(), true);
}

TEST(AppTray, StartRefreshesTheFlagSetsTheListenerAndShowsTheBalloonUnlessStartedWithWindows) {
    Rig rig;
    FakeTask task;
    task.exists = true;
    std::vector<std::chrono::milliseconds> sleeps;
    int threads = 0, watchers = 0;
    TrayStartEnv env;
    env.autostart = task.ops();
    env.start_thread = [&](std::function<void()> fn) {
        ++threads;
        fn();
        return true;
    };
    env.sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };
    TrayHooks hooks;
    hooks.name = "QV Audio";
    hooks.version = "2.0.83";
    hooks.start_window_watcher = [&](const std::string& name, std::function<bool()>) {
        EXPECT_EQ(name, "QV Audio");
        ++watchers;
    };
    (void)qvsuite::take_pending_balloon();

    start_tray(*rig.backend, rig.dir.path(), /*startup=*/true, hooks, env);
    EXPECT_TRUE(qvsuite::tray_started());
    EXPECT_EQ(autostart_flag(), true);  // from the task query on its own thread
    EXPECT_EQ(threads, 1);
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(300)}));
    EXPECT_FALSE(qvsuite::take_pending_balloon());  // --startup: no balloon
    ASSERT_NE(qvsuite::tray_config(), nullptr);
    EXPECT_EQ(qvsuite::tray_config()->title, "QV Audio v2.0.83");

    // The listener: a change from the page refreshes the flag on a thread
    // of its own.
    task.exists = false;
    task.calls.clear();
    rig.backend->notify_autostart_listener();
    EXPECT_EQ(threads, 2);
    EXPECT_EQ(task.calls, std::vector<std::string>{"query"});
    EXPECT_EQ(autostart_flag(), false);

    // A second start keeps the first configuration and starts no second watcher.
    start_tray(*rig.backend, rig.dir.path(), /*startup=*/false, hooks, env);
    auto balloon = qvsuite::take_pending_balloon();
    ASSERT_TRUE(balloon);
    EXPECT_EQ(balloon->title, "QV Audio está en la bandeja");
    EXPECT_EQ(balloon->body,
              "Tu audio sigue aplicado aunque cierres la ventana. Doble clic en el ícono para abrirla.");
    EXPECT_LE(watchers, 1);
}
