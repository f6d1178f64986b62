// The text of qvaudio.txt, the program's own Equalizer APO configuration
// file: head, virtual 7.1, EQ, balance, extra volume, the qvdyn plug-in
// line, the A/B comparison form, the inactive header and the microphone
// sections. Texts are joined with LF; the writer turns them into CR LF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_value.h"

namespace qva {

// A line fit for Equalizer APO: CR, LF and the other C0 controls, U+0085,
// U+2028 and U+2029 become blanks, so no text taken from the settings (a
// user preset's name, a path) can start a configuration line of its own.
std::string config_line_text(std::string_view line);

// The lines joined with LF and a final LF, each made safe first.
std::string join_config_lines(const std::vector<std::string>& lines);

// The active form for the working settings (effective settings plus "_rate",
// "_hrir_ok", "_dsp_path", "_room"). version is "v" + the version text.
std::string render_include_file(const JsonValue& settings, const std::optional<std::string>& guid,
                                std::string_view version, std::int64_t channels, bool bypass);

// The inactive form: the first two head lines only.
std::string inactive_include_header(std::string_view version);

// "Device: <guid>", or "Device: all" without a non-empty GUID.
std::string output_device_line(const std::optional<std::string>& guid);

// The measuring section of a microphone diagnosis step (2 or 3; plugin_path
// is used by step 3), followed by the extra output lines when given.
std::vector<std::string> voz_diag_section(int step, std::string_view mic_guid, std::string_view plugin_path,
                                          const std::optional<std::string>& output_line);

// Fixed notation with exactly one decimal, correctly rounded (halves to even).
std::string fixed1(double x);

}  // namespace qva
