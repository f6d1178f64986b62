// Linux seam of the UI window (demo mode): the same logic over the browsers
// on PATH; without a window list a running browser of the profile counts as
// the open window, and focusing it is left to the desktop.
#include <thread>

#include "process_run.h"
#include "sys.h"
#include "ui_window.h"

const UiWindowSystem& system_ui_window() {
    static const UiWindowSystem sys{
        [] { return find_browser(); },
        [](const std::string& folder) { return pids_using_profile(folder); },
        enum_windows_match,
        [](WindowHandle) {},
        [](WindowHandle) {},  // the desktop's window stays: nothing to close here
        [](WindowHandle) { return true; },
        kill_process,
        [](const std::string& program, const std::vector<std::string>& args) {
            return !start_program(program, args).has_value();
        },
        open_with_shell,
        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
        [] { return std::chrono::steady_clock::now(); },
        program_folder(),
    };
    return sys;
}

// The desktop's window cannot be hidden from here.
void hide_ui_window() {}
