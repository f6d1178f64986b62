/*
 * Finds the running program's path through the /proc/self/exe link, or gives an empty string when
 * the link cannot be read.
 */
#include <filesystem>
#include <system_error>

#include "autostart.h"

namespace qva {

std::string running_program_path() {
    std::error_code ec;
    const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

}  // namespace qva
