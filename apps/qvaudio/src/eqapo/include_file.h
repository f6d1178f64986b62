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

#include "eq.h"
#include "json_value.h"

namespace qva {

// A line fit for Equalizer APO: CR, LF and the other C0 controls, U+0085,
// U+2028 and U+2029 become blanks, so no text taken from the settings (a
// user preset's name, a path) can start a configuration line of its own.
std::string config_line_text(std::string_view line);

// The lines joined with LF and a final LF, each made safe first.
std::string join_config_lines(const std::vector<std::string>& lines);

// What the apply routine decided about the output and the files beside the
// configuration before anything is written; the writers take these as they
// are and look nothing up themselves.
struct IncludeInputs {
    std::string version;              // "v" + the version text
    std::optional<std::string> guid;  // the output device's endpoint GUID
    std::int64_t channels = 2;        // the output's channel count
    std::int64_t rate = 48000;        // the output's sample rate
    bool hrir_ok = true;              // a head-response set exists for this output
    std::string dsp_path;             // the dynamics plug-in's copy; empty without one
    std::string room = "seca";        // the room rendered for this rate, "seca" for none
    bool bypass = false;              // the plain side of the A/B comparison
    int diag_step = 0;                // the running microphone diagnosis step, 0 for none
};

// The settings the include file is made of, read once from the working
// settings (the effective settings, with spatial_on off on the Windows route).
// A number that is not finite (a "nan" text in a hand-edited document)
// counts as absent and gives the default.
struct IncludeSettings {
    bool spatial_on = false;
    std::string hrir_head = "d1";  // an empty head text counts as d1
    bool layout_b = false;         // hrir_layout "b"
    double virt_fb = 0;            // 0..2
    double gain_db = 0;            // as set (its text names it)
    double gain = 0;               // 0..24
    bool dyn_on = true;
    double dyn_steps = 0.7;
    double dyn_floor = 0.5;
    std::int64_t intensity = 100;
    std::string preset_label;
    double balance = 0;            // -10..10
    EqBandLists bands;
    double preamp = 0;             // of the summed EQ curve
};
IncludeSettings read_include_settings(const JsonValue& settings);

// The active form.
std::string render_include_file(const IncludeSettings& settings, const IncludeInputs& inputs);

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
