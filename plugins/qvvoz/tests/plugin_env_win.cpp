/*
 * Finds the plug-in relative to the running test program and maps the existing block by name, with
 * each view owning its mapping and handle.
 */
#include "plugin_env.h"

#include <windows.h>

namespace qvvoz::test {

std::filesystem::path test_program_dir() {
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
    // n is the length without the terminator.
    return std::filesystem::path(std::wstring(buf, n)).parent_path();
}

// The test programs sit in tests/ below the plug-in's own build folder.
std::filesystem::path plugin_path() { return test_program_dir().parent_path() / L"qvvoz.dll"; }

std::unique_ptr<BlockView> BlockView::open() {
    HANDLE h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kVozShmName);
    if (!h) return nullptr;
    void* p = MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, kVozShmSize);
    if (!p) {
        // No BlockView owns the handle yet, so it is closed here.
        CloseHandle(h);
        return nullptr;
    }
    return std::unique_ptr<BlockView>(new BlockView(static_cast<VozShmBlock*>(p), h));
}

BlockView::~BlockView() {
    UnmapViewOfFile(block_);
    CloseHandle(static_cast<HANDLE>(os_));
}

} // namespace qvvoz::test
