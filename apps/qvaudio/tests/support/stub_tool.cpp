// A stand-in for a command-line tool of Windows (powershell.exe,
// schtasks.exe) in the Wine tests. It appends its whole command line as one
// UTF-8 line to the file named by QVA_STUB_LOG, prints QVA_STUB_OUT, and
// exits with the n-th code of the comma-separated QVA_STUB_CODES, n being
// the number of lines the log held before (the last code repeats). With
// QVA_STUB_SLEEP_MS it first waits that long (a process for others to end).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring env(const wchar_t* name) {
    wchar_t buf[32768];
    const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    return (n > 0 && n < 32768) ? std::wstring(buf, n) : std::wstring();
}

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

int main() {
    if (const std::wstring ms = env(L"QVA_STUB_SLEEP_MS"); !ms.empty()) Sleep(static_cast<DWORD>(_wtoi(ms.c_str())));
    const std::wstring log = env(L"QVA_STUB_LOG");
    std::size_t calls = 0;
    if (!log.empty()) {
        if (FILE* f = _wfopen(log.c_str(), L"rb")) {
            for (int c; (c = std::fgetc(f)) != EOF;) calls += c == '\n';
            std::fclose(f);
        }
        if (FILE* f = _wfopen(log.c_str(), L"ab")) {
            const std::string line = utf8(GetCommandLineW()) + "\n";
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
    }
    const std::string out = utf8(env(L"QVA_STUB_OUT"));
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::vector<int> codes;
    const std::string list = utf8(env(L"QVA_STUB_CODES"));
    std::size_t at = 0;
    while (at <= list.size() && !list.empty()) {
        std::size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        codes.push_back(std::atoi(list.substr(at, comma - at).c_str()));
        at = comma + 1;
    }
    if (codes.empty()) return 0;
    return codes[calls < codes.size() ? calls : codes.size() - 1];
}
