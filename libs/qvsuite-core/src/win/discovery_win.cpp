// Windows bodies of discovery: App Paths in the registry, process snapshots,
// another process's command line, and the top-level windows.
#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <filesystem>

#include "discovery.h"
#include "sys.h"

namespace {

using NtQueryInformationProcessFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

// The address is looked up once and kept for later calls. It is null when ntdll does not export
// the function, so both command-line readers test it before use.
NtQueryInformationProcessFn nt_query() {
    static NtQueryInformationProcessFn fn = reinterpret_cast<NtQueryInformationProcessFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    return fn;
}

constexpr ULONG kProcessCommandLineInformation = 60;

// The counted UTF-16 text at the start of `buf`: none for a null pointer or
// an empty text.
std::optional<std::string> counted_text(const std::vector<unsigned char>& buf) {
    // The structure's Buffer points at the text itself, so `buf` must stay alive until narrow()
    // has made its result. Length counts bytes, hence the halving to UTF-16 units. The caller
    // makes sure that `buf` holds at least a whole UNICODE_STRING.
    UNICODE_STRING us;
    std::memcpy(&us, buf.data(), sizeof us);
    if (us.Buffer == nullptr || us.Length == 0) return std::nullopt;
    return narrow(std::wstring_view(us.Buffer, us.Length / 2));
}

// The command line through the information class of newer Windows.
std::optional<std::string> command_line_by_class(HANDLE process) {
    auto query = nt_query();
    if (!query) return std::nullopt;
    std::vector<unsigned char> buf(8192, 0);
    ULONG need = 0;
    LONG status = query(process, kProcessCommandLineInformation, buf.data(), static_cast<ULONG>(buf.size()), &need);
    if (status < 0) {
        // Only a reported size above the 8192 bytes offered means that the buffer was too small
        // and a second try can help; any other failure is final here and leaves the caller to its
        // second method.
        if (need <= buf.size()) return std::nullopt;
        buf.assign(need, 0);
        if (query(process, kProcessCommandLineInformation, buf.data(), need, &need) < 0) return std::nullopt;
    }
    if (buf.size() < sizeof(UNICODE_STRING)) return std::nullopt;
    return counted_text(buf);
}

// The command line read from the process's parameter block, where the
// information class is not known (Windows before 8.1, Wine).
std::optional<std::string> command_line_from_peb(std::uint32_t pid) {
    auto query = nt_query();
    if (!query) return std::nullopt;
    // Reading another process's memory takes more rights than the query in command_line_of, so
    // this opens a handle of its own.
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!process) return std::nullopt;
    std::optional<std::string> result;
    PROCESS_BASIC_INFORMATION info{};
    ULONG got = 0;
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS params{};
    SIZE_T read = 0;
    // Each step yields the address the next one reads: process information, then the PEB, then the
    // parameters, then the text. These addresses belong to the other process, so they go through
    // ReadProcessMemory and are never dereferenced here. The && chain stops at the first failure
    // or null pointer and leaves the result empty.
    if (query(process, ProcessBasicInformation, &info, sizeof info, &got) >= 0 && info.PebBaseAddress &&
        ReadProcessMemory(process, info.PebBaseAddress, &peb, sizeof peb, &read) && peb.ProcessParameters &&
        ReadProcessMemory(process, peb.ProcessParameters, &params, sizeof params, &read) &&
        params.CommandLine.Buffer && params.CommandLine.Length > 0) {
        // Length is in bytes: 12 bytes make a string of 6 units, and the read below again takes
        // the byte count.
        std::wstring text(params.CommandLine.Length / 2, L'\0');
        if (ReadProcessMemory(process, params.CommandLine.Buffer, text.data(), params.CommandLine.Length, &read))
            result = narrow(text);
    }
    CloseHandle(process);
    return result;
}

std::optional<std::string> read_app_path(bool machine, std::string_view exe_name) {
    std::wstring key = wide("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + std::string(exe_name));
    wchar_t buf[1024] = {};
    // In and out, the size counts bytes. A value longer than the buffer makes the call fail, and
    // the path then counts as absent.
    DWORD size = sizeof buf;
    if (RegGetValueW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                     buf, &size) != ERROR_SUCCESS)
        return std::nullopt;
    // An 8-character path comes back as 18 bytes with its terminator, so 9 units; cutting at the
    // first NUL leaves the 8.
    std::size_t units = size / sizeof(wchar_t);
    std::wstring_view text(buf, units);
    text = text.substr(0, text.find(L'\0'));
    return narrow(text);
}

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    // utf8_path comes first because Windows would read a plain narrow string in the active code
    // page.
    return std::filesystem::is_regular_file(utf8_path(path), ec);
}

}  // namespace

