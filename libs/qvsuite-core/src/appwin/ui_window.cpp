// The UI window's logic over its system seam: show or start, find, the
// profile folders, show-request coalescing and the watcher.
#include "ui_window.h"

#include <thread>

#include "sys.h"

namespace {

// Each text has a mutex of its own, so setting the address does not hold up readers of the name.
// The getters return copies made under the lock, so no reference to a guarded string leaves it.
std::mutex g_url_mu;
std::string g_url;
std::mutex g_name_mu;
std::string g_name;

// The 12 s run from last_launch_, while the polls are counted from the waiting call: 48 times 250
// ms is another 12 s. A request that comes 11 s after a start can therefore still wait a full 12 s
// for the window.
constexpr auto kRecentLaunch = std::chrono::seconds(12);
constexpr int kPolls = 48;
constexpr auto kPollInterval = std::chrono::milliseconds(250);

}  // namespace

void set_ui_url(std::string url) {
    std::lock_guard lock(g_url_mu);
    g_url = std::move(url);
}

std::string ui_url() {
    std::lock_guard lock(g_url_mu);
    return g_url;
}

void set_app_name(std::string name) {
    std::lock_guard lock(g_name_mu);
    g_name = std::move(name);
}

std::string app_name() {
    std::lock_guard lock(g_name_mu);
    return g_name;
}

std::filesystem::path profile_dir_in(const std::filesystem::path& program_folder, std::string_view base,
                                     std::string_view exe_name) {
    std::string name(base);
    // With the base "ventana", msedge.exe gives data/ventana and chrome.exe gives
    // data/ventana_chrome, so two browsers do not share a profile. A name without ".exe" is
    // appended whole.
    if (exe_name != "msedge.exe") {
        std::string_view stem = exe_name;
        if (stem.ends_with(".exe")) stem.remove_suffix(4);
        name += "_" + std::string(stem);
    }
    return program_folder / "data" / utf8_path(name);
}

std::filesystem::path profile_dir(std::string_view base, std::string_view exe_name) {
    return profile_dir_in(program_folder(), base, exe_name);
}

// The profile goes in as the same path_utf8 text that find_app_window and start_browser pass to
// pids_using_profile; the two must stay in step for a running browser to be found.
std::vector<std::string> ui_browser_arguments(const std::string& url, const std::filesystem::path& profile) {
    return {"--app=" + url,
            "--window-size=1380,900",
            "--user-data-dir=" + path_utf8(profile),
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-extensions",
            "--disable-sync",
            "--disable-background-networking",
            "--disk-cache-size=8388608",
            "--disable-backgrounding-occluded-windows",
            "--disable-renderer-backgrounding",
            "--disable-background-timer-throttling",
            "--disable-features=Translate,msEdgeSidebarV2,CalculateNativeWinOcclusion"};
}

// The browser is looked up anew on each call, since the profile folder depends on its executable
// name. No lock is taken, so this can run while show_or_open holds launch_.
std::optional<WindowHandle> UiWindow::find_app_window() const {
    auto browser = sys_.find_browser();
    if (!browser) return std::nullopt;
    auto profile = profile_dir_in(sys_.program_folder, kUiProfileBase, browser->exe_name);
    auto pids = sys_.pids_using_profile(path_utf8(profile));
    if (pids.empty()) return std::nullopt;
    return sys_.enum_windows_match(kBrowserWindowClass, app_name(), pids);
}

void UiWindow::show_or_open() {
    // Held through the waiting and the start: a second caller blocks here, then finds the new
    // window or sees the recent launch instead of starting another browser.
    std::lock_guard lock(launch_);
    if (auto w = find_app_window()) {
        sys_.focus(*w);
        return;
    }
    if (last_launch_ && sys_.now() - *last_launch_ < kRecentLaunch) {
        // A start is under way: wait for its window rather than start a second browser.
        for (int i = 0; i < kPolls; ++i) {
            sys_.sleep(kPollInterval);
            if (auto w = find_app_window()) {
                sys_.focus(*w);
                return;
            }
        }
    }
    // Also reached when all polls pass without a window; the start then ends the processes that
    // never showed one.
    start_browser();
}

