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

// Starts `program` (path or name found through the search rules) with `args`,
// no console window, standard input from nothing, both output pipes read to
// their ends on two reader threads. With a limit, the program and everything
// it started are ended once the limit has passed since the start (code -1),
// and readers still held open by a left-over grandchild at that point are
// released the same way.
// The system's own path of a tool (empty when unknown or not on this system).
std::filesystem::path default_tool_path(SystemTool tool);

Captured run_captured(const std::string& program, const std::vector<std::string>& args,
                      std::optional<std::chrono::milliseconds> limit, const EnvOverrides& env = {});

}  // namespace runplat
