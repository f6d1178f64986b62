// Platform bodies behind the document and file helpers (json_file_win.cpp,
// json_file_posix.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "sys.h"

namespace json_file_platform {

struct CivilTime {
    long long year = 1970;
    int month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Windows file-time ticks to the machine's local time; false when the
// conversion fails (a time too large for it).
bool local_time_from_ticks(std::uint64_t ticks, CivilTime& out);

// One level of copy_tree: lists `source` in listing order, recursing through
// `recurse` for folders that are not links and copying everything else.
std::optional<FileError> copy_entries(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace json_file_platform
