// Asks the shell to open a file, folder or web address.
#pragma once

#include <string>

namespace qva {

// ShellExecuteW with the verb "open", no parameters, no working folder and the
// normal window state; the shell's result is ignored. (Linux stand-in: starts
// xdg-open with the target as its one argument, without a shell.)
void open_with_shell(const std::string& target);

}  // namespace qva
