// Start-up maintenance: one pass per normal start that refreshes the
// shortcuts once through the installed script, re-points a start-up task
// still aimed at the former version, and removes what that version (a
// script-based program run from the same folder) left behind. Results go to
// the log only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json_value.h"
#include "process_run.h"

namespace qva {

inline constexpr std::string_view kShortcutMarkerText = "qvaudio_rojo.ico|exe";

// What the pass works on and with.
struct MaintenanceEnv {
    std::filesystem::path root;
    std::function<RunResult(const std::vector<std::string>&)> powershell;
    std::function<RunResult(const std::vector<std::string>&)> schtasks;
    std::function<JsonValue()> autostart_enable;
    std::function<std::string()> autostart_exe_path;
    std::function<void(std::string_view)> log;
};

// The program's own surroundings: app_root, the process runners, the
// start-up task and the log.
MaintenanceEnv system_maintenance_env();

// Thread body: one pass over system_maintenance_env().
void startup_maintenance();
void run_startup_maintenance(const MaintenanceEnv& env);

// Removes a folder with its contents (never entering links or junctions)
// or any other entry as itself; appends the path when it is gone. A missing
// path or a failed removal is passed over.
void remove_legacy_path(std::vector<std::filesystem::path>& removed, const std::filesystem::path& path);

// Whether the task's XML (as schtasks /XML gives it through the runner)
// concerns the install folder `root` but does not start `exe`.
bool task_needs_repointing(std::string_view xml, std::string_view root, std::string_view exe);

}  // namespace qva
