/*
 * Implements the same calls on Windows, where most checks rest on file attributes. For a link or
 * junction these describe the entry itself, not its target.
 */
#include <windows.h>

#include "eqapo_fs.h"
#include "own_folders.h"

namespace qva::eqapo_fs {

namespace {

DWORD attributes(const std::filesystem::path& p) { return GetFileAttributesW(p.c_str()); }

}  // namespace

bool entry_exists(const std::filesystem::path& p) { return attributes(p) != INVALID_FILE_ATTRIBUTES; }

std::optional<FileError> entry_state(const std::filesystem::path& p, bool& exists) {
    exists = false;
    if (attributes(p) != INVALID_FILE_ATTRIBUTES) {
        exists = true;
        return std::nullopt;
    }
    const DWORD code = GetLastError();
    // A missing parent folder gives ERROR_PATH_NOT_FOUND and also means absent, so it is no error.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return file_error_from_win32(code);
}

bool is_plain_directory(const std::filesystem::path& p) {
    DWORD a = attributes(p);
    // Junctions and folder links carry the directory flag too, so the reparse flag has to be
    // tested as well.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool remove_tree_no_follow(const std::filesystem::path& p) {
    (void)delete_tree(p);
    return !entry_exists(p);
}

std::optional<FileError> copy_file_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return last_file_error();
    return std::nullopt;
}

std::optional<std::filesystem::path> full_path(const std::filesystem::path& p) {
    // With a zero size the call returns the length including the terminator; the second call
    // returns it without. For C:\a that is 5, then 4. A second result of n or more means the path
    // no longer fits.
    DWORD n = GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
    if (n == 0) return std::nullopt;
    std::wstring buf(n, L'\0');
    DWORD got = GetFullPathNameW(p.c_str(), n, buf.data(), nullptr);
    if (got == 0 || got >= n) return std::nullopt;
    buf.resize(got);
    return std::filesystem::path(buf);
}

bool is_held_open_error(const FileError& e) {
    return e.kind == FileError::Kind::permission_denied ||
           (e.win_code && (*e.win_code == ERROR_ACCESS_DENIED || *e.win_code == ERROR_SHARING_VIOLATION ||
                           *e.win_code == ERROR_LOCK_VIOLATION));
}

}  // namespace qva::eqapo_fs
