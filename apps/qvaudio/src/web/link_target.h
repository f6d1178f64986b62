// The fixed list of outside targets the page may ask the program to open by
// key (POST /api/open). The page never sends an address itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "maker_links.h"  // MakerLinks

namespace qva {

// The target of a whitelisted key (exact, case-sensitive), else none.
std::optional<std::string> link_target(std::string_view key);

// Targets of the Sound control panel are started with "control"; the rest
// go to the shell.
bool opens_with_control(std::string_view target);

}  // namespace qva
