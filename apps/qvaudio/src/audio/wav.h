// WAV files of the virtual surround: the reader of the measured head
// responses (16/24-bit PCM, 32-bit float, plain or extensible) and the
// 32-bit float stereo image of a rendered room response.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio_result.h"

namespace qva {

struct WavData {
    std::vector<double> samples;  // interleaved, PCM scaled to -1..1
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
};

// A measured response split into its two ears.
struct StereoResponse {
    std::vector<double> left;
    std::vector<double> right;
};

AudioResult<WavData> read_wav(const std::filesystem::path& path);
// The same from bytes already in memory.
AudioResult<WavData> parse_wav(std::span<const std::uint8_t> bytes);

std::vector<double> decode_pcm16(std::span<const std::uint8_t> data);
std::vector<double> decode_pcm24(std::span<const std::uint8_t> data);
std::vector<double> strided_copy(std::span<const double> samples, std::size_t start, std::size_t step);

// Left/right of a read file for an output rate: "frecuencia distinta" when
// the rates differ; a mono file serves both ears; extra channels are dropped.
AudioResult<StereoResponse> stereo_response(const WavData& wav, std::uint32_t rate);

std::vector<std::uint8_t> float_wav_bytes(std::span<const double> left, std::span<const double> right,
                                          std::uint32_t rate);

}  // namespace qva
