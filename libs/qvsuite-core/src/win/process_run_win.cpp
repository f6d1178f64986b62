// Windows bodies of the process runners: CreateProcessW with pipes and no
// console window, a job object so that the time limit ends what the program
// started too, ShellExecuteW for the shell's "open" verb.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <memory>
#include <thread>

#include "process_run.h"
#include "process_run_platform.h"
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

void start_reader(Reader& r, HANDLE pipe) {
    r.thread = std::thread([&r, pipe] {
        char buf[65536];
        DWORD got = 0;
        while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) r.bytes.append(buf, got);
        CloseHandle(pipe);
        r.done = true;
    });
}

// The program's environment block with `set` in place of its own values,
// sorted by name as Windows keeps it ("=C:" entries first).
std::vector<wchar_t> environment_with(const EnvOverrides& set) {
    std::vector<std::wstring> entries;
    std::vector<std::wstring> names;
    for (const auto& [n, v] : set) names.push_back(wide(n).c_str());
    if (LPWCH block = GetEnvironmentStringsW()) {
        for (LPWCH p = block; *p; p += wcslen(p) + 1) {
            const std::wstring entry(p);
            const std::wstring name = entry.substr(0, entry.find(L'=', 1));
            bool replaced = false;
            for (const auto& n : names) replaced = replaced || _wcsicmp(n.c_str(), name.c_str()) == 0;
            if (!replaced) entries.push_back(entry);
        }
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [n, v] : set) entries.push_back(std::wstring(wide(n).c_str()) + L"=" + wide(v).c_str());
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const std::wstring an = a.substr(0, a.find(L'=', 1)), bn = b.substr(0, b.find(L'=', 1));
        return _wcsicmp(an.c_str(), bn.c_str()) < 0;
    });
    std::vector<wchar_t> out;
    for (const auto& e : entries) {
        out.insert(out.end(), e.begin(), e.end());
        out.push_back(L'\0');
    }
    out.push_back(L'\0');
    return out;
}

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
                      std::optional<std::chrono::milliseconds> limit, const EnvOverrides& env) {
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
    if (!env.empty()) env_block = environment_with(env);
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
    Handle job(limit ? CreateJobObjectW(nullptr, nullptr) : nullptr);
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

    Reader out, err;
    start_reader(out, out_r.release());
    start_reader(err, err_r.release());

    auto past_limit = [&] { return limit && Clock::now() - start > *limit; };
    auto end_all = [&] {
        if (!job.h || !TerminateJobObject(job.h, 1)) TerminateProcess(process.h, 1);
    };
    bool ended = false;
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
            WaitForSingleObject(process.h, INFINITE);
            ended = true;
            result.timed_out = true;
            result.code = -1;
            break;
        }
        Sleep(30);
    }
    while (limit && !ended && !(out.done && err.done)) {
        if (past_limit()) {
            if (job.h) TerminateJobObject(job.h, 1);
            break;
        }
        Sleep(30);
    }
    out.thread.join();
    err.thread.join();
    result.out = std::move(out.bytes);
    result.err = std::move(err.bytes);
    return result;
}

}  // namespace runplat

std::optional<std::string> start_program(const std::string& program, const std::vector<std::string>& args,
                                         const std::string& working_dir) {
    auto cmd = command_buffer(program, args);
    const std::wstring cwd = wide(working_dir);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No handle inheritance: the child must not keep the program's sockets
    // or files open after the program has ended.
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        working_dir.empty() ? nullptr : cwd.c_str(), &si, &pi))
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
