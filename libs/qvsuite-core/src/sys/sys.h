// System helpers of the core library: text conversion for Win32 calls,
// UTF-8 paths, the program's own folder, the clock, small JSON files, file
// errors, message box, elevated relaunch and ending a process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "json_text.h"

// ---- File and system errors -----------------------------------------------

// A failed file or system call. On Windows `win_code` holds the system error
// code (GetLastError); on Linux the errno is kept in `os_code` only. `kind`
// classifies the error either way; `text` is the system's message (trailing
// white space removed), or the error's own text when it has no code.
struct FileError {
    enum class Kind { not_found, permission_denied, already_exists, other };
    Kind kind = Kind::other;
    std::optional<std::uint32_t> win_code;
    int os_code = 0;
    std::string text;
};

// Error of a Windows system code (kind derived from the code: 2/3/15/53/67 not
// found, 5 permission denied, 80/183 already exists).
FileError file_error_from_win32(std::uint32_t code);
// Error of an errno value (ENOENT/ENOTDIR not found, EACCES/EPERM permission
// denied, EEXIST already exists).
FileError file_error_from_errno(int err);
// Error without a code, with a text of its own.
FileError file_error_other(std::string text, FileError::Kind kind = FileError::Kind::other);
// Error of a std::error_code (a Windows system code when its category is the
// system category on Windows, else an errno value).
FileError file_error_from_error_code(const std::error_code& ec);
// The calling thread's last system error (GetLastError on Windows, errno on Linux).
FileError last_file_error();
// The core library's error text: the message, " (os error N)" when there is a code.
std::string file_error_display(const FileError& e);

// The system's message for a Windows system error code (FormatMessageW,
// inserts not expanded, trailing white space removed; "error del sistema N"
// when Windows has none). On Linux a short text naming the code.
std::string system_error_message(std::uint32_t code);

// ---- Text and paths ---------------------------------------------------------

// UTF-8 to UTF-16 (invalid bytes become U+FFFD).
std::u16string utf8_to_utf16(std::string_view text);
// UTF-16 to UTF-8 (unpaired surrogates become U+FFFD).
std::string utf16_to_utf8(std::u16string_view text);

// A std::filesystem::path from UTF-8 text (never through the ANSI code page).
std::filesystem::path utf8_path(std::string_view text);
// The UTF-8 text of a path (unrepresentable characters become U+FFFD).
std::string path_utf8(const std::filesystem::path& p);

#ifdef _WIN32
// UTF-16 units of a UTF-8 text followed by one NUL unit, for Win32 calls:
// the NUL is part of the string (size() counts it); pass .c_str() or .data().
std::wstring wide(std::string_view text);
// UTF-8 text of a UTF-16 buffer (unpaired surrogates become U+FFFD).
std::string narrow(std::wstring_view text);
#endif

// ---- Files ------------------------------------------------------------------

// Reads the whole file into `out`.
std::optional<FileError> read_file_bytes(const std::filesystem::path& path, std::string& out);
// Creates or truncates the file and writes `bytes` to it.
std::optional<FileError> write_file_bytes(const std::filesystem::path& path, std::string_view bytes);
// Renames `from` over `to`, replacing an existing target (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING on Windows).
std::optional<FileError> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Opens the file for appending (creating it; on Windows shared for reading,
// writing and deleting by other openers), writes `bytes` and closes it.
std::optional<FileError> append_file_bytes(const std::filesystem::path& path, std::string_view bytes);
// Creates a folder with its missing parents (an existing folder is success).
std::optional<FileError> create_folders(const std::filesystem::path& folder);

// ---- Helpers ------------------------------------------------------------

// The value of an environment variable as UTF-8 (read through the wide API on
// Windows); nothing when it is not set.
std::optional<std::string> env_var(std::string_view name);
// The value of an environment variable when it is valid Unicode text (no
// unpaired surrogate on Windows, valid UTF-8 on Linux); nothing when it is not
// set or not valid text.
std::optional<std::string> env_text(std::string_view name);

// Folder holding the running executable, computed once; "." when unknown.
const std::filesystem::path& program_folder();

// Current system time as Unix seconds with 100 ns resolution; 0.0 before 1970.
double unix_now();

// Reads a file holding one strict JSON value (no BOM, no NaN/Infinity, at most
// 127 nested containers, only blanks/tabs/CR/LF after it); nothing on any failure.
std::optional<JsonValue> read_json_file(const std::filesystem::path& path);

// The temporary name write_json_atomic uses: the extension replaced by "tmp",
// or ".tmp" appended when the name has none (instancia.json -> instancia.tmp).
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Creates the parent folders, writes the compact JSON of `value` to
// atomic_temp_path(path) and renames it over `path`. Returns the first
// failing step's error (the temporary file may remain).
std::optional<FileError> write_json_atomic(const std::filesystem::path& path, const JsonValue& value);

// The parameter text of relaunch_elevated: each argument in double quotes,
// joined by blanks (no escaping inside); empty for an empty list.
std::string elevated_parameters(const std::vector<std::string>& args);

// Shows an OK message box with the information icon and waits until it is
// closed (Linux stand-in: writes "caption: text" to standard error).
void info_box(std::string_view text, std::string_view caption);

// Starts the running executable again with administrator rights ("runas",
// working folder program_folder()); true when the start was accepted
// (Linux stand-in: always false).
bool relaunch_elevated(const std::vector<std::string>& args);

// Whether this process runs with administrator rights: its token counts as
// a member of the Administrators group (Linux stand-in: effective user root).
bool running_as_administrator();

// Terminates a process by id with exit code 0; silently does nothing when it
// cannot (Linux stand-in: SIGKILL).
void kill_process(std::uint32_t pid);
