// File-system calls of the Equalizer APO writer that differ between Windows
// and Linux: the checks and deletes must not follow symbolic links or
// junctions, and paths become absolute the way the system does it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "sys.h"

namespace qva::eqapo_fs {

// Any file-system entry of that name (a dangling link counts).
bool entry_exists(const std::filesystem::path& p);

// Whether an entry of that name exists (links not followed): false only when
// the system says it is not there; any other failure to read its metadata is
// the error.
std::optional<FileError> entry_state(const std::filesystem::path& p, bool& exists);

// An existing folder that is not itself a symbolic link, junction or other
// reparse point.
bool is_plain_directory(const std::filesystem::path& p);

// Deletes a file, or a folder with everything in it. Links and junctions met
// on the way are removed as entries; what they point to is never entered.
// Best effort: entries that resist stay. Returns false when p still exists.
bool remove_tree_no_follow(const std::filesystem::path& p);

// Copies a file over `to` (created or replaced).
std::optional<FileError> copy_file_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The absolute form of a path as the system computes it, or none.
std::optional<std::filesystem::path> full_path(const std::filesystem::path& p);

// Whether a failed rename means that another process holds the target open
// (access denied or a sharing violation), so that a later try may succeed.
bool is_held_open_error(const FileError& e);

}  // namespace qva::eqapo_fs
