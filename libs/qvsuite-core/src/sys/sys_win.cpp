// Windows bodies of the system helpers.
#include <windows.h>
#include <shellapi.h>

#include "sys.h"
#include "sys_platform.h"

namespace {

// FILETIME counts 100 ns ticks from 1601; this is its value at the start of 1970, 11644473600
// seconds later.
constexpr unsigned long long kUnixEpochTicks = 116444736000000000ULL;

// Full path of this executable through GetModuleFileNameW (grows the buffer
// for long paths); empty on failure.
std::wstring module_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        // For a cut path the call returns the full buffer size, so only a smaller n means a whole
        // path. Otherwise the buffer doubles, 260, 520 and so on up to 33280, the last size tried.
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        if (buf.size() >= 32768) return {};
        buf.resize(buf.size() * 2);
    }
}

// Closes the handle when the scope ends, on early returns too. An error read in a return
// expression is taken before this runs, so CloseHandle cannot overwrite it. Do not copy it: both
// copies would close the same handle.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
    }
};

// Writes all bytes to an open file handle.
std::optional<FileError> write_all(HANDLE h, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // goes as 1, 1 and 0.5.
        DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD put = 0;
        if (!WriteFile(h, p, chunk, &put, nullptr)) return file_error_from_win32(GetLastError());
        p += put;
        left -= put;
    }
    return std::nullopt;
}

}  // namespace

namespace sysplat {
std::filesystem::path executable_path() { return std::filesystem::path(module_path()); }
}  // namespace sysplat

FileError last_file_error() { return file_error_from_win32(GetLastError()); }

std::string system_error_message(std::uint32_t code) {
    wchar_t* buf = nullptr;
    // The system allocates the buffer, so the address of buf goes in under a cast and LocalFree
    // gives the memory back. Inserts are ignored because there are no arguments for placeholders
    // such as %1.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n != 0 && buf != nullptr) {
        text = narrow(std::wstring_view(buf, n));
        LocalFree(buf);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    if (text.empty()) text = "error del sistema " + std::to_string(code);
    return text;
}

std::optional<FileError> read_file_bytes(const std::filesystem::path& path, std::string& out) {
    out.clear();
    Handle f;
    // Sharing all three rights lets other programs write, rename or delete the file while it is
    // being read.
    f.h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f.h == INVALID_HANDLE_VALUE) return last_file_error();
    LARGE_INTEGER size{};
    if (GetFileSizeEx(f.h, &size) && size.QuadPart > 0) out.reserve(static_cast<std::size_t>(size.QuadPart));
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f.h, buf, sizeof buf, &got, nullptr)) {
            FileError e = last_file_error();
            out.clear();
            return e;
        }
        if (got == 0) break;
        out.append(buf, got);
    }
    return std::nullopt;
}

std::optional<FileError> write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
    Handle f;
    f.h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
    if (f.h == INVALID_HANDLE_VALUE) return last_file_error();
    if (auto e = write_all(f.h, bytes)) return e;
    // The handle is taken out of the guard so that it is closed only once and a failed close can
    // be reported.
    HANDLE h = f.h;
    f.h = INVALID_HANDLE_VALUE;
    if (!CloseHandle(h)) return last_file_error();
    return std::nullopt;
}

std::optional<FileError> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return last_file_error();
    return std::nullopt;
}

double unix_now() {
    FILETIME ft{};
    GetSystemTimePreciseAsFileTime(&ft);
    unsigned long long ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    if (ticks < kUnixEpochTicks) return 0.0;
    unsigned long long since = ticks - kUnixEpochTicks;
    // Whole seconds and the rest are converted apart, because today's tick count is above 2^53 and
    // would be rounded as a single double. 15000000 ticks give 1 + 0.5.
    return static_cast<double>(since / 10000000ULL) + static_cast<double>(since % 10000000ULL) / 10000000.0;
}

