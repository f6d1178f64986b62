// Update package reader: the zip directory, the choice of files under the
// package's top folder with path checks, and their unpacking into a target
// folder with our own DEFLATE decoder and CRC-32.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qvu {

// One entry of the central directory.
struct ZipEntry {
    std::string name;  // decoded (UTF-8 or code page 437), backslashes as slashes
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t header_offset = 0;  // of the local header, data prepended to the archive counted
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
};

struct ZipDirectory {
    std::vector<ZipEntry> entries;
    std::string error;  // empty on success
};

// Reads the end record and the central directory of an archive held in memory.
ZipDirectory read_zip_directory(std::string_view archive);

// A file to unpack: its entry and its relative path below the top folder
// (parts joined with "/", empty parts dropped).
struct PackageFile {
    std::size_t entry = 0;  // index into the directory's entries
    std::string relative;
};

struct PackageSelection {
    std::vector<PackageFile> files;
    std::string error;
};

// Chooses the files below "<top>/" (exact case): folder entries and other
// names are passed over, a first part "data" or "tools" (any case) is left
// out, and any name that could leave the target or that Windows cannot hold
// refuses the whole package ("ruta no permitida en el paquete: <name>").
// No file at all gives "el paquete no trae la carpeta <top>".
PackageSelection select_package_files(const std::vector<ZipEntry>& entries, std::string_view top);

// True when one "/"-separated part of a path may be written: not "." or "..",
// no ":", no control character, none of < > " | ? *, not ending in a dot or a
// blank, and not a Windows device name (CON, NUL, COM1, LPT1.txt ...).
bool path_part_allowed(std::string_view part);

struct EntryData {
    std::string bytes;
    std::string error;
};

// The unpacked content of one entry: local header, stored or deflated data,
// CRC-32 check.
EntryData read_entry_data(std::string_view archive, const ZipEntry& entry);

struct ExtractResult {
    std::uint64_t files = 0;  // files written
    std::string error;        // empty on success
    bool ok() const { return error.empty(); }
};

// Unpacks the "QVAudio/" folder of the package at `zip_path` into `target`.
// Everything that refuses the package as a whole is found before `target` is
// touched; then `target` is removed and rebuilt file by file, and the first
// failing file stops the run (files written before it stay).
ExtractResult extract_package(const std::filesystem::path& zip_path, const std::filesystem::path& target);

// Entry names with Windows folder separators, as slashes.
std::string backslash_to_slash(std::string_view text);

}  // namespace qvu
