// Windows bodies of the local-time conversion and the folder listing.
#include <windows.h>

#include "json_file_platform.h"

namespace json_file_platform {

bool local_time_from_ticks(std::uint64_t ticks, CivilTime& out) {
    FILETIME ft;
    // FILETIME holds the 64-bit tick count as two 32-bit halves.
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    SYSTEMTIME utc{}, local{};
    if (!FileTimeToSystemTime(&ft, &utc)) return false;
    // The null zone means the machine's current one. `out` is written after both conversions
    // succeed, so a failure leaves the caller's values as they were.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return false;
    out.year = local.wYear;
    out.month = local.wMonth;
    out.day = local.wDay;
    out.hour = local.wHour;
    out.minute = local.wMinute;
    out.second = local.wSecond;
    return true;
}

std::optional<FileError> copy_entries(const std::filesystem::path& source, const std::filesystem::path& target) {
    WIN32_FIND_DATAW fd{};
    std::filesystem::path pattern = source / L"*";
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return last_file_error();
    std::optional<FileError> result;
    // FindFirstFileW has already delivered the first entry, so the body runs before the next one
    // is requested. Errors leave through break, which lets FindClose run.
    for (;;) {
        std::wstring name = fd.cFileName;
        if (name != L"." && name != L"..") {
            std::filesystem::path from = source / name, to = target / name;
            bool folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            // Symbolic links and junctions are name-surrogate reparse points.
            bool link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(fd.dwReserved0);
            // Entering a linked folder could lead back to a parent and recurse without end, so
            // links go to the copy branch instead.
            if (folder && !link) {
                if ((result = create_folders(to))) break;
                if ((result = copy_entries(from, to))) break;
            } else if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
                // FALSE lets the copy overwrite an existing file. The error has to be taken before
                // another system call can replace it.
                result = last_file_error();
                break;
            }
        }
        if (!FindNextFileW(h, &fd)) {
            DWORD err = GetLastError();
            // Running out of entries also arrives as a failed call; other codes are real errors
            // and are returned.
            if (err != ERROR_NO_MORE_FILES) result = file_error_from_win32(err);
            break;
        }
    }
    FindClose(h);
    return result;
}

}  // namespace json_file_platform
