// Windows bodies of the apply step: MoveFileExW renames, the wait for the
// old process, reparse-point tests and detached starts in a new process group.
#include <windows.h>

#include <thread>

#include "apply_step.h"
#include "json_file.h"
#include "process_run.h"
#include "update_actions.h"

namespace qva {

namespace {

constexpr DWORD kDetachedGroup = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;  // 0x208

// Reads GetLastError, so it must run straight after the failed call, before another system call
// can replace the code.
std::string last_error_text() { return file_error_display(file_error_from_win32(GetLastError())); }

std::optional<std::string> start_detached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                          const std::filesystem::path& cwd) {
    // CreateProcessW may write into its command line, so the text sits in a wstring of our own and
    // goes in through data(), not as a constant.
    std::wstring line = wide(build_command_line(path_utf8(exe), args));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, kDetachedGroup, nullptr, cwd.c_str(), &si,
                        &pi))
        return last_error_text();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return std::nullopt;
}

}  // namespace

ApplyOps system_apply_ops() {
    ApplyOps ops;
    ops.rename = [](const std::filesystem::path& a, const std::filesystem::path& b) { return rename_replace(a, b); };
    ops.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    // A wait needs only the SYNCHRONIZE right. False means the process could not be opened, for
    // example because it has already gone; true means it was waited for up to the limit, not that
    // it ended.
    ops.wait_process = [](std::uint32_t pid, std::chrono::milliseconds limit) {
        HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (!h) return false;
        WaitForSingleObject(h, static_cast<DWORD>(limit.count()));
        CloseHandle(h);
        return true;
    };
    ops.start_detached = start_detached;
    ops.is_link = [](const std::filesystem::path& p) {
        DWORD a = GetFileAttributesW(p.c_str());
        // A missing path gives INVALID_FILE_ATTRIBUTES, which has every bit set, so without the
        // first test it would pass for a link.
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    };
    ops.log_time = [] { return format_local_time(unix_now(), "%Y-%m-%d %H:%M:%S"); };
    return ops;
}

std::optional<std::string> start_apply(const std::filesystem::path& install_dir, const std::filesystem::path& source,
                                       std::string_view new_version, std::string_view old_version) {
    // Versions reach a command line: only plain version texts pass.
    if (!version_text_safe(new_version) || !version_text_safe(old_version)) return std::string("versión no válida");
    const auto upd = install_dir / "data" / "actualizacion";
    if (auto e = create_folders(upd)) return file_error_display(*e);
    std::wstring self(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    // Zero is a failure, and a length that fills the whole buffer means the path was cut.
    if (n == 0 || n >= self.size()) return last_error_text();
    self.resize(n);
    // The step is started from a copy in the update folder, because Windows does not let the file
    // of a running program be overwritten. FALSE lets this copy replace one left by an earlier
    // update.
    const auto copy = upd / "qvaudio.exe";
    if (!CopyFileW(self.c_str(), copy.c_str(), FALSE)) return last_error_text();
    std::vector<std::string> args{"--apply-update",  path_utf8(source),
                                  path_utf8(install_dir), std::to_string(GetCurrentProcessId()),
                                  "--version",       std::string(new_version),
                                  "--from-version",  std::string(old_version)};
    return start_detached(copy, args, upd);
}

}  // namespace qva
