// Simulated rooms for the virtual surround: the room catalogue and the
// render of one stereo impulse response per measured direction (direct
// sound, six first-order reflections, a decaying three-band noise tail
// matched in spectrum and energy), written as 32-bit float WAV files by
// worker threads sharing one read-only context.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio_result.h"
#include "json_text.h"
#include "wav.h"

namespace qva {

struct RoomParams {
    double width = 0, length = 0, height = 0;        // metres
    double rt60_low = 0, rt60_mid = 0, rt60_high = 0;  // seconds
    double drr = 0;                                    // direct-to-reverberant ratio, dB
    double refl = 0;                                   // reflection gain factor
};

// The eleven measured directions in file (stem) order.
inline constexpr std::array<std::string_view, 11> kRoomStems = {
    "az000", "az030L", "az030R", "az090L", "az090R", "az110L", "az110R", "az135L", "az135R", "az150L", "az150R"};
inline constexpr int kRoomRenderVersion = 2;

struct RoomRenderContext {
    std::atomic<std::uint64_t> next_job{0};
    std::vector<StereoResponse> responses;  // eleven, in stem order
    std::uint32_t rate = 0;
    RoomParams room;
    std::filesystem::path folder;
};

struct NoiseState {
    std::uint64_t seed = 0;
    std::uint64_t counter = 0;
};

// Result of one render job: the stem and, when it failed, the error text.
struct RoomJobResult {
    std::string stem;
    std::optional<std::string> error;
};

JsonValue room_catalogue_builtin();
JsonValue room_catalogue();

// The numbers of obj[key] when it is an array; "'key'" when obj is not an
// object or lacks the key.
AudioResult<std::vector<double>> json_number_list(const JsonValue& obj, std::string_view key);

// RoomParams of a built-in room: the first three numbers of "dim" and
// "rt60", "drr" and "refl" (0 when not numbers). Fails for a room that is not
// in the built-in catalogue or lacks three numbers in "dim" or "rt60".
AudioResult<RoomParams> room_params_for(std::string_view room_id);

// The room's folder name inside the rate folder: "sala_<id>_v2".
std::string room_folder_name(std::string_view room_id);

// Index into kRoomStems of the measured direction nearest to an azimuth.
std::size_t nearest_direction(double azimuth_deg);
// Azimuth of a stem: 0 for az000, the three digits, negated unless it ends in R.
double stem_azimuth(std::string_view stem);

// Sizes of one render (samples).
struct RoomRenderSizes {
    std::size_t tail_max = 0;  // longest decay x 1.1
    std::size_t total = 0;     // N = Lh + max(tail_max, Lh)
    std::size_t t0 = 0;        // tail delay, 6 ms
    std::size_t tail = 0;      // T = M - t0 (0 when M < t0)
    std::size_t tail_offset = 0;
};
RoomRenderSizes room_render_sizes(std::size_t response_length, std::uint32_t rate, const RoomParams& room);

// One stereo room response for an azimuth. Fails when a precondition is
// broken (eleven non-empty responses, right channels at least as long as
// the left, a tail of at least 2 samples) or the result is not finite.
AudioResult<StereoResponse> render_room_ir(std::span<const StereoResponse> responses, double azimuth_deg,
                                           std::uint32_t rate, const RoomParams& room, NoiseState& noise);

std::vector<double> gaussian_noise(NoiseState& noise, std::size_t count);
std::vector<double> third_octave_smooth(std::span<const double> power, std::span<const double> log_freq);
double pairwise_sum(std::span<const double> values);
// The k-th output (k >= 1) of a SplitMix64 generator started at `state`.
std::uint64_t splitmix64_output(std::uint64_t state, std::uint64_t k);

// Takes jobs from the context until none is left; one result per job taken.
std::vector<RoomJobResult> hrir_worker(RoomRenderContext& context);

// Number of render workers: the hardware threads, at most 11 (2 when unknown).
unsigned room_worker_count();
// Runs `workers` threads of hrir_worker on the context and joins them all;
// the first error text met (worker by worker in start order), or none.
std::optional<std::string> render_room_files(RoomRenderContext& context, unsigned workers);

}  // namespace qva
