// The UI window: the program's page shown in a Chromium-family browser in
// app mode with a profile folder of the program's own, brought to the front
// when it is already open; and the watcher that notices when the user has
// closed it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery.h"

// ---- Process-wide texts, each behind its own lock

// The page address, "http://127.0.0.1:" + port + "/"; empty until set.
void set_ui_url(std::string url);
std::string ui_url();
// The display name; a window counts as the UI window only when its title
// begins with it. Empty until set.
void set_app_name(std::string name);
std::string app_name();

// ---- Browser start

// The profile folder: `program_folder`\data\ + the base name for Edge
// ("msedge.exe"), else base + "_" + the executable name without ".exe".
std::filesystem::path profile_dir(std::string_view base, std::string_view exe_name);
std::filesystem::path profile_dir_in(const std::filesystem::path& program_folder, std::string_view base,
                                     std::string_view exe_name);
// The profile base name of the UI window.
inline constexpr std::string_view kUiProfileBase = "ventana";
// The class prefix of the browser's top-level windows.
inline constexpr std::string_view kBrowserWindowClass = "Chrome_WidgetWin";

// The 13 arguments of the app-mode start, in order.
std::vector<std::string> ui_browser_arguments(const std::string& url, const std::filesystem::path& profile);

// ---- The window

// What the UI window needs of the system; the platform fills it, tests fake it.
struct UiWindowSystem {
    std::function<std::optional<BrowserInfo>()> find_browser;
    std::function<std::vector<std::uint32_t>(const std::string& folder)> pids_using_profile;
    std::function<std::optional<WindowHandle>(std::string_view class_prefix, std::string_view title_prefix,
                                              const std::vector<std::uint32_t>& pids)>
        enum_windows_match;
    // Show, restore when minimised, bring to the foreground (results ignored).
    std::function<void(WindowHandle)> focus;
    // Asks the window to close (WM_CLOSE), without waiting.
    std::function<void(WindowHandle)> close;
    // Whether the window is visible and not minimised.
    std::function<bool(WindowHandle)> visible;
    // Ends a process with exit code 0; silently nothing when it cannot.
    std::function<void(std::uint32_t pid)> kill;
    // Starts the browser as an ordinary child without waiting; false on failure.
    std::function<bool(const std::string& program, const std::vector<std::string>& args)> start;
    std::function<void(const std::string& target)> open_with_shell;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::filesystem::path program_folder;
};
const UiWindowSystem& system_ui_window();

// The launch lock and the time of the last browser start.
class UiWindow {
public:
    explicit UiWindow(UiWindowSystem sys) : sys_(std::move(sys)) {}
    // Focuses the open window, or waits (up to 48 polls 250 ms apart) for one
    // that a start less than 12 s ago should bring, or ends the stale
    // processes of the profile and starts the browser; without a browser, or
    // when it cannot be started, the address goes to the shell.
    void show_or_open();
    // The first browser window of the UI profile whose title begins with the
    // application name.
    std::optional<WindowHandle> find_app_window() const;

private:
    void start_browser();
    UiWindowSystem sys_;
    std::mutex launch_;
    std::optional<std::chrono::steady_clock::time_point> last_launch_;
};

// The process-wide window over the running system.
UiWindow& ui_window();
void show_or_open_ui_window();
std::optional<WindowHandle> find_app_window();
// Posts WM_CLOSE to the UI window when there is one (the quit sequence).
void close_ui_window();
// Hides the UI window when there is one (the tray's hide command); it stays
// open and is found again by the next show request. Linux: nothing.
void hide_ui_window();
// find_app_window found a window that is visible and not minimised.
bool ui_window_visible();
// Body of the opener thread at start-up: one show_or_open_ui_window.
void open_window_thread();

// ---- Show requests from outside (tray, page, second instance)

// Coalesces show requests: one runs at a time, and requests that arrive
// while one runs or within `quiet` of its end are dropped.
class ShowRequests {
public:
    explicit ShowRequests(std::chrono::milliseconds quiet = std::chrono::milliseconds(2000)) : quiet_(quiet) {}
    // Runs `show` unless the request is coalesced; true when it ran.
    bool run(const std::function<void()>& show,
             const std::function<std::chrono::steady_clock::time_point()>& now = std::chrono::steady_clock::now);

private:
    std::mutex mu_;
    bool running_ = false;
    std::optional<std::chrono::steady_clock::time_point> last_end_;
    std::chrono::milliseconds quiet_;
};

// ---- The window watcher

// Texts of the one-time balloon.
std::string watcher_balloon_title(std::string_view app_name);
extern const char* const kWatcherBalloonText;

// What the watcher tells the tray.
struct WatcherHooks {
    std::function<void(bool visible)> set_window_visible;
    std::function<void(const std::string& title, const std::string& text)> show_balloon;
};

// One look of the watcher: stores the predicate's answer in the tray's flag
// and shows the balloon once, after the window had been open and can no
// longer be found at all (a hidden or minimised window is still there).
class WindowWatcher {
public:
    WindowWatcher(std::string app_name, std::function<bool()> is_open, std::function<bool()> window_exists,
                  WatcherHooks hooks)
        : app_name_(std::move(app_name)), is_open_(std::move(is_open)), exists_(std::move(window_exists)),
          hooks_(std::move(hooks)) {}
    void step();

private:
    std::string app_name_;
    std::function<bool()> is_open_, exists_;
    WatcherHooks hooks_;
    bool seen_ = false;
    bool told_ = false;
};

// Thread body: a look every 2 s for the life of the process.
void window_watcher(std::string app_name, std::function<bool()> is_open, WatcherHooks hooks);
