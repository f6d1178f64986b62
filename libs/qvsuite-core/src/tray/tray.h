// The notification-area icon of a suite program: its configuration and
// callbacks, the popup menu as a list of items, the tooltip and balloon
// cuts, the one pending balloon, and the process-wide tray state. The
// window itself lives in tray_win.cpp; other threads reach it only by
// posting messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvsuite {

struct TrayConfig {
    std::string name;   // "QV Audio"
    std::string title;  // "QV Audio v2.0.83": the tooltip and the menu's first line
    std::filesystem::path icon_path;
    std::function<void()> on_show;
    std::function<void()> on_hide;
    std::function<bool()> window_open;
    // Whether start with Windows is on; nothing while that is not known (the
    // task query failed or has not answered yet).
    std::function<std::optional<bool>()> autostart_enabled;
    // Switches start with Windows and answers the message for the balloon.
    std::function<std::string(bool on)> set_autostart;
    // The menu item chosen while the state is not known: nothing is switched
    // (the user's intent cannot be told from an unchecked item that may be
    // wrong); this asks again and answers the balloon's reason.
    std::function<std::string()> autostart_unknown;
    std::function<void()> on_quit;
};

// Menu command ids.
inline constexpr unsigned kTrayMenuTitle = 1;
inline constexpr unsigned kTrayMenuShow = 2;
inline constexpr unsigned kTrayMenuHide = 3;
inline constexpr unsigned kTrayMenuAutostart = 5;
inline constexpr unsigned kTrayMenuQuit = 9;

// Window messages of the tray window.
inline constexpr unsigned kTrayIconMessage = 0x8000 + 1;
inline constexpr unsigned kTrayBalloonMessage = 0x8000 + 2;

// Buffer sizes of the notification structure, in UTF-16 units with the
// terminating 0.
inline constexpr std::size_t kTrayTipUnits = 128;
inline constexpr std::size_t kBalloonTitleUnits = 64;
inline constexpr std::size_t kBalloonBodyUnits = 256;

struct TrayMenuItem {
    unsigned id = 0;  // 0 for a separator
    std::string text;
    bool separator = false;
    bool grayed = false;
    bool checked = false;
};

// The menu for the current flags: title, separator, show or hide, start
// with Windows, separator, quit.
std::vector<TrayMenuItem> tray_menu_items(const TrayConfig& config, bool window_visible, bool autostart_on);

// Writes the text as UTF-16, at most n - 1 units (the cut may split a
// surrogate pair), then a 0; returns the units written before the 0.
std::size_t copy_to_wide_buffer(char16_t* dest, std::size_t n, std::string_view text);

// The window class: the name without blanks, then "Tray".
std::string tray_class_name(std::string_view name);

// Starts fn on a thread of its own; false when no thread could be started.
using TrayThreadStarter = std::function<bool(std::function<void()>)>;
bool start_detached(std::function<void()> fn);

// What a menu command does; every action runs on its own thread, never on
// the tray thread. Id 0 (menu dismissed) and unknown ids do nothing.
void run_tray_command(unsigned id, const TrayConfig& config, const TrayThreadStarter& start = start_detached);

// Flips start with Windows and shows the outcome in a balloon; while the
// state is not known it switches nothing and says why.
void toggle_autostart(const TrayConfig& config);

// ---- process-wide tray state

struct TrayBalloon {
    std::string title;
    std::string body;
};

// Replaces the pending balloon and asks the tray window to show it; while
// the window does not exist yet the balloon waits.
void show_balloon(std::string title, std::string body);
std::optional<TrayBalloon> take_pending_balloon();

bool tray_started();
void mark_tray_started();

// Whether the UI window is believed visible: written by the window watcher
// and by the show and hide commands; decides the menu's show/hide item.
bool tray_window_visible();
void set_tray_window_visible(bool visible);

// The tray window, 0 until the tray thread made it (and again after it
// was destroyed).
std::uintptr_t tray_window_handle();
void set_tray_window_handle(std::uintptr_t handle);

// Keeps the first configuration for the life of the process and starts the
// tray thread with it. True when this call started the thread; a second
// call changes nothing.
bool start_tray_thread(TrayConfig config);
// The kept configuration, or null before start_tray_thread.
const TrayConfig* tray_config();

// Asks the tray window to remove its icon and close (quit sequence).
void close_tray_window();

// ---- platform side (tray_win.cpp, tray_posix.cpp)

// Whether this system has a notification area for the tray.
bool tray_supported();
// Starts the tray thread over the kept configuration.
bool spawn_tray_thread();
void post_tray_message(std::uintptr_t window, unsigned message);
// The icon the tray window shows: loaded once when the window is made and
// destroyed with it; 0 before and after.
std::uintptr_t tray_icon_handle();

}  // namespace qvsuite
