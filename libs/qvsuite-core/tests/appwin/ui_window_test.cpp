// The UI window's logic over a fake system: focusing an open window, waiting
// for a window that is starting, stale processes, the shell fallback, the
// profile folders and arguments, show-request coalescing and the watcher.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "sys.h"
#include "test_files.h"
#include "ui_window.h"

namespace {

using Clock = std::chrono::steady_clock;

// A scripted system: a browser (or none), processes of the profile, one
// window that appears a number of polls after a start.
struct FakeDesk {
    // Resetting this leaves the desk without a browser; the path and the bare file name are
    // separate fields.
    std::optional<BrowserInfo> browser = BrowserInfo{"C:\\E\\msedge.exe", "msedge.exe"};
    // What the profile query answers. A start replaces the list, while a kill leaves it as it is,
    // so tests see killed ids in `killed` and not by their absence here.
    std::vector<std::uint32_t> pids;
    bool window = false;
    bool minimised = false;
    int window_after_polls = -1;  // after a start, the window appears after this many sleeps (-1: never)
    int polls_since_start = 0;
    bool start_fails = false;
    // Begins at the clock's zero and moves only through `sleep` or a test's own addition, so waits
    // of many seconds cost no real time.
    Clock::time_point now{};
    std::vector<std::vector<std::string>> starts;
    std::vector<std::string> shell;
    std::vector<std::uint32_t> killed;
    int focused = 0;
    int sleeps = 0;
    std::vector<std::string> profile_queries;

