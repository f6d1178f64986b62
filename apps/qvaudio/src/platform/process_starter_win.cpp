#include "process_starter.h"

#include <windows.h>

#include <vector>

#include "sys.h"

namespace qva {

namespace {
class WinProcessStarter final : public ProcessStarter {
public:
    bool start_detached(const std::string& program, const std::string& working_dir) override {
        const std::wstring app = wide(program);
        const std::wstring cwd = wide(working_dir);
        // The command line is the quoted program name alone; CreateProcessW
        // may write into it, so it lives in a buffer of its own.
        std::wstring quoted = L"\"" + std::wstring(app.c_str()) + L"\"";
        std::vector<wchar_t> cmd(quoted.begin(), quoted.end());
        cmd.push_back(L'\0');
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            working_dir.empty() ? nullptr : cwd.c_str(), &si, &pi))
            return false;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return true;
    }
};
}  // namespace

std::shared_ptr<ProcessStarter> default_process_starter() { return std::make_shared<WinProcessStarter>(); }

}  // namespace qva
