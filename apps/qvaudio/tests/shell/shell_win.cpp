// The desktop shell against the real system (Wine under Xvfb): the overlay
// window with its styles showing a party of three, a paint request outside
// the timer, the tray with its menu reaching the program's callbacks, and
// the quit sequence removing both. With QVA_OVERLAY_HOLD_DIR set, one test
// keeps the panel on screen until told to go, so that a screenshot of the
// display can be taken from outside.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "app_main.h"
#include "app_tray.h"
#include "backend_fakes.h"
#include "overlay_host.h"
#include "overlay_start.h"
#include "party_actions.h"
#include "quit.h"
#include "sys.h"
#include "test_wait.h"
#include "tray.h"

using namespace qva;
using namespace qva::test;

namespace {

using qvtest::wait_until;

JsonValue party_of_three() {
    JsonValue p = obj({{"active", true}, {"code", "QV7K2"}, {"members", JsonValue::array()}});
    p["members"].push_back(obj({{"name", "Lucía"}, {"talk", true}, {"host", true}}));
    p["members"].push_back(obj({{"name", "Mateo"}}));
    p["members"].push_back(obj({{"name", "Sofía"}, {"muted", true}}));
    return p;
}

// A Backend whose party report never goes stale and whose overlay is opaque,
// so that the colours on screen are the panel's own.
std::unique_ptr<Rig> party_rig() {
    auto rig = std::make_unique<Rig>();
    rig->backend->set_clock([] { return unix_now(); });
    rig->backend->lock_state()->prefs_doc["party"]["overlay"]["opacity"] = 100;
    return rig;
}

// The program's start of the overlay, waiting for its window as long as a
// busy machine may need rather than the program's three seconds.
bool start_overlay_and_wait(Backend& backend) {
    return start_overlay(backend, spawn_overlay_host, qvtest::kEventDeadline);
}

HWND overlay_window(Backend& backend) {
    auto link = backend.overlay_link();
    return link ? reinterpret_cast<HWND>(link->window_slot->load()) : nullptr;
}

bool icon_exists(HWND w) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = w;
    nid.uID = 1;
    nid.uFlags = NIF_TIP;
    wcscpy(nid.szTip, L"x");
    return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

}  // namespace

TEST(OverlayWindow, LayeredClickThroughTopMostAndShowsTheParty) {
    auto rig = party_rig();
    ASSERT_TRUE(start_overlay_and_wait(*rig->backend));
    HWND w = overlay_window(*rig->backend);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(party_state_post(*rig->backend, party_of_three())["overlay_err"], "");

    const LONG_PTR ex = GetWindowLongPtrW(w, GWL_EXSTYLE);
    for (LONG_PTR flag : std::initializer_list<LONG_PTR>{WS_EX_NOACTIVATE, WS_EX_LAYERED, WS_EX_TOOLWINDOW,
                                                        WS_EX_TRANSPARENT, WS_EX_TOPMOST})
        EXPECT_EQ(ex & flag, flag) << std::hex << flag;
    EXPECT_TRUE(GetWindowLongPtrW(w, GWL_STYLE) & WS_POPUP);
    wchar_t text[64] = {};
    GetClassNameW(w, text, 64);
    EXPECT_STREQ(text, L"QVSuiteLayered");
    GetWindowTextW(w, text, 64);
    EXPECT_STREQ(text, L"QV Audio \u00B7 party");

    ASSERT_TRUE(wait_until([&] { return IsWindowVisible(w) != FALSE; }));
    RECT r{};
    ASSERT_TRUE(wait_until([&] {
        GetWindowRect(w, &r);
        return r.right - r.left > 1;
    }));
    // Left edge, centred vertically, 14 px in at 96 DPI.
    const int screen_h = GetSystemMetrics(SM_CYSCREEN);
    EXPECT_EQ(r.left, 14);
    EXPECT_EQ(r.top, (screen_h - (r.bottom - r.top)) / 2);
    EXPECT_GT(r.bottom - r.top, 3 * 17);  // a header and three rows
    // A click never activates it.
    EXPECT_EQ(SendMessageW(w, WM_MOUSEACTIVATE, 0, 0), MA_NOACTIVATE);

    // Names of 10,000 characters and control characters keep the panel the
    // size of twenty characters.
    JsonValue hostile = party_of_three();
    hostile["members"][1]["name"] = std::string(10000, 'W');
    hostile["members"][2]["name"] = std::string("a\r\nb\x1b[2J\tc\x7f") + std::string(5000, '\n');
    party_state_post(*rig->backend, hostile);
    RECT before = r;
    ASSERT_TRUE(wait_until([&] {
        GetWindowRect(w, &r);
        return r.right - r.left != before.right - before.left;
    }));
    EXPECT_LT(r.right - r.left, 600);
    EXPECT_LT(r.bottom - r.top, 300);
    EXPECT_TRUE(IsWindowVisible(w));

    // The party ends: the panel goes.
    party_state_post(*rig->backend, obj({{"active", false}}));
    EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(w); }));
}