const DiscoverySystem& system_discovery() {
    static const DiscoverySystem sys{read_app_path, [](std::string_view n) { return env_var(n); }, is_regular_file,
                                     process_list, command_line_of};
    return sys;
}

std::optional<BrowserInfo> find_browser() { return find_windows_browser(system_discovery()); }

// The names carry ".exe" because the snapshot in process_list reports executable names with their
// extension.
const std::vector<std::string>& browser_process_names() {
    static const std::vector<std::string> names = {"msedge.exe", "chrome.exe", "brave.exe", "vivaldi.exe",
                                                   "opera.exe"};
    return names;
}

std::vector<ProcessEntry> process_list() {
    std::vector<ProcessEntry> list;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // A failed snapshot is INVALID_HANDLE_VALUE, not null, so a plain null test would miss it.
    if (snap == INVALID_HANDLE_VALUE) return list;
    PROCESSENTRY32W e{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    e.dwSize = sizeof e;
    if (Process32FirstW(snap, &e)) {
        do {
            std::wstring_view name(e.szExeFile, wcsnlen(e.szExeFile, MAX_PATH));
            list.push_back({narrow(name), e.th32ProcessID});
        } while (Process32NextW(snap, &e));
    }
    CloseHandle(snap);
    return list;
}

// Tries the information class first, since it needs only limited query rights, and falls back to
// the parameter block when that gives nothing. The first handle is closed before the fallback
// opens its own.
std::optional<std::string> command_line_of(std::uint32_t pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::nullopt;
    auto line = command_line_by_class(process);
    CloseHandle(process);
    if (line) return line;
    return command_line_from_peb(pid);
}

namespace {

// What match_window needs, handed through EnumWindows as its LPARAM. EnumWindows returns only
// after its last callback, so the state and the pid list it points to may live on the caller's
// stack.
struct MatchState {
    std::string class_prefix;
    std::wstring title_prefix;
    const std::vector<std::uint32_t>* pids;
    HWND found = nullptr;
};

// Returning TRUE moves on to the next window and FALSE ends the enumeration. The tests run in
// order of class prefix, title prefix and owning process, so the first window that passes all
// three is the one kept.
BOOL CALLBACK match_window(HWND hwnd, LPARAM param) {
    auto& st = *reinterpret_cast<MatchState*>(param);
    wchar_t cls[64] = {};
    int n = GetClassNameW(hwnd, cls, 64);
    if (n <= 0 || !narrow(std::wstring_view(cls, static_cast<std::size_t>(n))).starts_with(st.class_prefix))
        return TRUE;
    wchar_t title[256] = {};
    int t = GetWindowTextW(hwnd, title, 256);
    // The length test must precede the comparison, which looks at exactly as many characters as
    // the prefix has. An empty prefix accepts every title, even an empty one.
    if (t < 0 || static_cast<std::size_t>(t) < st.title_prefix.size() ||
        std::wstring_view(title, st.title_prefix.size()) != st.title_prefix)
        return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    for (auto p : *st.pids) {
        if (p == pid) {
            st.found = hwnd;
            return FALSE;
        }
    }
    return TRUE;
}

}  // namespace

std::optional<WindowHandle> enum_windows_match(std::string_view class_prefix, std::string_view title_prefix,
                                               const std::vector<std::uint32_t>& pids) {
    MatchState st{std::string(class_prefix), std::wstring(), &pids};
    std::wstring t = wide(title_prefix);
    // With the NUL left on, the prefix would match only titles that end exactly there.
    st.title_prefix = t.substr(0, t.size() - 1);  // without the NUL of wide()
    EnumWindows(match_window, reinterpret_cast<LPARAM>(&st));
    // EnumWindows also returns FALSE when the callback stops it on a match, so `found` and not its
    // return value tells the outcome.
    if (!st.found) return std::nullopt;
    return static_cast<WindowHandle>(st.found);
}
