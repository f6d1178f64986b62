// A small process runner for the native browser tests only: the product's
// runner lives in the core library.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "manual_pdf.h"

namespace qva::manualtest {

// Runs the program with the arguments, both output pipes captured; a program
// still running at the limit is killed with its process group (-1).
BrowserRun run_posix(const std::filesystem::path& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds limit);

}  // namespace qva::manualtest
