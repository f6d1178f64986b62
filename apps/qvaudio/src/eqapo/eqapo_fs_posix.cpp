/*
 * Implements the file-system calls on POSIX, where existence and folder checks look at the entry
 * itself rather than at what a link points to.
 */
#include <cerrno>
#include <system_error>

#include <sys/stat.h>

#include "eqapo_fs.h"
#include "own_folders.h"

namespace qva::eqapo_fs {

bool entry_exists(const std::filesystem::path& p) {
    std::error_code ec;
    // An entry whose status cannot be read counts as absent here; entry_state is the call that
    // reports such a failure.
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}

std::optional<FileError> entry_state(const std::filesystem::path& p, bool& exists) {
    struct stat st {};
    exists = false;
    if (::lstat(p.c_str(), &st) == 0) {
        exists = true;
        return std::nullopt;
    }
    // errno is saved at once because later calls may overwrite it. ENOENT alone means absent, with
    // exists left false.
    const int err = errno;
    if (err == ENOENT) return std::nullopt;
    return file_error_from_errno(err);
}

bool is_plain_directory(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::directory;
}

bool remove_tree_no_follow(const std::filesystem::path& p) {
    (void)delete_tree(p);
    // The delete result is ignored; success is judged by whether the entry is still there.
    return !entry_exists(p);
}

std::optional<FileError> copy_file_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return file_error_from_error_code(ec);
    return std::nullopt;
}

std::optional<std::filesystem::path> full_path(const std::filesystem::path& p) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(p, ec);
    if (ec) return std::nullopt;
    return abs;
}

bool is_held_open_error(const FileError& e) {
    return e.kind == FileError::Kind::permission_denied || e.os_code == EBUSY || e.os_code == ETXTBSY;
}

}  // namespace qva::eqapo_fs
