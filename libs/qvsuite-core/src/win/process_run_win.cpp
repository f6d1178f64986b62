// Windows bodies of the process runners: CreateProcessW with pipes and no
// console window, a job object so that the time limit ends what the program
// started too, ShellExecuteW for the shell's "open" verb.
#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <memory>
#include <thread>

#include "process_run.h"
#include "process_run_platform.h"
#include "process_run_win.h"
#include "sys.h"

namespace {

std::string last_error_text() { return file_error_display(file_error_from_win32(GetLastError())); }

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (h) CloseHandle(h);
        h = nullptr;
    }
    HANDLE release() {
        HANDLE v = h;
        h = nullptr;
        return v;
    }
};

// A modifiable command line for CreateProcessW.
std::vector<wchar_t> command_buffer(const std::string& program, const std::vector<std::string>& args) {
    std::wstring w = wide(build_command_line(program, args));
    return std::vector<wchar_t>(w.begin(), w.end());  // keeps the NUL that wide() appends
}

struct Reader {
    std::string bytes;
    std::atomic<bool> done{false};
    std::thread thread;
};

// Whether runs put their program into a job object (tests switch it off to
// see a run whose job cannot be made).
std::atomic<bool> g_jobs{true};

// Reads the pipe as data arrives, with no read that could block: a blocking
// read cannot be called back at the time limit while a grandchild that the
// ending did not reach still holds the pipe open. Once `stop` is set it
// takes what the pipe already holds and no more.
void start_reader(Reader& r, HANDLE pipe, const std::atomic<bool>& stop) {
    r.thread = std::thread([&r, pipe, &stop] {
        char buf[65536];
        int after_stop = 0;
        for (;;) {
            const bool last = stop.load();
            if (last && ++after_stop > 16) break;
            DWORD avail = 0;
            // Fails once the pipe has ended (every writer gone, nothing left).
            if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) break;
            if (avail == 0) {
                if (last) break;
                Sleep(5);
                continue;
            }
            DWORD got = 0;
            if (!ReadFile(pipe, buf, std::min<DWORD>(avail, sizeof buf), &got, nullptr) || got == 0) break;
            r.bytes.append(buf, got);
        }
        CloseHandle(pipe);
        r.done = true;
    });
}

std::string known_folder_text(REFKNOWNFOLDERID id) {
    PWSTR p = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &p)) && p) out = narrow(std::wstring_view(p));
    if (p) CoTaskMemFree(p);
    return out;
}

// Every value from the system's own calls, none from this process's
// environment.
SystemToolFacts system_facts() {
    SystemToolFacts f;
    wchar_t buf[MAX_PATH + 2];
    if (UINT n = GetWindowsDirectoryW(buf, MAX_PATH); n > 0 && n < MAX_PATH) f.windows_folder = narrow(std::wstring_view(buf, n));
    if (UINT n = GetSystemDirectoryW(buf, MAX_PATH); n > 0 && n < MAX_PATH) f.system_folder = narrow(std::wstring_view(buf, n));
    if (DWORD n = GetTempPathW(MAX_PATH + 2, buf); n > 0 && n <= MAX_PATH + 1) f.temp_folder = narrow(std::wstring_view(buf, n));
    wchar_t user[257];
    if (DWORD n = 257; GetUserNameW(user, &n) && n > 1) f.user_name = narrow(std::wstring_view(user, n - 1));
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1];
    if (DWORD n = MAX_COMPUTERNAME_LENGTH + 1; GetComputerNameW(computer, &n)) f.computer_name = narrow(std::wstring_view(computer, n));
    SYSTEM_INFO si{};
    GetNativeSystemInfo(&si);
    switch (si.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64: f.processor_architecture = "AMD64"; break;
        case PROCESSOR_ARCHITECTURE_ARM64: f.processor_architecture = "ARM64"; break;
        case PROCESSOR_ARCHITECTURE_INTEL: f.processor_architecture = "x86"; break;
        default: break;
    }
    f.user_profile = known_folder_text(FOLDERID_Profile);
    f.roaming_app_data = known_folder_text(FOLDERID_RoamingAppData);
    f.local_app_data = known_folder_text(FOLDERID_LocalAppData);
    f.program_data = known_folder_text(FOLDERID_ProgramData);
    f.program_files = known_folder_text(FOLDERID_ProgramFiles);
    return f;
}

}  // namespace