// Call with launch_ held, as it writes last_launch_.
void UiWindow::start_browser() {
    if (auto browser = sys_.find_browser()) {
        auto profile = profile_dir_in(sys_.program_folder, kUiProfileBase, browser->exe_name);
        // These processes have the profile but no matching window. A Chromium browser hands a new
        // start over to a process already running on the same profile, so they have to go first.
        for (auto pid : sys_.pids_using_profile(path_utf8(profile))) sys_.kill(pid);
    }
    // Stamped before the outcome is known, so a start that fails or goes to the shell also makes
    // requests in the next 12 s poll first.
    last_launch_ = sys_.now();
    const std::string url = ui_url();
    auto browser = sys_.find_browser();
    if (!browser) {
        sys_.open_with_shell(url);
        return;
    }
    auto profile = profile_dir_in(sys_.program_folder, kUiProfileBase, browser->exe_name);
    if (!sys_.start(browser->path, ui_browser_arguments(url, profile))) sys_.open_with_shell(url);
}

UiWindow& ui_window() {
    // Built on the first call, once even with several threads; UiWindow keeps its own copy of the
    // system's functions.
    static UiWindow window(system_ui_window());
    return window;
}

void show_or_open_ui_window() { ui_window().show_or_open(); }

std::optional<WindowHandle> find_app_window() { return ui_window().find_app_window(); }

void close_ui_window() {
    if (auto w = find_app_window()) system_ui_window().close(*w);
}

bool ui_window_visible() {
    auto w = find_app_window();
    return w && system_ui_window().visible(*w);
}

void open_window_thread() { show_or_open_ui_window(); }

bool ShowRequests::run(const std::function<void()>& show,
                       const std::function<std::chrono::steady_clock::time_point()>& now) {
    {
        // The lock covers the decision only, not show(), so a request that arrives during a run
        // returns false at once instead of queuing.
        std::lock_guard lock(mu_);
        if (running_) return false;
        // With 2000 ms of quiet and a run that ended at 10.0 s, a request at 11.9 s is dropped and
        // one at 12.0 s runs.
        if (last_end_ && now() - *last_end_ < quiet_) return false;
        running_ = true;
    }
    // A destructor does this so that it also happens when show() throws; a running_ left true
    // would drop every later request.
    struct Done {
        ShowRequests& self;
        const std::function<std::chrono::steady_clock::time_point()>& now;
        ~Done() {
            std::lock_guard lock(self.mu_);
            self.running_ = false;
            self.last_end_ = now();
        }
    } done{*this, now};
    show();
    return true;
}

const char* const kWatcherBalloonText =
    "Cerraste la ventana, pero la app sigue en la bandeja. Doble clic en el ícono para volver a abrirla o clic "
    "derecho → Salir para terminar.";

std::string watcher_balloon_title(std::string_view name) { return std::string(name) + " sigue funcionando"; }

void WindowWatcher::step() {
    bool open = is_open_();
    // Reported on each look, not just on changes. Either hook may be empty.
    if (hooks_.set_window_visible) hooks_.set_window_visible(open);
    if (open) {
        seen_ = true;
        return;
    }
    if (!seen_ || told_) return;
    // A minimised window answers "not open" but still exists, so nothing is told and seen_ stays
    // set for a later look. Once told_ is true, further closings stay silent.
    if (exists_()) return;
    if (hooks_.show_balloon) hooks_.show_balloon(watcher_balloon_title(app_name_), kWatcherBalloonText);
    told_ = true;
}

void window_watcher(std::string name, std::function<bool()> is_open, WatcherHooks hooks) {
    WindowWatcher watcher(std::move(name), std::move(is_open), [] { return find_app_window().has_value(); },
                          std::move(hooks));
    // The sleep comes first, so the first look is 2 s after the start. The loop has no exit:
    // joining this thread would not return.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        watcher.step();
    }
}
