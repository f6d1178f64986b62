#include <windows.h>
#include <shlobj.h>

#include "app_main.h"
#include "sys.h"

namespace qva {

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

std::optional<std::string> startup_env_text(const char* name) {
    std::wstring wname = wide(name);
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring buf(n, L'\0');
    DWORD got = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
    if (got == 0 || got >= n) return std::nullopt;
    buf.resize(got);
    for (std::size_t i = 0; i < buf.size(); ++i) {  // an unpaired surrogate is not valid text
        wchar_t c = buf[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < buf.size() && buf[i + 1] >= 0xDC00 && buf[i + 1] <= 0xDFFF) {
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return std::nullopt;
        }
    }
    return narrow(buf);
}

}  // namespace qva
