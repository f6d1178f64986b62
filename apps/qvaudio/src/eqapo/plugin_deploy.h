// File operations around Equalizer APO's configuration folder: plug-in
// copies named after their content, undoing the integration, the text-file
// reader and CR LF writer of config.txt, and the file-error text of the
// audio chain.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "audio_result.h"
#include "eqapo_layout.h"
#include "sys.h"

namespace qva {

// Integration texts in config.txt, shared with the uninstaller.
inline constexpr std::string_view kIncludeLine = "Include: qvaudio.txt";
inline constexpr std::string_view kIncludeLineLower = "include: qvaudio.txt";
inline constexpr std::string_view kMarkerLine =
    "# --- QV Audio (no borres esta l\xC3\xADnea si quieres que QV Audio funcione) ---";
inline constexpr std::string_view kMarkerNeedle = "QV Audio (no borres";
inline constexpr std::string_view kMarkerNeedleLower = "qv audio (no borres";
inline constexpr std::string_view kDisabledPrefix = "# (desactivado por QV Audio) ";

// "[Errno N] <system message>: '<path>'" for an error with a system code
// (the message cut before any " (os error"), else "<text>: '<path>'". The
// path is written as it is, without escaping.
std::string os_error_text(const FileError& error, std::string_view path_text);
std::string os_error_text(const FileError& error, const std::filesystem::path& path);

// The file's text (UTF-8, BOM dropped, line ends as LF); "" for a missing
// file; the error text otherwise (a folder, no rights, ...).
AudioResult<std::string> read_text_or_empty(const std::filesystem::path& path);

// Every LF of the text as CR LF.
std::string lf_to_crlf(std::string_view text);

// Writes the text with CR LF line ends to path + ".qva" and renames that over
// the path. The error text names the temporary file for a failed write and
// the path for a failed rename (the temporary file then stays).
std::optional<std::string> write_text_atomic_crlf(const std::filesystem::path& path, std::string_view text);

// ASCII lower-casing. For the integration texts it matches the full Unicode
// mapping: the only non-ASCII letters that lower-case to ASCII (the Kelvin
// sign to k, dotted capital I to i plus a combining dot) cannot complete any
// of the words compared.
std::string lower_ascii(std::string_view text);

// Copies the plug-in DLL to <config>\qvaudio_dsp\<name>_<hash8>.dll, hash8
// from the SHA-1 of its bytes, unless that file exists; then deletes the
// other entries of the folder except the other plug-in's copies (failures
// ignored). Returns the copy's absolute path text.
AudioResult<std::string> deploy_plugin_dll(const std::filesystem::path& config_dir, const std::filesystem::path& dll,
                                           std::string_view name);

// Restores config.txt from the backup, or without one removes the include
// and marker lines from it; then deletes the include file and the program's
// folders in the configuration folder (failures of those deletes ignored).
std::optional<std::string> remove_integration(const std::filesystem::path& config_dir,
                                              const std::filesystem::path& config_txt,
                                              const std::filesystem::path& include_file,
                                              const std::filesystem::path& backup_dir);

}  // namespace qva
