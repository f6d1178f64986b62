// Asks the shell to open a file, folder or web address: the core library's
// open_with_shell (ShellExecuteW "open"; xdg-open on Linux).
#pragma once

#include "process_run.h"

namespace qva {
using ::open_with_shell;
}  // namespace qva