TEST(OverlayWindow, PaintRequestFromAnotherThreadPaintsAtOnce) {
    std::atomic<int> paints{0};
    auto slot = std::make_shared<std::atomic<std::uintptr_t>>(0);
    OverlayHostArgs args;
    args.title = "probe";
    args.paint = [&](OverlaySurface&) { ++paints; };
    args.window_slot = slot;
    args.interval_ms = 600000;  // the timer never fires during the test
    ASSERT_TRUE(spawn_overlay_host(std::move(args)));
    ASSERT_TRUE(wait_until([&] { return slot->load() != 0; }));
    EXPECT_EQ(paints.load(), 0);
    PostMessageW(reinterpret_cast<HWND>(slot->load()), kOverlayPaintNowMessage, 0, 0);
    EXPECT_TRUE(wait_until([&] { return paints.load() == 1; }));
}

TEST(DesktopShell, TrayMenuReachesTheProgramAndQuittingRemovesTrayAndOverlay) {
    auto rig = party_rig();
    set_global_backend(rig->backend);
    ASSERT_TRUE(start_overlay_and_wait(*rig->backend));
    HWND overlay = overlay_window(*rig->backend);
    ASSERT_NE(overlay, nullptr);
    party_state_post(*rig->backend, party_of_three());
    ASSERT_TRUE(wait_until([&] { return IsWindowVisible(overlay) != FALSE; }));

    std::atomic<int> shows{0}, quits{0};
    TrayStartEnv env;
    env.autostart.query = [] { return obj({{"supported", true}, {"enabled", false}, {"msg", ""}}); };
    start_tray(*rig->backend, rig->dir.path(), true, program_tray_hooks([&] { ++shows; }, [&] { ++quits; }), env);
    ASSERT_TRUE(wait_until([] { return qvsuite::tray_window_handle() != 0; }));
    HWND tray = reinterpret_cast<HWND>(qvsuite::tray_window_handle());
    ASSERT_TRUE(wait_until([&] { return icon_exists(tray); }));

    // "Salir de QV Audio" from the menu reaches the program's quit callback.
    PostMessageW(tray, qvsuite::kTrayIconMessage, 0, WM_RBUTTONUP);
    HWND menu = nullptr;
    ASSERT_TRUE(wait_until([&] { return (menu = FindWindowW(L"#32768", nullptr)) && IsWindowVisible(menu); }));
    PostMessageW(menu, WM_KEYDOWN, VK_UP, 0);
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_TRUE(wait_until([&] { return quits.load() == 1; }));
    PostMessageW(tray, qvsuite::kTrayIconMessage, 0, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(wait_until([&] { return shows.load() == 1; }));

    // The quit sequence itself, without ending this process.
    TempDir dir;
    QuitEnvironment q;
    q.backend = global_backend();
    q.instance_file = dir.path() / "instancia.json";
    q.pid = 1;
    int exit_code = -1;
    q.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    q.exit_process = [&](int code) { exit_code = code; };
    quit_sequence(q);
    EXPECT_EQ(exit_code, 0);
    // The notification area answers slowly under Wine: the tray thread may
    // still be removing the icon when the 400 ms are over.
    EXPECT_TRUE(wait_until([&] { return !IsWindow(tray); }));
    EXPECT_FALSE(icon_exists(tray));
    EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(overlay); }));
    EXPECT_FALSE(rig->backend->overlay_link());
}

// Not a check of its own: holds the panel on screen for a screenshot taken
// by the test script around it.
TEST(OverlayScreenshot, HoldPanelOnScreen) {
    const auto dir = env_var("QVA_OVERLAY_HOLD_DIR");
    if (!dir) GTEST_SKIP() << "only for the screenshot script";
    auto rig = party_rig();
    ASSERT_TRUE(start_overlay_and_wait(*rig->backend));
    HWND w = overlay_window(*rig->backend);
    ASSERT_NE(w, nullptr);
    party_state_post(*rig->backend, party_of_three());
    ASSERT_TRUE(wait_until([&] { return IsWindowVisible(w) != FALSE; }));
    // The script takes pictures until the panel's colours are on them.
    const std::filesystem::path folder = utf8_path(*dir);
    std::ofstream(folder / "overlay.ready") << "ready\n";
    const bool told = wait_until(
        [&] {
            party_state_post(*rig->backend, party_of_three());  // keep the report fresh
            return std::filesystem::exists(folder / "overlay.done");
        },
        std::chrono::minutes(3));
    EXPECT_TRUE(told);
}
