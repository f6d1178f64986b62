/*
 * Reads and replaces whole binary files for the audio chain, turning a failed step into an error
 * text for the path concerned.
 */
#include "audio_io.h"

#include "json_file.h"
#include "sys.h"

namespace qva {

AudioResult<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path) {
    std::string raw;
    // Inside qva the plain name finds this function and hides the global one, so the :: is needed.
    if (auto err = ::read_file_bytes(path, raw)) {
        return AudioResult<std::vector<std::uint8_t>>::failure(errno_error_text(*err, path));
    }
    return std::vector<std::uint8_t>(raw.begin(), raw.end());
}

std::optional<std::string> write_file_via_temp(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Until the move, path keeps its old content, so a failed write does not damage it.
    if (auto err = write_file_bytes(tmp, view)) return errno_error_text(*err, tmp);
    if (auto err = rename_replace(tmp, path)) return errno_error_text(*err, path);
    return std::nullopt;
}

}  // namespace qva