    // The callbacks hold `this`, so the desk must outlive the UiWindow built from them and stay at
    // its address. Tests change its fields between requests and the next call sees the new values.
    UiWindowSystem seams() {
        UiWindowSystem s;
        s.find_browser = [this] { return browser; };
        s.pids_using_profile = [this](const std::string& folder) {
            profile_queries.push_back(folder);
            return pids;
        };
        s.enum_windows_match = [this](std::string_view cls, std::string_view title,
                                      const std::vector<std::uint32_t>& p) -> std::optional<WindowHandle> {
            EXPECT_EQ(cls, "Chrome_WidgetWin");
            EXPECT_EQ(title, "QV Audio");
            // A window counts only when it belongs to a process of the profile: with an empty id
            // list even an open window is not found.
            if (!window || p.empty()) return std::nullopt;
            // The desk's own address serves as a handle that is not null; nothing here reads
            // through it.
            return reinterpret_cast<WindowHandle>(this);
        };
        s.focus = [this](WindowHandle) {
            ++focused;
            minimised = false;
        };
        s.visible = [this](WindowHandle) { return !minimised; };
        s.kill = [this](std::uint32_t pid) { killed.push_back(pid); };
        s.start = [this](const std::string& program, const std::vector<std::string>& args) {
            // A failed start leaves no trace: nothing is recorded and the process list stays.
            if (start_fails) return false;
            std::vector<std::string> all = {program};
            all.insert(all.end(), args.begin(), args.end());
            starts.push_back(all);
            // The start is already recorded, so the first one yields process 101 and the second
            // 102.
            pids = {100 + static_cast<std::uint32_t>(starts.size())};
            polls_since_start = 0;
            // Zero needs its own case, because the count in `sleep` is raised before it is
            // compared and so is at least 1 there.
            if (window_after_polls == 0) window = true;
            return true;
        };
        s.open_with_shell = [this](const std::string& t) { shell.push_back(t); };
        s.sleep = [this](std::chrono::milliseconds d) {
            ++sleeps;
            now += d;
            // Polls count only after a recorded start. With 5, the fifth sleep opens the window;
            // with -1 the rising count never matches.
            if (!starts.empty() && ++polls_since_start == window_after_polls) window = true;
        };
        s.now = [this] { return now; };
        s.program_folder = "C:\\QV";
        return s;
    }
};

class UiWindowTest : public ::testing::Test {
protected:
    // Name and address are set outside the UiWindow, and the fake checks the title it is asked for
    // against this name, so both must be in place before a request.
    void SetUp() override {
        set_app_name("QV Audio");
        set_ui_url("http://127.0.0.1:8775/");
    }
};

TEST_F(UiWindowTest, OpenMinimisedWindowIsRestoredWithoutAStart) {
    FakeDesk d;
    // Without a process of the profile the fake would hide the open window, and the request would
    // end in a start.
    d.pids = {7};
    d.window = true;
    d.minimised = true;
    UiWindow w(d.seams());
    w.show_or_open();
    EXPECT_EQ(d.focused, 1);
    EXPECT_FALSE(d.minimised);
    EXPECT_TRUE(d.starts.empty());
    EXPECT_TRUE(d.shell.empty());
}

TEST_F(UiWindowTest, FirstStartUsesTheProfileAndTheThirteenArguments) {
    FakeDesk d;
    d.pids = {41, 42};  // stale processes of the profile without a window
    UiWindow w(d.seams());
    w.show_or_open();
    EXPECT_EQ(d.killed, (std::vector<std::uint32_t>{41, 42}));
    // One recorded start holds 14 strings: the program, then its thirteen arguments.
    ASSERT_EQ(d.starts.size(), 1u);
    const std::string profile = path_utf8(std::filesystem::path("C:\\QV") / "data" / "ventana");
    EXPECT_EQ(d.starts[0], (std::vector<std::string>{
                               "C:\\E\\msedge.exe",
                               "--app=http://127.0.0.1:8775/",
                               "--window-size=1380,900",
                               "--user-data-dir=" + profile,
                               "--no-first-run",
                               "--no-default-browser-check",
                               "--disable-extensions",
                               "--disable-sync",
                               "--disable-background-networking",
                               "--disk-cache-size=8388608",
                               "--disable-backgrounding-occluded-windows",
                               "--disable-renderer-backgrounding",
                               "--disable-background-timer-throttling",
                               "--disable-features=Translate,msEdgeSidebarV2,CalculateNativeWinOcclusion",
                           }));
    EXPECT_EQ(d.sleeps, 0);  // the first request never waits
}

TEST_F(UiWindowTest, SecondRequestWaitsForTheStartingWindow) {
    FakeDesk d;
    d.window_after_polls = 5;
    UiWindow w(d.seams());
    w.show_or_open();
    // One second after the start the window is still missing, which puts the second request into
    // the wait instead of a second start.
    d.now += std::chrono::seconds(1);
    w.show_or_open();
    EXPECT_EQ(d.starts.size(), 1u);
    // The wait ends as soon as the window appears, at the fifth sleep, and the window is then
    // focused.
    EXPECT_EQ(d.sleeps, 5);
    EXPECT_EQ(d.focused, 1);
}

TEST_F(UiWindowTest, WindowThatNeverCameIsStartedAgainAfterTheWait) {
    FakeDesk d;
    UiWindow w(d.seams());
    w.show_or_open();
    d.now += std::chrono::seconds(5);
    w.show_or_open();
    // The window never comes, so this is the length of a full wait in sleeps. After it the process
    // of the first start, 101, is ended and a new one started.
    EXPECT_EQ(d.sleeps, 48);
    EXPECT_EQ(d.killed, (std::vector<std::uint32_t>{101}));
    EXPECT_EQ(d.starts.size(), 2u);
    // 13 s later the last start is old: no wait.
    d.now += std::chrono::seconds(13);
    d.sleeps = 0;
    w.show_or_open();
    EXPECT_EQ(d.sleeps, 0);
    EXPECT_EQ(d.starts.size(), 3u);
}

TEST_F(UiWindowTest, WithoutABrowserTheShellOpensTheAddress) {
    FakeDesk d;
    d.browser.reset();
    UiWindow w(d.seams());
    w.show_or_open();
    EXPECT_EQ(d.shell, (std::vector<std::string>{"http://127.0.0.1:8775/"}));
    EXPECT_EQ(d.sleeps, 0);
    // Opening through the shell counts as a start too: the next request runs the full wait before
    // it opens the address again.
    w.show_or_open();
    EXPECT_EQ(d.sleeps, 48);
    EXPECT_EQ(d.shell.size(), 2u);
    FakeDesk f;
    // A browser that is found but does not start leads to the same fallback as no browser.
    f.start_fails = true;
    UiWindow w2(f.seams());
    w2.show_or_open();
    EXPECT_EQ(f.shell.size(), 1u);
}

TEST(UiProfile, FoldersAndArguments) {
    std::filesystem::path base = "C:\\Prog";
    struct Case {
        const char* exe;
        const char* folder;
    } cases[] = {{"msedge.exe", "ventana"},       {"chrome.exe", "ventana_chrome"}, {"brave.exe", "ventana_brave"},
                 {"vivaldi.exe", "ventana_vivaldi"}, {"opera.exe", "ventana_opera"},  {"chromium", "ventana_chromium"}};
    // The folder suffix is the program name without ".exe", and a name without that ending is
    // taken whole. Only msedge.exe gets the plain folder.
    for (const auto& c : cases) EXPECT_EQ(profile_dir_in(base, "ventana", c.exe), base / "data" / c.folder) << c.exe;
    EXPECT_EQ(ui_browser_arguments("u", "p").size(), 13u);
}

TEST(ShowRequestsTest, OneAtATimeAndQuietAfterwards) {
    ShowRequests requests(std::chrono::milliseconds(2000));
    Clock::time_point now{};
    auto clock = [&] { return now; };
    int shown = 0;
    // Starts as true so that the check below fails if the inner request was never made.
    bool nested = true;
    EXPECT_TRUE(requests.run(
        [&] {
            ++shown;
            // A request arriving while this one runs is dropped.
            nested = requests.run([&] { ++shown; }, clock);
            now += std::chrono::milliseconds(500);
        },
        clock));
    EXPECT_FALSE(nested);
    // The quiet time runs from the end of the accepted request, at 500 ms. At 2499 ms a request is
    // still refused, though more than 2000 ms have passed since the beginning; at 2500 ms, exactly
    // 2000 after the end, it is accepted. The refusal in between does not prolong the quiet time.
    now += std::chrono::milliseconds(1999);
    EXPECT_FALSE(requests.run([&] { ++shown; }, clock));
    now += std::chrono::milliseconds(1);
    EXPECT_TRUE(requests.run([&] { ++shown; }, clock));
    // The first and the last request ran; the nested and the early one did not touch the counter.
    EXPECT_EQ(shown, 2);
}

TEST(WindowWatcherTest, BalloonOnceAfterTheWindowWasClosed) {
    // `open` is whether the window shows, `exists` whether it is there at all. A hidden window has
    // only the second, which is how hiding is told from closing.
    bool open = false, exists = false;
    std::vector<bool> flags;
    std::vector<std::string> balloons;
    WindowWatcher w(
        "QV Audio", [&] { return open; }, [&] { return exists; },
        WatcherHooks{[&](bool v) { flags.push_back(v); },
                     [&](const std::string& t, const std::string& text) { balloons.push_back(t + "|" + text); }});
    w.step();  // started with --startup: no window yet, no balloon
    EXPECT_TRUE(balloons.empty());
    open = exists = true;
    w.step();
    open = false;  // hidden through the tray: still there
    w.step();
    EXPECT_TRUE(balloons.empty());
    exists = false;  // closed
    w.step();
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(balloons[0], "QV Audio sigue funcionando|" + std::string(kWatcherBalloonText));
    // A second opening and closing brings no further balloon from the same watcher.
    open = exists = true;
    w.step();
    open = exists = false;
    w.step();
    EXPECT_EQ(balloons.size(), 1u);
    // Each of the six steps reports the open state once, including steps where it did not change,
    // such as hidden followed by closed.
    EXPECT_EQ(flags, (std::vector<bool>{false, true, false, false, true, false}));
}

}  // namespace
