// The tray on Windows: a hidden top-level window on a thread of its own that
// owns the notification icon, shows the popup menu and the balloons, and
// adds the icon again when the shell restarts.
#include "tray.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <string>

#include "sys.h"

namespace qvsuite {

namespace {

constexpr UINT kIconId = 1;
std::atomic<UINT> g_taskbar_created{0};

// The icon is loaded once for the window's life, not at every add (the shell
// asks again each time Explorer restarts). Only an icon loaded from the file
// is ours to destroy; the standard one belongs to the system.
std::atomic<std::uintptr_t> g_icon{0};
bool g_icon_owned = false;  // tray thread only

HICON load_tray_icon(const TrayConfig& config) {
    HICON icon = static_cast<HICON>(LoadImageW(nullptr, config.icon_path.wstring().c_str(), IMAGE_ICON, 0, 0,
                                               LR_DEFAULTSIZE | LR_LOADFROMFILE));
    g_icon_owned = icon != nullptr;
    if (!icon) icon = LoadIconW(nullptr, IDI_APPLICATION);
    return icon;
}

void destroy_tray_icon() {
    const auto icon = reinterpret_cast<HICON>(g_icon.exchange(0));
    if (icon && g_icon_owned) DestroyIcon(icon);
    g_icon_owned = false;
}

std::wstring wide_text(std::string_view text) {
    std::wstring w = wide(text);
    if (!w.empty() && w.back() == L'\0') w.pop_back();
    return w;
}

template <std::size_t N>
void copy_units(WCHAR (&dest)[N], std::size_t n, std::string_view text) {
    static_assert(sizeof(WCHAR) == sizeof(char16_t));
    copy_to_wide_buffer(reinterpret_cast<char16_t*>(dest), std::min(n, N), text);
}

void tray_add_icon(HWND hwnd, const TrayConfig& config) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd;
    nid.uID = kIconId;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = kTrayIconMessage;
    nid.hIcon = reinterpret_cast<HICON>(g_icon.load());
    copy_units(nid.szTip, kTrayTipUnits, config.title);
    // When the notification area is not ready yet, TaskbarCreated adds it.
    Shell_NotifyIconW(NIM_ADD, &nid);
}

void show_pending_balloon(HWND hwnd) {
    std::optional<TrayBalloon> b = take_pending_balloon();
    if (!b) return;
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd;
    nid.uID = kIconId;
    nid.uFlags = NIF_INFO;
    copy_units(nid.szInfoTitle, kBalloonTitleUnits, b->title);
    copy_units(nid.szInfo, kBalloonBodyUnits, b->body);
    nid.dwInfoFlags = NIIF_INFO;
    Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void show_menu(HWND hwnd, const TrayConfig& config) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    const bool autostart_on = config.autostart_enabled && config.autostart_enabled().value_or(false);
    for (const TrayMenuItem& item : tray_menu_items(config, tray_window_visible(), autostart_on)) {
        if (item.separator) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        UINT flags = MF_STRING;
        if (item.grayed) flags |= MF_GRAYED;
        if (item.checked) flags |= MF_CHECKED;
        AppendMenuW(menu, flags, item.id, wide_text(item.text).c_str());
    }
    POINT pt{};
    GetCursorPos(&pt);
    // The menu closes when the user clicks elsewhere only while the tray
    // window is in the foreground; the WM_NULL after it is the shell's
    // known companion to that.
    SetForegroundWindow(hwnd);
    const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwnd, nullptr));
    PostMessageW(hwnd, WM_NULL, 0, 0);
    DestroyMenu(menu);
    run_tray_command(chosen, config);
}

LRESULT CALLBACK tray_wndproc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    const TrayConfig* config = tray_config();
    if (!config || msg == WM_NULL) return DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == kTrayBalloonMessage) {
        show_pending_balloon(hwnd);
        return 0;
    }
    if (msg == kTrayIconMessage) {
        switch (LOWORD(lp)) {
            case WM_LBUTTONDBLCLK:
                if (config->on_show) start_detached(config->on_show);
                break;
            case WM_RBUTTONUP:
                show_menu(hwnd, *config);
                break;
            default:
                break;
        }
        return 0;
    }
    const UINT taskbar_created = g_taskbar_created.load();
    if (taskbar_created != 0 && msg == taskbar_created) {
        tray_add_icon(hwnd, *config);
        return 0;
    }
    switch (msg) {
        case WM_DESTROY:
            set_tray_window_handle(0);
            destroy_tray_icon();
            PostQuitMessage(0);
            return 0;
        case WM_CLOSE: {
            NOTIFYICONDATAW nid{};
            nid.cbSize = sizeof nid;
            nid.hWnd = hwnd;
            nid.uID = kIconId;
            Shell_NotifyIconW(NIM_DELETE, &nid);
            DestroyWindow(hwnd);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

void tray_thread() {
    const TrayConfig* config = tray_config();
    if (!config) return;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    const std::wstring class_name = wide_text(tray_class_name(config->name));
    WNDCLASSW wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = tray_wndproc;
    wc.hInstance = instance;
    wc.lpszClassName = class_name.c_str();
    RegisterClassW(&wc);
    g_taskbar_created.store(RegisterWindowMessageW(L"TaskbarCreated"));
    HWND hwnd = CreateWindowExW(0, class_name.c_str(), wide_text(config->name).c_str(), 0, 0, 0, 0, 0, nullptr, nullptr,
                                instance, nullptr);
    if (!hwnd) return;
    g_icon.store(reinterpret_cast<std::uintptr_t>(load_tray_icon(*config)));
    set_tray_window_handle(reinterpret_cast<std::uintptr_t>(hwnd));
    tray_add_icon(hwnd, *config);
    // A balloon asked for before the window existed waits in its slot.
    PostMessageW(hwnd, kTrayBalloonMessage, 0, 0);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

bool tray_supported() { return true; }

bool spawn_tray_thread() { return start_detached(tray_thread); }

void post_tray_message(std::uintptr_t window, unsigned message) {
    PostMessageW(reinterpret_cast<HWND>(window), message, 0, 0);
}

std::uintptr_t tray_icon_handle() { return g_icon.load(); }

}  // namespace qvsuite