void info_box(std::string_view text, std::string_view caption) {
    MessageBoxW(nullptr, wide(text).c_str(), wide(caption).c_str(), MB_OK | MB_ICONINFORMATION);
}

bool running_as_administrator() {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    BOOL member = FALSE;
    // When an administrator's process is not elevated, its token holds the group for denying only,
    // so this answers false.
    return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size) &&
           CheckTokenMembership(nullptr, sid, &member) && member;
}

bool relaunch_elevated(const std::vector<std::string>& args) {
    std::wstring exe = module_path();
    std::wstring params = wide(elevated_parameters(args));
    std::wstring dir = program_folder().native();
    HINSTANCE r = ShellExecuteW(nullptr, L"runas", exe.c_str(), params.c_str(), dir.c_str(), SW_SHOWNORMAL);
    // ShellExecuteW reports success as a value above 32; a refused elevation prompt gives 5, so
    // false. On success this process keeps running beside the new one.
    return reinterpret_cast<INT_PTR>(r) > 32;
}

void kill_process(std::uint32_t pid) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (h == nullptr) return;
    TerminateProcess(h, 0);
    CloseHandle(h);
}

std::optional<FileError> append_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
    Handle f;
    // With append access alone, the system puts each write at the end of the file.
    f.h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f.h == INVALID_HANDLE_VALUE) return last_file_error();
    if (auto e = write_all(f.h, bytes)) return e;
    return std::nullopt;
}

namespace {

// The wide value of an environment variable; nothing when it is not set.
std::optional<std::wstring> env_wide(std::string_view name) {
    std::wstring w = wide(name);
    // Asked with no buffer, the call returns the size with the terminating 0; the second call
    // returns the length without it: "abc" gives 4, then 3.
    DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (n == 0) {
        // Set but empty, or not set at all.
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::wstring();
    }
    std::wstring buf(n, L'\0');
    DWORD got = GetEnvironmentVariableW(w.c_str(), buf.data(), n);
    if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    buf.resize(got < n ? got : n - 1);
    return buf;
}

// Whether UTF-16 units are whole text: every surrogate in a pair.
bool utf16_valid(std::wstring_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const wchar_t c = units[i];
        // D83D DE00 is one pair and is stepped over whole; D83D alone, or DE00 with no high unit
        // before it, fails in the next branch.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> env_var(std::string_view name) {
    auto value = env_wide(name);
    if (!value) return std::nullopt;
    return narrow(*value);
}

std::optional<std::string> env_text(std::string_view name) {
    auto value = env_wide(name);
    // A lone surrogate has no UTF-8 form, so such a value counts as not set; env_var hands it to
    // narrow instead.
    if (!value || !utf16_valid(*value)) return std::nullopt;
    return narrow(*value);
}

FileError file_error_from_error_code(const std::error_code& ec) {
    // The same number means different things by category: 5 is access denied in Win32 but an
    // input/output error in errno.
    if (ec.category() == std::system_category()) return file_error_from_win32(static_cast<std::uint32_t>(ec.value()));
    return file_error_from_errno(ec.value());
}

// The result counts its own closing 0, so "A" has size 2. Uses through c_str() do not notice, but
// code that goes by size() must drop the last unit.
std::wstring wide(std::string_view text) {
    std::u16string u = utf8_to_utf16(text);
    std::wstring w(u.begin(), u.end());
    w.push_back(L'\0');
    return w;
}

std::string narrow(std::wstring_view text) {
    std::u16string_view u(reinterpret_cast<const char16_t*>(text.data()), text.size());
    return utf16_to_utf8(u);
}

std::filesystem::path utf8_path(std::string_view text) {
    std::u16string u = utf8_to_utf16(text);
    // Built without wide(), whose extra 0 would become part of the path.
    return std::filesystem::path(std::wstring(u.begin(), u.end()));
}

std::string path_utf8(const std::filesystem::path& p) {
    const std::wstring& w = p.native();
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}
