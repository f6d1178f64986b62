// The last stage of an update, run by a copy of the program in a process of
// its own: wait for the old program, unpack the package, move the old
// installation aside, move the new version in, roll back on failure, write
// the log and the result file and start the program again.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_value.h"
#include "sys.h"

namespace qva {

// The apply step's arguments, from the command line.
struct ApplyRequest {
    std::string source;
    std::string install;
    std::string version;
    std::string from;
    std::uint32_t pid = 0;
    bool quiet = false;
    bool no_relaunch = false;
};

// A folder's entries in the system's order: each entry's name, or the error
// of an entry that could not be read; the folder's own error when it cannot
// be opened.
struct DirEntryRead {
    std::string name;
    std::optional<FileError> error;
};
struct DirRead {
    std::vector<DirEntryRead> entries;
    std::optional<FileError> error;
};
DirRead read_dir_entries(const std::filesystem::path& folder);

// The system calls of the step, replaceable by tests.
struct ApplyOps {
    // Rename replacing an existing file (not a folder).
    std::function<std::optional<FileError>(const std::filesystem::path&, const std::filesystem::path&)> rename;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Waits for the process to end (at most the given time); false when it
    // could not be opened.
    std::function<bool(std::uint32_t pid, std::chrono::milliseconds)> wait_process;
    // Starts a program detached in a new process group; the error text on failure.
    std::function<std::optional<std::string>(const std::filesystem::path& exe, const std::vector<std::string>& args,
                                             const std::filesystem::path& cwd)>
        start_detached;
    // True for a symbolic link, a junction or any other reparse point.
    std::function<bool(const std::filesystem::path&)> is_link;
    // Local time text of the log lines.
    std::function<std::string()> log_time;
    std::function<DirRead(const std::filesystem::path&)> read_dir = read_dir_entries;
};

// The system's own calls.
ApplyOps system_apply_ops();

// The developer-notes file kept in place by the step (a build setting).
inline constexpr std::string_view kDevNotesFile = "notas_desarrollo.txt";

// Copies the running executable to <install>/data/actualizacion/qvaudio.exe
// and starts it with the apply step's command line; the error text on failure.
std::optional<std::string> start_apply(const std::filesystem::path& install_dir, const std::filesystem::path& source,
                                       std::string_view new_version, std::string_view old_version);

JsonValue apply_update(const ApplyRequest& request, const ApplyOps& ops);
inline JsonValue apply_update(const ApplyRequest& request) { return apply_update(request, system_apply_ops()); }

// Up to 10 renames, 1 s apart while the target answers access denied.
std::optional<FileError> move_with_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                                         const ApplyOps& ops);
// The names of a folder's entries sorted by their UTF-8 bytes; an entry that
// cannot be read is skipped and its error kept in `unreadable`.
struct DirNames {
    std::vector<std::string> names;
    std::vector<FileError> unreadable;
    std::optional<FileError> error;
};
DirNames list_dir_names(const std::filesystem::path& folder, const ApplyOps& ops);
// Files below a folder; links and junctions count as one file, never entered.
std::uint64_t count_files(const std::filesystem::path& folder, const ApplyOps& ops);
void update_log(const std::filesystem::path& log, std::string_view message, const ApplyOps& ops);

// Removes an entry of `parent`: a folder with its content, links and
// junctions themselves only (never what they point to).
std::optional<FileError> remove_entry_tree(const std::filesystem::path& path, const ApplyOps& ops);

}  // namespace qva
