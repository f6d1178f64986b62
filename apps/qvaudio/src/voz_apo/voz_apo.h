// What the Equalizer APO writer needs of the microphone filters: which
// capture device they work on, the one-line summary of the chain, and the
// configuration lines that load the plug-in with the user's values.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_platform.h"
#include "json_value.h"

namespace qva {

// The capture device the microphone filters work on: (endpoint id, name).
// The stored `dev` when it is still listed, else the first default
// microphone that is not a virtual cable, else the first such microphone.
// A failing device list counts as empty.
std::optional<std::pair<std::string, std::string>> resolve_microphone(AudioPlatform& platform,
                                                                      const JsonValue& voz_settings);

// "compuerta -45/-50 dB · ecualizador · ..." or "sin filtros".
std::string voz_summary(const JsonValue& voz_settings);

// The microphone section of the include file: comment, "Device: ",
// capture stage, the plug-in line with the 21 normalised parameters and,
// when `extra_line` is given, that line followed by "Stage: post-mix".
std::vector<std::string> voz_apo_section(const JsonValue& voz_settings, const std::string& device_text,
                                         const std::string& plugin_path,
                                         const std::optional<std::string>& extra_line = std::nullopt);

// Shortest text that reads back as the same double, in plain notation and
// without a fractional part when whole (-45, 2.5); `plus` adds "+" to
// positive values.
std::string voz_number_text(double v, bool plus = false);

} // namespace qva
