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
    EXPECT_TRUE(autostart_flag());
    EXPECT_EQ(set_autostart(false, task.ops()), "");
    EXPECT_FALSE(autostart_flag());
    EXPECT_EQ(task.calls, (std::vector<std::string>{"enable", "query", "disable", "query"}));
    task.exists = true;
    task.enabled_reply = 1;  // not a boolean: off
    refresh_autostart_flag(task.ops());
    EXPECT_FALSE(autostart_flag());
    task.enabled_reply = true;
    refresh_autostart_flag(task.ops());
    EXPECT_TRUE(autostart_flag());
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
    EXPECT_TRUE(autostart_flag());
    {
        std::lock_guard lock(mu);
        release_first = true;
    }
    cv.notify_all();
    older.join();
    EXPECT_TRUE(autostart_flag());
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
    EXPECT_TRUE(c.autostart_enabled());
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
    EXPECT_TRUE(autostart_flag());  // from the task query on its own thread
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
    EXPECT_FALSE(autostart_flag());

    // A second start keeps the first configuration and starts no second watcher.
    start_tray(*rig.backend, rig.dir.path(), /*startup=*/false, hooks, env);
    auto balloon = qvsuite::take_pending_balloon();
    ASSERT_TRUE(balloon);
    EXPECT_EQ(balloon->title, "QV Audio está en la bandeja");
    EXPECT_EQ(balloon->body,
              "Tu audio sigue aplicado aunque cierres la ventana. Doble clic en el ícono para abrirla.");
    EXPECT_LE(watchers, 1);
}
