/*
 * Holds the tray's shared state and decides what its menu shows and does. start_tray_thread stores
 * the configuration, and the tray thread reads it back through tray_config. To show a balloon,
 * show_balloon fills a single slot and posts a message to the stored window handle; the window
 * then empties the slot with take_pending_balloon. Menu commands go through run_tray_command to
 * threads of their own, so callbacks may overlap and must allow for it.
 */
#include "tray.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "sys.h"
#include "thread_start.h"

namespace qvsuite {

namespace {

std::mutex g_balloon_mu;
std::optional<TrayBalloon> g_balloon;

std::mutex g_config_mu;
const TrayConfig* g_config = nullptr;  // kept for the life of the process

std::atomic<bool> g_started{false};
std::atomic<bool> g_window_visible{false};
std::atomic<std::uintptr_t> g_window{0};

constexpr unsigned kWindowClose = 0x0010;

}  // namespace

std::vector<TrayMenuItem> tray_menu_items(const TrayConfig& config, bool window_visible, bool autostart_on) {
    std::vector<TrayMenuItem> items;
    items.push_back({kTrayMenuTitle, config.title, false, true, false});
    items.push_back({0, "", true, false, false});
    if (window_visible) items.push_back({kTrayMenuHide, "Ocultar la ventana", false, false, false});
    else items.push_back({kTrayMenuShow, "Mostrar " + config.name, false, false, false});
    items.push_back({kTrayMenuAutostart, "Abrir al iniciar Windows", false, false, autostart_on});
    items.push_back({0, "", true, false, false});
    items.push_back({kTrayMenuQuit, "Salir de " + config.name, false, false, false});
    return items;
}

// With n of 4, "abcdef" becomes a, b, c and 0, and 3 is returned. With n of 0 nothing is written,
// not even the 0.
std::size_t copy_to_wide_buffer(char16_t* dest, std::size_t n, std::string_view text) {
    if (n == 0) return 0;
    const std::u16string units = utf8_to_utf16(text);
    const std::size_t count = std::min(units.size(), n - 1);
    std::copy(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(count), dest);
    dest[count] = 0;
    return count;
}

std::string tray_class_name(std::string_view name) {
    std::string out;
    for (char c : name)
        if (c != ' ') out += c;
    return out + "Tray";
}

bool start_detached(std::function<void()> fn) {
    return start_detached_thread(std::move(fn));
}

void run_tray_command(unsigned id, const TrayConfig& config, const TrayThreadStarter& start) {
    auto spawn = [&](std::function<void()> fn) {
        if (fn) start(std::move(fn));
    };
    switch (id) {
        case kTrayMenuShow:
            // The flag changes before the callback runs, so a menu opened meanwhile already offers
            // to hide.
            set_tray_window_visible(true);
            spawn(config.on_show);
            break;
        case kTrayMenuHide:
            set_tray_window_visible(false);
            spawn(config.on_hide);
            break;
        case kTrayMenuAutostart:
            // The copy of config keeps the callbacks alive on the new thread, whatever becomes of
            // the caller's reference.
            spawn([config] { toggle_autostart(config); });
            break;
        case kTrayMenuQuit:
            spawn(config.on_quit);
            break;
        default:
            break;
    }
}

void toggle_autostart(const TrayConfig& config) {
    // Asked afresh, since the tick in the menu may be out of date; a missing callback counts as
    // not known. An answer of true leads to set_autostart(false).
    const std::optional<bool> enabled = config.autostart_enabled ? config.autostart_enabled() : std::nullopt;
    std::string text;
    if (!enabled) text = config.autostart_unknown ? config.autostart_unknown() : std::string();
    else if (config.set_autostart) text = config.set_autostart(!*enabled);
    show_balloon(config.name, text);
}

void show_balloon(std::string title, std::string body) {
    {
        std::lock_guard lock(g_balloon_mu);
        g_balloon = TrayBalloon{std::move(title), std::move(body)};
    }
    // Posted after the slot is filled and unlocked, so the window can take the balloon at once. If
    // a second call replaces a balloon not yet taken, the spare message finds the slot empty and
    // does nothing.
    if (std::uintptr_t w = g_window.load()) post_tray_message(w, kTrayBalloonMessage);
}

std::optional<TrayBalloon> take_pending_balloon() {
    std::lock_guard lock(g_balloon_mu);
    std::optional<TrayBalloon> out = std::move(g_balloon);
    // A moved-from optional still holds a value; without the reset the next message would show a
    // leftover balloon.
    g_balloon.reset();
    return out;
}

bool tray_started() { return g_started.load(); }
void mark_tray_started() { g_started.store(true); }

bool tray_window_visible() { return g_window_visible.load(); }
void set_tray_window_visible(bool visible) { g_window_visible.store(visible); }

std::uintptr_t tray_window_handle() { return g_window.load(); }
void set_tray_window_handle(std::uintptr_t handle) { g_window.store(handle); }

bool start_tray_thread(TrayConfig config) {
    {
        std::lock_guard lock(g_config_mu);
        if (g_config) return false;
        // Set before the thread starts, since the tray thread ends at once when tray_config gives
        // null.
        g_config = new TrayConfig(std::move(config));
    }
    return spawn_tray_thread();
}

const TrayConfig* tray_config() {
    std::lock_guard lock(g_config_mu);
    return g_config;
}

void close_tray_window() {
    if (std::uintptr_t w = g_window.load()) post_tray_message(w, kWindowClose);
}

}  // namespace qvsuite
