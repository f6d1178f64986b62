/*
 * Loads a plug-in DLL and ties its lifetime to a Library object, whose destructor frees it; UTF-8
 * paths are widened for the wide-character API.
 */
#include "testhost/vst_host.h"

#include <windows.h>

namespace qv::vsthost {

std::unique_ptr<Library> Library::load(const std::filesystem::path& path, std::string* error) {
    HMODULE h = LoadLibraryW(path.wstring().c_str());
    if (!h) {
        if (error) *error = "LoadLibraryW failed (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    return std::unique_ptr<Library>(new Library(reinterpret_cast<void*>(h)));
}

Library::~Library() { FreeLibrary(reinterpret_cast<HMODULE>(handle_)); }

void* Library::symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    // MultiByteToWideChar treats a length of zero as an error, so an empty path returns early.
    if (utf8.empty()) return {};
    // The first call only counts the wide characters, without a terminator because the length is
    // given; the second fills the string.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return std::filesystem::path(w);
}

} // namespace qv::vsthost
