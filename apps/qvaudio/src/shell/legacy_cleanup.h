// Removal of what earlier versions of the program left behind: two folders
// in the data folder and the recording files in the shared folder
// "QVAudio" under ProgramData. Only the listed names are touched, and links
// or junctions are removed as links, never followed.
#pragma once

#include <filesystem>
#include <optional>

namespace qva {

// The body of "qva-limpieza"; every error is ignored.
void legacy_cleanup(const std::filesystem::path& data_dir);

// The same with the ProgramData folder given (none: not set).
void legacy_cleanup_in(const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& program_data);

// Whether a shared-folder entry name is one of the old recording files.
bool is_legacy_recording_name(const std::string& name);

// ---- platform side (legacy_cleanup_win.cpp, legacy_cleanup_posix.cpp)

enum class CleanupEntry { missing, file, folder, link };
// What the entry itself is, without following a link or junction.
CleanupEntry cleanup_entry_kind(const std::filesystem::path& p);
// Deletes an entry as a file: a plain file or a link to a file (the link
// itself); false for folders and links to folders.
bool remove_file_entry(const std::filesystem::path& p);

}  // namespace qva
