// Just enough WAV for qvvst_run: reads PCM 16/24/32-bit and float32
// (plain or extensible header), writes float32.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qv::vsthost {

struct PlanarAudio {
    int rate = 0;
    std::vector<std::vector<float>> channels; // [channel][frame]
};

bool read_wav(const std::filesystem::path& path, PlanarAudio* out, std::string* error);
bool write_wav_float(const std::filesystem::path& path, const PlanarAudio& audio, std::string* error);

} // namespace qv::vsthost
