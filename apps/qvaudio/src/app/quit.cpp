/*
 * Ends the process in a fixed order and holds the process-wide Backend reference and window hooks
 * this needs, both under one mutex and handed out as copies. quit_app and exit_after_failed_start
 * build a QuitEnvironment from the real process functions and pass it to the sequence that does
 * the steps.
 */
#include "quit.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#include "app_log.h"
#include "app_main.h"
#include "backend.h"
#include "process_run.h"
#include "voz_diag.h"

namespace qva {

namespace {

std::mutex g_mu;
std::shared_ptr<Backend> g_backend;
QuitWindowHooks g_hooks;

}  // namespace

void set_global_backend(std::shared_ptr<Backend> backend) {
    std::lock_guard lock(g_mu);
    // The first Backend stays; a later call changes nothing.
    if (!g_backend) g_backend = std::move(backend);
}

std::shared_ptr<Backend> global_backend() {
    std::lock_guard lock(g_mu);
    return g_backend;
}

void set_quit_window_hooks(QuitWindowHooks hooks) {
    std::lock_guard lock(g_mu);
    g_hooks = std::move(hooks);
}

QuitWindowHooks quit_window_hooks() {
    std::lock_guard lock(g_mu);
    return g_hooks;
}

std::filesystem::path instance_file_path(const std::filesystem::path& root) { return root / "data" / "instancia.json"; }

// The overlay is only told to stop through its flag. Nothing is joined here; the pause in
// quit_sequence gives it time.
void app_shutdown(Backend& backend) {
    // A browser still printing the manual ends with the program.
    end_running_programs();
    backend.platform().clear_hotkeys();
    if (auto link = backend.take_overlay_link())
        if (link->stop_flag) link->stop_flag->store(true);
}

// Another instance may have written the file since, so it stays unless its pid is ours. A missing
// or unreadable file, or a pid that is not an unsigned number, also gives false.
bool remove_instance_file_if_ours(const std::filesystem::path& instance_file, std::uint32_t pid) {
    auto doc = read_json_file(instance_file);
    if (!doc || !doc->is_object()) return false;
    auto it = doc->find("pid");
    if (it == doc->end() || !it->is_number_unsigned() || it->get<std::uint64_t>() != pid) return false;
    std::error_code ec;
    return std::filesystem::remove(instance_file, ec);
}

void quit_sequence(const QuitEnvironment& env) {
    remove_instance_file_if_ours(env.instance_file, env.pid);
    QuitWindowHooks hooks;
    {
        // The hooks are copied and then called without the lock: one that asked for
        // global_backend() under it would deadlock.
        std::lock_guard lock(g_mu);
        hooks = g_hooks;
    }
    if (hooks.tray_started && hooks.tray_started()) {
        if (hooks.close_ui_window) hooks.close_ui_window();
        if (hooks.close_tray_window) hooks.close_tray_window();
    }
    if (env.backend) {
        end_voz_diagnosis(*env.backend, *env.voz_diag);
        app_shutdown(*env.backend);
    }
    env.sleep(std::chrono::milliseconds(400));
    env.exit_process(0);
}

namespace {

QuitEnvironment process_quit_environment() {
    QuitEnvironment env;
    env.backend = global_backend();
    env.instance_file = instance_file_path(app_root());
    env.pid = current_process_id();
    env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    // _Exit runs no static destructors or atexit handlers, so threads still running do not see
    // globals destroyed under them.
    env.exit_process = [](int code) { std::_Exit(code); };
    return env;
}

}  // namespace

void quit_app() {
    quit_sequence(process_quit_environment());
    // Keeps the noreturn promise, as the compiler cannot know that exit_process does not return.
    std::_Exit(0);
}

void end_after_failed_start(const QuitEnvironment& env) {
    remove_instance_file_if_ours(env.instance_file, env.pid);
    env.exit_process(1);
}

void exit_after_failed_start() {
    end_after_failed_start(process_quit_environment());
    std::_Exit(1);
}

}  // namespace qva
