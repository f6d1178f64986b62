#include <windows.h>
#include <shlobj.h>

#include "app_main.h"
#include "sys.h"
#include "windows_platform.h"

namespace qva {

void tune_process_heap() {
    // The C runtime allocates from the one process heap for every thread,
    // whose low-fragmentation front end gives freed blocks back to it: a
    // thread per request leaves nothing behind here.
}

std::vector<std::string> process_arguments(int, char**) {
    // The C runtime's argv is in the ANSI code page; the wide command line
    // keeps every character.
    std::vector<std::string> all = split_command_line(narrow(::GetCommandLineW()));
    if (!all.empty()) all.erase(all.begin());
    return all;
}

std::uint32_t current_process_id() { return ::GetCurrentProcessId(); }

namespace {

void write_handle_line(DWORD which, std::string_view text) {
    HANDLE h = ::GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;  // a GUI start without redirection
    std::string line(text);
    line += '\n';
    DWORD done = 0;
    ::WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
}

}  // namespace

void write_stdout_line(std::string_view text) { write_handle_line(STD_OUTPUT_HANDLE, text); }
void write_stderr_line(std::string_view text) { write_handle_line(STD_ERROR_HANDLE, text); }

bool process_is_admin() { return ::IsUserAnAdmin() != FALSE; }

std::optional<std::string> normal_start_refusal() { return std::nullopt; }

AudioPlatformPtr make_system_platform(const std::filesystem::path& data_dir) {
    return make_windows_platform(data_dir);
}

}  // namespace qva
