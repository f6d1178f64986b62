// The tray window against the real system (Wine under Xvfb): the icon is
// added, the menu is built from the flags, its commands reach their
// callbacks when chosen with the keyboard, the shell's restart adds the icon
// again and closing removes it.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_wait.h"
#include "tray.h"

using namespace qvsuite;

namespace {

constexpr UINT kMenuGetHmenu = 0x01E1;  // MN_GETHMENU

struct Calls {
    std::mutex mu;
    std::vector<std::string> seen;
    std::atomic<bool> autostart{false};
    void add(std::string s) {
        std::lock_guard lock(mu);
        seen.push_back(std::move(s));
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mu);
        return seen;
    }
};

Calls g_calls;

using qvtest::wait_until;

bool icon_exists(HWND w) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = w;
    nid.uID = 1;
    nid.uFlags = NIF_TIP;
    wcscpy(nid.szTip, L"QV Audio v2.0.83");
    return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

HWND open_menu(HWND tray) {
    PostMessageW(tray, kTrayIconMessage, 0, WM_RBUTTONUP);
    HWND menu = nullptr;
    wait_until([&] {
        menu = FindWindowW(L"#32768", nullptr);
        return menu != nullptr && IsWindowVisible(menu);
    });
    return menu;
}

struct MenuLine {
    UINT id;
    std::wstring text;
    UINT state;
};

std::vector<MenuLine> read_menu(HWND menu_window) {
    std::vector<MenuLine> out;
    HMENU menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, kMenuGetHmenu, 0, 0));
    if (!menu) return out;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t buf[128] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), buf, 128, MF_BYPOSITION);
        out.push_back({GetMenuItemID(menu, i), buf, GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION)});
    }
    return out;
}

// Chooses the item `ups` places from the bottom, as a user would with the
// arrow keys and Enter.
void choose_from_bottom(HWND menu, int ups) {
    for (int i = 0; i < ups; ++i) {
        PostMessageW(menu, WM_KEYDOWN, VK_UP, 0);
        PostMessageW(menu, WM_KEYUP, VK_UP, 0);
    }
    PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    PostMessageW(menu, WM_KEYUP, VK_RETURN, 0);
    wait_until([&] { return !IsWindow(menu) || !IsWindowVisible(menu); });
}

bool saw(const std::string& what) {
    return wait_until([&] {
        for (const auto& s : g_calls.get())
            if (s == what) return true;
        return false;
    });
}

// A 16 x 16 icon file of one colour, 32 bits per pixel.
std::filesystem::path write_icon_file() {
    std::string f;
    auto u16 = [&](unsigned v) {
        f.push_back(static_cast<char>(v & 0xFF));
        f.push_back(static_cast<char>(v >> 8));
    };
    auto u32 = [&](unsigned v) {
        for (int i = 0; i < 4; ++i) f.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const unsigned colour_bytes = 16 * 16 * 4, mask_bytes = 16 * 4;
    u16(0), u16(1), u16(1);  // the directory: one icon
    f += std::string("\x10\x10\x00\x00", 4);
    u16(1), u16(32), u32(40 + colour_bytes + mask_bytes), u32(6 + 16);
    u32(40), u32(16), u32(32), u16(1), u16(32), u32(0), u32(colour_bytes + mask_bytes), u32(0), u32(0), u32(0), u32(0);
    for (int i = 0; i < 16 * 16; ++i) u32(0xFFCC2020);
    f.append(mask_bytes, '\0');
    const auto path = std::filesystem::temp_directory_path() / ("qvs_tray_" + std::to_string(GetCurrentProcessId()) + ".ico");
    std::ofstream(path, std::ios::binary).write(f.data(), static_cast<std::streamsize>(f.size()));
    return path;
}

bool icon_alive(std::uintptr_t icon) {
    ICONINFO info{};
    if (!GetIconInfo(reinterpret_cast<HICON>(icon), &info)) return false;
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return true;
}

}  // namespace

