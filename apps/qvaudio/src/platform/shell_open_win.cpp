/*
 * Opens a target through ShellExecuteW and drops the result, so callers get no success report.
 */
#include "shell_open.h"

#include <windows.h>
#include <shellapi.h>

#include "sys.h"

namespace qva {

void open_with_shell(const std::string& target) {
    const std::wstring w = wide(target);
    ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace qva
