// Stand-in for the installed program in the apply-step tests: records its
// command line and working folder in "relanzado.txt" beside itself.
#include <windows.h>

#include <string>

// Returns 1 when the record cannot be created; the waiting test then sees no file and times out.
int main() {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring out(self, n);
    // Built from the program's own path, because the working folder is one of the things under
    // test: C:\x\qvaudio.exe gives C:\x\relanzado.txt.
    out = out.substr(0, out.find_last_of(L'\\') + 1) + L"relanzado.txt";
    wchar_t cwd[MAX_PATH];
    DWORD c = GetCurrentDirectoryW(MAX_PATH, cwd);
    std::wstring text = std::wstring(GetCommandLineW()) + L"\n" + std::wstring(cwd, c) + L"\n";
    HANDLE h = CreateFileW(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    // The first call only measures. The length is passed without the terminator, so no zero byte
    // ends up in the file.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(h, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(h);
    return 0;
}
