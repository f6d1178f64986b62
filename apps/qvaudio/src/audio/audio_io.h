// Whole-file reads and replacing writes of the audio chain's binary files,
// with the legacy error texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio_result.h"

namespace qva {

AudioResult<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path);

// Writes the bytes whole to path + ".tmp", then moves that file over path.
// Returns the error text of the failing step (the temporary path for a
// failed write, the final path for a failed move), or nothing on success.
std::optional<std::string> write_file_via_temp(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace qva
