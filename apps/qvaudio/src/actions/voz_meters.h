// Live meters of the microphone chain and the before/after recordings: the
// plug-in's shared block (through the platform) and the program's own level
// meter, simulated in demo mode.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"

namespace qva {

// Milliseconds since 1970 (0 before 1970); recording ids and heartbeats.
std::uint64_t unix_ms();
using UnixMsFn = std::function<std::uint64_t()>;

// A plug-in heartbeat younger than this gives a live meter.
inline constexpr double kMeterFreshMs = 1500.0;
// Demo recordings are ready this long after their request.
inline constexpr std::uint64_t kDemoClipDelayMs = 5500;

// One status poll of the shared block: keep-alive, and the recording
// request while it has not reached a block yet. The caller holds the state lock.
std::optional<JsonValue> voz_beat(Backend& backend, BackendState& state, const UnixMsFn& clock = unix_ms);

// POST /api/voz/rec: {ok, id}.
JsonValue voz_rec_post(Backend& backend);
JsonValue voz_rec_post_at(Backend& backend, const UnixMsFn& clock);

// GET /api/voz/meter: {ok, meter, fresh, app, app_err, plugin, rec, rec_ready}.
JsonValue voz_live_json(Backend& backend);
JsonValue voz_live_json_at(Backend& backend, const UnixMsFn& clock);

// GET /api/voz/wav?which=antes|despues&id=N: the WAV bytes, or none (404).
std::optional<std::string> voz_clip_wav(Backend& backend, const std::string& which, std::uint64_t id);
std::optional<std::string> voz_clip_wav_at(Backend& backend, const std::string& which, std::uint64_t id,
                                           const UnixMsFn& clock);

// A 16-bit mono PCM WAV file.
std::string wav_mono16_bytes(std::uint32_t rate, const std::vector<std::int16_t>& samples);

// The simulated meter of demo mode at time `ms` for the settings' `p`.
JsonValue demo_meter(std::uint64_t ms, const JsonValue& p);
// The simulated 5 s clips of demo mode (80,000 samples at 16,000 Hz).
std::vector<std::int16_t> demo_clip(bool after);

} // namespace qva
