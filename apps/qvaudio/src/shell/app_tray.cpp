#include "app_tray.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "backend.h"

namespace qva {

namespace {

// -1 while nothing is known (at start, and while every query failed), else
// 0 or 1.
std::atomic<int> g_autostart{-1};

// Refreshes run on threads of their own and may overtake each other: only
// the answer of the query asked last among those that answered is kept.
std::mutex g_refresh_mu;
std::uint64_t g_refresh_asked = 0;
std::uint64_t g_refresh_answered = 0;

// What a query answered: whether the task exists, or nothing when the query
// failed (it did not start, hung, or gave no boolean).
std::optional<bool> answered_state(const JsonValue& q) {
    if (!q.is_object() || autostart_answer_failed(q)) return std::nullopt;
    if (auto it = q.find("enabled"); it != q.end() && it->is_boolean()) return it->get<bool>();
    return std::nullopt;
}

std::string text_of(const JsonValue& v, const char* key) {
    if (v.is_object())
        if (auto it = v.find(key); it != v.end() && it->is_string()) return it->get<std::string>();
    return std::string();
}

// Asks the task query and keeps its answer; when it gives none, `learned`
// (what a successful switch just did) is kept instead, else the flag stays
// as it was. Gives the query's answer.
JsonValue refresh_flag(const AutostartOps& ops, std::optional<bool> learned) {
    std::uint64_t ticket;
    {
        std::lock_guard lock(g_refresh_mu);
        ticket = ++g_refresh_asked;
    }
    const JsonValue q = ops.query ? ops.query() : JsonValue();
    std::optional<bool> state = answered_state(q);
    if (!state) state = learned;
    if (!state) return q;
    std::lock_guard lock(g_refresh_mu);
    if (ticket < g_refresh_answered) return q;
    g_refresh_answered = ticket;
    g_autostart.store(*state ? 1 : 0);
    return q;
}

}  // namespace

std::optional<bool> autostart_flag() {
    const int v = g_autostart.load();
    if (v < 0) return std::nullopt;
    return v == 1;
}

void refresh_autostart_flag(const AutostartOps& ops) { (void)refresh_flag(ops, std::nullopt); }

void refresh_autostart_flag_async(const AutostartOps& ops, const qvsuite::TrayThreadStarter& start_thread) {
    start_thread([ops] { refresh_autostart_flag(ops); });
}

std::string set_autostart(bool on, const AutostartOps& ops) {
    const JsonValue result = on ? (ops.enable ? ops.enable() : JsonValue()) : (ops.disable ? ops.disable() : JsonValue());
    const bool ok = result.is_object() && result.contains("ok") && result["ok"] == true;
    (void)refresh_flag(ops, ok ? std::optional<bool>(on) : std::nullopt);
    return text_of(result, "msg");
}

std::string autostart_unknown(const AutostartOps& ops) {
    const JsonValue q = refresh_flag(ops, std::nullopt);
    std::string text(kAutostartUnknownText);
    if (!answered_state(q)) {
        const std::string reason = strip_white_space(text_of(q, "msg"));
        if (!reason.empty()) text += " (" + reason + ")";
    }
    return text;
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
    c.autostart_unknown = [ops] { return autostart_unknown(ops); };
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
