// Platform body behind the process runners (process_run_win.cpp,
// process_run_posix.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process_run.h"

namespace runplat {

// The raw outcome of one captured run.
struct Captured {
    std::optional<std::string> start_error;  // the program did not start
    std::int32_t code = -1;
    std::string out;
    std::string err;
    bool timed_out = false;  // ended at the limit
};

// The system's own path of a tool (empty when unknown or not on this system).
std::filesystem::path default_tool_path(SystemTool tool);
// This system's environment for its tools.
EnvList system_tool_environment();

// Starts `program` (path or name found through the search rules) with `args`,
// no console window, standard input from nothing, both output pipes read on
// two reader threads; with `env`, in exactly that environment. With a limit
// the run comes back at it whatever the program left behind: the program and
// what it started are ended (code -1, `timed_out`), and the readers stop
// there too with what they had, even while a grandchild that escaped the
// ending still holds the pipes open.
Captured run_captured(const std::string& program, const std::vector<std::string>& args,
                      std::optional<std::chrono::milliseconds> limit, const std::optional<EnvList>& env = std::nullopt);

}  // namespace runplat