TEST(TrayWindow, IconMenuCommandsShellRestartAndClose) {
    TrayConfig c;
    c.name = "QV Audio";
    c.title = "QV Audio v2.0.83";
    const std::filesystem::path icon_file = write_icon_file();
    c.icon_path = icon_file;
    c.on_show = [] { g_calls.add("show"); };
    c.on_hide = [] { g_calls.add("hide"); };
    c.on_quit = [] { g_calls.add("quit"); };
    c.window_open = [] { return false; };
    c.autostart_enabled = [] { return g_calls.autostart.load(); };
    c.set_autostart = [](bool on) {
        g_calls.add(on ? "enable" : "disable");
        g_calls.autostart = on;
        return std::string(on ? "activado" : "desactivado");
    };
    show_balloon("QV Audio está en la bandeja", "antes de la ventana");
    ASSERT_TRUE(start_tray_thread(c));
    EXPECT_FALSE(start_tray_thread(c));  // kept once per process
    ASSERT_TRUE(wait_until([] { return tray_window_handle() != 0; }));
    HWND tray = reinterpret_cast<HWND>(tray_window_handle());

    wchar_t cls[64] = {};
    GetClassNameW(tray, cls, 64);
    EXPECT_STREQ(cls, L"QVAudioTray");
    EXPECT_FALSE(IsWindowVisible(tray));
    ASSERT_TRUE(wait_until([&] { return icon_exists(tray); }));
    // The icon of the file, loaded once.
    const std::uintptr_t icon = tray_icon_handle();
    ASSERT_NE(icon, 0u);
    EXPECT_TRUE(icon_alive(icon));
    // The balloon asked for before the window existed was taken by it.
    EXPECT_TRUE(wait_until([] {
        static bool taken = false;
        return taken || (taken = !take_pending_balloon().has_value());
    }));

    // The menu for a hidden window and start with Windows off.
    set_tray_window_visible(false);
    HWND menu = open_menu(tray);
    ASSERT_TRUE(menu);
    auto lines = read_menu(menu);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].text, L"QV Audio v2.0.83");
    EXPECT_TRUE(lines[0].state & MF_GRAYED);
    EXPECT_TRUE(lines[1].state & MF_SEPARATOR);
    EXPECT_EQ(lines[2].id, 2u);
    EXPECT_EQ(lines[2].text, L"Mostrar QV Audio");
    EXPECT_EQ(lines[3].id, 5u);
    EXPECT_FALSE(lines[3].state & MF_CHECKED);
    EXPECT_EQ(lines[5].id, 9u);
    EXPECT_EQ(lines[5].text, L"Salir de QV Audio");
    choose_from_bottom(menu, 3);  // "Mostrar QV Audio"
    EXPECT_TRUE(saw("show"));
    EXPECT_TRUE(tray_window_visible());

    // Now the menu offers to hide, before any watcher pass.
    menu = open_menu(tray);
    ASSERT_TRUE(menu);
    lines = read_menu(menu);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2].id, 3u);
    EXPECT_EQ(lines[2].text, L"Ocultar la ventana");
    choose_from_bottom(menu, 3);
    EXPECT_TRUE(saw("hide"));
    EXPECT_FALSE(tray_window_visible());

    // Start with Windows: switched on, then the next menu shows the check.
    menu = open_menu(tray);
    ASSERT_TRUE(menu);
    choose_from_bottom(menu, 2);
    EXPECT_TRUE(saw("enable"));
    menu = open_menu(tray);
    ASSERT_TRUE(menu);
    lines = read_menu(menu);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[3].state & MF_CHECKED);
    choose_from_bottom(menu, 1);  // "Salir de QV Audio"
    EXPECT_TRUE(saw("quit"));

    // A double click opens the window.
    {
        std::lock_guard lock(g_calls.mu);
        g_calls.seen.clear();
    }
    PostMessageW(tray, kTrayIconMessage, 0, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(saw("show"));

    // The shell restarted: the icon comes back.
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = tray;
    nid.uID = 1;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
    EXPECT_FALSE(icon_exists(tray));
    PostMessageW(tray, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(wait_until([&] { return icon_exists(tray); }));
    EXPECT_EQ(tray_icon_handle(), icon);  // not loaded again

    // Quitting closes the window and removes the icon.
    close_tray_window();
    EXPECT_TRUE(wait_until([&] { return !IsWindow(tray); }));
    EXPECT_FALSE(icon_exists(tray));
    EXPECT_EQ(tray_window_handle(), 0u);
    // The icon went with the window.
    EXPECT_EQ(tray_icon_handle(), 0u);
    EXPECT_FALSE(icon_alive(icon));
    std::filesystem::remove(icon_file);
}
