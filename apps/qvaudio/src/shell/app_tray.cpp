#include "app_tray.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "backend.h"

namespace qva {

namespace {

std::atomic<bool> g_autostart{false};

// Refreshes run on threads of their own and may overtake each other: only
// the answer of the query asked last may set the flag.
std::mutex g_refresh_mu;
std::uint64_t g_refresh_asked = 0;
std::uint64_t g_refresh_answered = 0;

}  // namespace

bool autostart_flag() { return g_autostart.load(); }

void refresh_autostart_flag(const AutostartOps& ops) {
    std::uint64_t ticket;
    {
        std::lock_guard lock(g_refresh_mu);
        ticket = ++g_refresh_asked;
    }
    const JsonValue q = ops.query ? ops.query() : JsonValue();
    bool enabled = false;
    if (q.is_object())
        if (auto it = q.find("enabled"); it != q.end() && it->is_boolean()) enabled = it->get<bool>();
    std::lock_guard lock(g_refresh_mu);
    if (ticket < g_refresh_answered) return;
    g_refresh_answered = ticket;
    g_autostart.store(enabled);
}

void refresh_autostart_flag_async(const AutostartOps& ops, const qvsuite::TrayThreadStarter& start_thread) {
    start_thread([ops] { refresh_autostart_flag(ops); });
}

std::string set_autostart(bool on, const AutostartOps& ops) {
    const JsonValue result = on ? (ops.enable ? ops.enable() : JsonValue()) : (ops.disable ? ops.disable() : JsonValue());
    refresh_autostart_flag(ops);
    if (result.is_object())
        if (auto it = result.find("msg"); it != result.end() && it->is_string()) return it->get<std::string>();
    return std::string();
}

qvsuite::TrayConfig app_tray_config(const std::filesystem::path& root, const TrayHooks& hooks,
                                    const AutostartOps& ops) {
    qvsuite::TrayConfig c;
    c.name = hooks.name;
    c.title = hooks.name + " v" + hooks.version;
    c.icon_path = root / "ui" / "img" / "qvaudio_rojo.ico";
    c.on_show = hooks.show_ui;
    c.on_hide = hooks.hide_ui;
    c.window_open = hooks.window_open;
    c.autostart_enabled = [] { return autostart_flag(); };
    c.set_autostart = [ops](bool on) { return set_autostart(on, ops); };
    c.on_quit = hooks.quit;
    return c;
}

void start_tray(Backend& backend, const std::filesystem::path& root, bool startup, const TrayHooks& hooks,
                const TrayStartEnv& env) {
    const AutostartOps ops = env.autostart;
    refresh_autostart_flag_async(ops, env.start_thread);
    backend.set_autostart_listener(std::make_shared<const std::function<void()>>(
        [ops, start = env.start_thread] { refresh_autostart_flag_async(ops, start); }));
    qvsuite::mark_tray_started();
    if (qvsuite::start_tray_thread(app_tray_config(root, hooks, ops)) && hooks.start_window_watcher)
        hooks.start_window_watcher(hooks.name, hooks.window_open);
    if (env.sleep) env.sleep(std::chrono::milliseconds(300));
    else std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (!startup) qvsuite::show_balloon(kTrayBalloonTitle, kTrayBalloonBody);
}

}  // namespace qva
