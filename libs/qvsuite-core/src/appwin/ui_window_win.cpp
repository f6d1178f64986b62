// Windows seam of the UI window: focusing, visibility, ending a stale
// browser process and starting the browser.
#include <windows.h>

#include <thread>

#include "process_run.h"
#include "sys.h"
#include "ui_window.h"

namespace {

void focus_window(WindowHandle w) {
    HWND hwnd = static_cast<HWND>(w);
    // SW_SHOW brings back a window that hide_ui_window hid. SW_RESTORE is kept for minimised ones,
    // because it would also shrink a maximised window.
    ShowWindow(hwnd, SW_SHOW);
    if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    SetForegroundWindow(hwnd);
}

bool window_visible(WindowHandle w) {
    HWND hwnd = static_cast<HWND>(w);
    // Windows still calls a minimised window visible, hence the second test.
    return IsWindowVisible(hwnd) && !IsIconic(hwnd);
}

}  // namespace

const UiWindowSystem& system_ui_window() {
    // The initialisers are positional and must follow the member order of UiWindowSystem.
    static const UiWindowSystem sys{
        [] { return find_browser(); },
        [](const std::string& folder) { return pids_using_profile(folder); },
        enum_windows_match,
        focus_window,
        [](WindowHandle w) { PostMessageW(static_cast<HWND>(w), WM_CLOSE, 0, 0); },
        window_visible,
        kill_process,
        [](const std::string& program, const std::vector<std::string>& args) {
            // start_program returns a value when it fails, so the answer is turned round.
            return !start_program(program, args).has_value();
        },
        open_with_shell,
        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
        [] { return std::chrono::steady_clock::now(); },
        program_folder(),
    };
    return sys;
}

void hide_ui_window() {
    // Afterwards window_visible answers false, while the window itself still exists.
    if (auto w = find_app_window()) ShowWindow(static_cast<HWND>(*w), SW_HIDE);
}