std::vector<wchar_t> environment_block(const EnvList& env) {
    // A later pair replaces an earlier one of the same name (names compare
    // without case, as Windows reads them).
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    for (const auto& [n, v] : env) {
        std::wstring name = wide(n).c_str();
        std::wstring value = wide(v).c_str();
        bool replaced = false;
        for (auto& e : entries)
            if (_wcsicmp(e.first.c_str(), name.c_str()) == 0) {
                e.second = value;
                replaced = true;
            }
        if (!replaced) entries.emplace_back(std::move(name), std::move(value));
    }
    // Windows keeps the block sorted by name, without case.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return _wcsicmp(a.first.c_str(), b.first.c_str()) < 0; });
    std::vector<wchar_t> out;
    for (const auto& [n, v] : entries) {
        out.insert(out.end(), n.begin(), n.end());
        out.push_back(L'=');
        out.insert(out.end(), v.begin(), v.end());
        out.push_back(L'\0');
    }
    if (out.empty()) out.push_back(L'\0');
    out.push_back(L'\0');
    return out;
}

void set_run_jobs_for_tests(bool usable) { g_jobs = usable; }

namespace {

}  // namespace

std::string oem_to_utf8(std::string_view bytes) {
    if (bytes.empty()) return {};
    int n = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    n = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
    if (n <= 0) return {};
    w.resize(static_cast<std::size_t>(n));
    return narrow(w);
}

namespace runplat {

EnvList system_tool_environment() { return ::system_tool_environment(system_facts()); }

std::filesystem::path default_tool_path(SystemTool tool) {
    wchar_t buf[MAX_PATH];
    const UINT n = tool == SystemTool::explorer ? GetWindowsDirectoryW(buf, MAX_PATH) : GetSystemDirectoryW(buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    const std::filesystem::path folder(std::wstring(buf, n));
    switch (tool) {
        case SystemTool::powershell: return folder / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
        case SystemTool::schtasks: return folder / L"schtasks.exe";
        case SystemTool::control: return folder / L"control.exe";
        case SystemTool::explorer: return folder / L"explorer.exe";
    }
    return {};
}

Captured run_captured(const std::string& program, const std::vector<std::string>& args,
                      std::optional<std::chrono::milliseconds> limit, const std::optional<EnvList>& env) {
    using Clock = std::chrono::steady_clock;
    Captured result;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE raw_out_r = nullptr, raw_out_w = nullptr, raw_err_r = nullptr, raw_err_w = nullptr;
    if (!CreatePipe(&raw_out_r, &raw_out_w, &sa, 0)) {
        result.start_error = last_error_text();
        return result;
    }
    Handle out_r(raw_out_r), out_w(raw_out_w);
    if (!CreatePipe(&raw_err_r, &raw_err_w, &sa, 0)) {
        result.start_error = last_error_text();
        return result;
    }
    Handle err_r(raw_err_r), err_w(raw_err_w);
    SetHandleInformation(out_r.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_r.h, HANDLE_FLAG_INHERIT, 0);
    Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));

