// Platform bodies behind the portable system helpers (sys_win.cpp, sys_posix.cpp).
#pragma once

#include <filesystem>

namespace sysplat {
// Full path of the running executable; empty when it cannot be found.
std::filesystem::path executable_path();
}  // namespace sysplat
