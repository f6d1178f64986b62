// Document files and file helpers of qvaudio: the settings documents' load
// and save, Equalizer APO text reading, folder copies, the legacy texts of
// file errors and local-time texts.
#pragma once

#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json_text.h"
#include "sys.h"  // FileError, utf8_path, path_utf8, read_file_bytes, ...

// The bytes of a saved document: json_dumps_indent at level 0 with every LF
// written as CR LF, no BOM, no final line break.
std::string json_document_bytes(const JsonValue& doc);

// Writes json_document_bytes(doc) to the target name with ".tmp" appended
// (created or emptied) and, only when that succeeded, renames it over the
// target. Returns the error of the failing step; the target is then
// unchanged. Callers log the failure.
[[nodiscard]] std::optional<FileError> save_json_file(const std::filesystem::path& target, const JsonValue& doc);

// Reads a settings document with the lenient reader; nothing when the file is
// missing, unreadable or not a valid document.
std::optional<JsonValue> load_json_document(const std::filesystem::path& path);

// Reads a text file: UTF-8 with invalid sequences as U+FFFD, a leading BOM
// dropped, CR LF and then lone CR turned into LF. On failure `out` is left
// empty and the read error is returned.
std::optional<FileError> read_text_universal(const std::filesystem::path& path, std::string& out);

// Copies a folder tree: creates the target with its parents, copies files over
// existing ones, recurses into sub-folders that are not links; deletes
// nothing. Returns the first error (what was copied stays).
std::optional<FileError> copy_tree(const std::filesystem::path& source, const std::filesystem::path& target);

// The legacy quoted form of a path text: single quotes (double quotes when it
// holds ' and no "), with \t \n \r \\ and the quote escaped.
std::string legacy_quote(std::string_view text);

// The legacy text of a file error with the path:
// "[Errno 2] No such file or directory: 'C:\\x\\y.txt'", "[Errno 13] Permission
// denied: ...", "[Errno 17] File exists: ...", "[WinError N] <message>: ...",
// or the error's own text, ": " and the quoted path.
std::string errno_error_text(const FileError& error, std::string_view path_text);
// Same for a path (only an actual std::filesystem::path picks this one, so a
// UTF-8 std::string never goes through the path's ANSI conversion).
template <class P>
    requires std::same_as<P, std::filesystem::path>
std::string errno_error_text(const FileError& error, const P& path) {
    return errno_error_text(error, std::string_view(path_utf8(path)));
}

// A Unix time (negative or NaN as the epoch) in the machine's local time,
// written into the pattern: every %Y (at least 4 digits), then %m %d %H %M %S
// (2 digits) replaced; any other character stays.
std::string format_local_time(double unix_seconds, std::string_view pattern);