    // Only the three standard handles go to the child, so that runs on other
    // threads never leak their pipe ends into this child (which would keep
    // their readers waiting).
    HANDLE inherit[3] = {null_in.h, out_w.h, err_w.h};
    DWORD inherit_count = null_in.h ? 3 : 2;
    HANDLE* inherit_list = null_in.h ? inherit : inherit + 1;
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<unsigned char> attr_buf(attr_size);
    auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    bool have_attrs = attr_size > 0 && InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                      UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit_list,
                                                inherit_count * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = have_attrs ? sizeof si : sizeof si.StartupInfo;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in.h;
    si.StartupInfo.hStdOutput = out_w.h;
    si.StartupInfo.hStdError = err_w.h;
    if (have_attrs) si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi{};
    auto cmd = command_buffer(program, args);
    DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    if (have_attrs) flags |= EXTENDED_STARTUPINFO_PRESENT;
    const auto start = Clock::now();
    std::vector<wchar_t> env_block;
    if (env) env_block = environment_block(*env);
    BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags,
                             env_block.empty() ? nullptr : env_block.data(), nullptr, &si.StartupInfo, &pi);
    DWORD start_code = ok ? 0 : GetLastError();
    if (have_attrs) DeleteProcThreadAttributeList(attrs);
    if (!ok) {
        result.start_error = file_error_display(file_error_from_win32(start_code));
        return result;
    }
    Handle process(pi.hProcess), thread(pi.hThread);
    // The job lets the limit end the programs the child started as well;
    // without it only the child itself is ended.
    // Its kill-on-close limit ends them too when this process ends before
    // the run does (a quit during a PDF export).
    Handle job(limit && g_jobs ? CreateJobObjectW(nullptr, nullptr) : nullptr);
    if (job.h) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &info, sizeof info);
    }
    if (job.h && !AssignProcessToJobObject(job.h, process.h)) job.reset();
    ResumeThread(thread.h);
    out_w.reset();
    err_w.reset();
    null_in.reset();

    std::atomic<bool> stop{false};
    Reader out, err;
    start_reader(out, out_r.release(), stop);
    start_reader(err, err_r.release(), stop);

    auto past_limit = [&] { return limit && Clock::now() - start > *limit; };
    // Without a job only the program itself can be ended; what it started
    // lives on, and the readers stop at the limit all the same.
    auto end_all = [&] {
        if (!job.h || !TerminateJobObject(job.h, 1)) TerminateProcess(process.h, 1);
    };
    for (;;) {
        DWORD w = WaitForSingleObject(process.h, 0);
        if (w == WAIT_OBJECT_0) {
            DWORD code = 0;
            result.code = GetExitCodeProcess(process.h, &code) ? static_cast<std::int32_t>(code) : -1;
            break;
        }
        if (w != WAIT_TIMEOUT) {
            result.code = -1;
            break;
        }
        if (past_limit()) {
            end_all();
            // Termination is asynchronous; a process that will not go is
            // not waited for beyond a short while.
            WaitForSingleObject(process.h, 5000);
            result.timed_out = true;
            result.code = -1;
            break;
        }
        Sleep(30);
    }
    // What the program started may still hold the output open: the job ends
    // it at the limit, and the readers stop there whatever holds the pipes.
    // The program's own exit code stays.
    while (limit && !result.timed_out && !(out.done && err.done)) {
        if (past_limit()) {
            if (job.h) TerminateJobObject(job.h, 1);
            result.timed_out = true;
            break;
        }
        Sleep(30);
    }
    if (result.timed_out) stop = true;
    out.thread.join();
    err.thread.join();
    result.out = std::move(out.bytes);
    result.err = std::move(err.bytes);
    return result;
}

}  // namespace runplat

std::optional<std::string> start_program(const std::string& program, const std::vector<std::string>& args,
                                         const std::string& working_dir, const std::optional<EnvList>& env) {
    auto cmd = command_buffer(program, args);
    std::vector<wchar_t> env_block;
    if (env) env_block = environment_block(*env);
    const std::wstring cwd = wide(working_dir);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No handle inheritance: the child must not keep the program's sockets
    // or files open after the program has ended.
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, env ? CREATE_UNICODE_ENVIRONMENT : 0,
                        env ? env_block.data() : nullptr, working_dir.empty() ? nullptr : cwd.c_str(), &si, &pi))
        return last_error_text();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return std::nullopt;
}

void end_running_programs() {}

void open_with_shell(const std::string& target) {
    const std::wstring w = wide(target);
    ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
