// The one way a running qvaudio ends: withdraw instancia.json, close the UI
// and tray windows, end a microphone check with the normal configuration
// written back, stop hotkeys and the overlay, give the other threads a
// moment, exit with code 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "voz_diag_record.h"

namespace qva {

class Backend;

// The process-wide second reference to the Backend, set once by start-up.
void set_global_backend(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> global_backend();

// Hooks of the tray and the UI window (registered by those modules when they
// start): whether the tray runs, and how to close both windows.
struct QuitWindowHooks {
    std::function<bool()> tray_started;
    std::function<void()> close_ui_window;
    std::function<void()> close_tray_window;
};
void set_quit_window_hooks(QuitWindowHooks hooks);
QuitWindowHooks quit_window_hooks();

// Ends the process runners' programs, releases the hotkeys and stops the
// overlay. Safe to run twice.
void app_shutdown(Backend& backend);

// Deletes the instance file when it names this process; true when deleted.
bool remove_instance_file_if_ours(const std::filesystem::path& instance_file, std::uint32_t pid);

struct QuitEnvironment {
    std::shared_ptr<Backend> backend;  // the GlobalBackend, when set
    VozDiagRecord* voz_diag = &voz_diag_record();
    std::filesystem::path instance_file;
    std::uint32_t pid = 0;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void(int)> exit_process;
};

// The steps of quit_app with their surroundings given (tests).
void quit_sequence(const QuitEnvironment& env);

// From the page, the tray or the updater; never returns.
[[noreturn]] void quit_app();

// A thread the program cannot run without did not start: the process ends at
// once with code 1, its instance file withdrawn first so that a later start
// does not hand over to a process that is gone.
void end_after_failed_start(const QuitEnvironment& env);
[[noreturn]] void exit_after_failed_start();

// instancia.json of a root folder: root/data/instancia.json.
std::filesystem::path instance_file_path(const std::filesystem::path& root);

}  // namespace qva
