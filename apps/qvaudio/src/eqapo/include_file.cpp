/*
 * Turns a settings state into the text of an Equalizer APO configuration. read_include_settings
 * first reduces the JSON to checked values, including the equaliser bands and the preamp derived
 * from them. render_include_file then gathers lines in signal order: device and stage, the
 * optional head-response mix, equaliser, balance, and last either the plug-in or a plain gain.
 * Channel, Device and Stage lines stay in force until the next one of their kind, so the order of
 * lines is part of the meaning. join_config_lines finally cleans each line and joins them.
 */
#include "include_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "eq.h"
#include "eqapo_layout.h"
#include "presets.h"
#include "qvdyn_params.h"
#include "room.h"
#include "spatial_tables.h"

namespace qva {

namespace {

// One source channel of the virtual room. channel is the name read in the Copy line, key forms the
// names of its two virtual channels, and position and suffix choose the response file: front with
// L gives az030L.wav.
struct VirtualSpeaker {
    std::string_view channel;
    std::string_view key;
    enum Position { front, center, side, rear } position;
    std::string_view suffix;
};

constexpr std::array<VirtualSpeaker, 7> kVirtualSpeakers{{
    {"L", "FL", VirtualSpeaker::front, "L"},
    {"R", "FR", VirtualSpeaker::front, "R"},
    {"C", "CC", VirtualSpeaker::center, ""},
    {"SL", "SL", VirtualSpeaker::side, "L"},
    {"SR", "SR", VirtualSpeaker::side, "R"},
    {"RL", "RL", VirtualSpeaker::rear, "L"},
    {"RR", "RR", VirtualSpeaker::rear, "R"},
}};

constexpr std::string_view kHeadLine1Start = "# QV Audio ";
constexpr std::string_view kHeadLine1End =
    " \xE2\x80\x94 archivo generado autom\xC3\xA1ticamente: se reescribe al cambiar perfil o preset.";
constexpr std::string_view kHeadLine2 =
    "# Para quitar QV Audio, borra la l\xC3\xADnea \xC2\xABInclude: qvaudio.txt\xC2\xBB de config.txt "
    "(o usa \xC2\xAB" "Estado inicial\xC2\xBB en la app).";

std::string text_of(std::int64_t v) { return std::to_string(v); }

// Pads with zeros to match the response file names: 0 gives 000 and 30 gives 030.
std::string three_digits(int angle) {
    std::string s = std::to_string(angle);
    while (s.size() < 3) s.insert(s.begin(), '0');
    return s;
}

// The plug-in's normalised value: clamped to 0..1, four decimals when finite.
std::string plugin_value(double x) {
    x = std::clamp(x, 0.0, 1.0);
    if (std::isfinite(x)) x = round_decimals(x, 4);
    return float_repr(x + 0.0);  // a clamped -0.0 is written 0.0
}

// Rounds before converting, since a plain cast would cut 0.29 * 100, which is just below 29 in
// binary, down to 28.
std::int64_t whole_percent(double fraction) { return saturate_to_i64(round_decimals(fraction * 100.0, 0)); }

std::string room_display_name(std::string_view room) {
    const JsonValue cat = room_catalogue();
    // Falls back to the entry "seca" when the room is unknown or has no name; the result is empty
    // if that one has none either.
    for (std::string_view id : {room, std::string_view("seca")}) {
        if (const JsonValue* entry = json_member(cat, id)) {
            if (const JsonValue* name = json_member(*entry, "name")) return value_str(*name);
        }
    }
    return {};
}

// Mixes eight channels down to L and R through head responses. Afterwards the other channels are
// silent, which is why render_include_file then treats the output as two channels. It ends with L
// R selected, so whatever follows must select its own channels.
void spatial_section(const IncludeSettings& settings, const IncludeInputs& in, std::vector<std::string>& out) {
    const std::string& head = settings.hrir_head;
    const SpeakerLayout& layout = settings.layout_b ? kSpeakerLayouts[1] : kSpeakerLayouts[0];
    const std::int64_t rate = in.rate != 0 ? in.rate : 48000;
    const std::string room = in.room.empty() ? std::string("seca") : in.room;
    const double u = settings.virt_fb;

    // The path uses backslashes and has the form folder, head, rate, then the room folder if there
    // is one. "seca" has no folder of its own: its files lie directly under the rate.
    std::string dir = std::string(kHrirFolder) + "\\" + head + "\\" + text_of(rate) + "\\";
    if (room != "seca") dir += room_folder_name(room) + "\\";

    // An unknown head affects just the heading, which then shows the first head's name; the path
    // keeps the given one.
    const HrirHead* head_row = find_hrir_head(head);
    const std::string_view head_name = head_row ? head_row->name : kHrirHeads[0].name;
    out.push_back("# --- QV Spatial: " + std::string(head_name) + " \xC2\xB7 " + std::string(layout.label) +
                  " \xC2\xB7 " + room_display_name(room) + " \xC2\xB7 " + text_of(rate) + " Hz ---");
    // These filters act on the source channels, so they must come before the Copy line that feeds
    // both ears. With u = 0.5 the gains are 1 dB, 1.25 dB and -2 dB; at 0 the block is left out.
    if (u > 0) {
        out.push_back("Channel: L R C");
        out.push_back(apo_filter_line({"PK", 4000, round_decimals(2 * u, 2), 1.3}));
        out.push_back("Channel: RL RR");
        out.push_back(apo_filter_line({"PK", 1100, round_decimals(2.5 * u, 2), 1.2}));
        out.push_back(apo_filter_line({"HSC", 6000, round_decimals(-4 * u, 2), 0.7}));
    }
    out.push_back("Channel: all");

    std::string fan = "Copy:";
    std::string left_sum, right_sum;
    // Each source is copied to two virtual channels, one per ear: L becomes VFL_L and VFL_R. The
    // sums built alongside, such as VFL_L+VFR_L and so on, are used once the copies have been
    // convolved.
    for (const auto& s : kVirtualSpeakers) {
        const std::string l = "V" + std::string(s.key) + "_L", r = "V" + std::string(s.key) + "_R";
        fan += " " + l + "=" + std::string(s.channel) + " " + r + "=" + std::string(s.channel);
        left_sum += (left_sum.empty() ? "" : "+") + l;
        right_sum += (right_sum.empty() ? "" : "+") + r;
    }
    out.push_back(fan + " V_LFE=LFE");
    for (const auto& s : kVirtualSpeakers) {
        int angle = 30;
        if (s.position == VirtualSpeaker::center) angle = 0;
        if (s.position == VirtualSpeaker::side) angle = layout.side;
        if (s.position == VirtualSpeaker::rear) angle = layout.rear;
        // Selecting just this pair keeps the convolution away from the other virtual speakers.
        // Only the side and rear angles depend on the layout; front stays at 30 and center at 0.
        out.push_back("Channel: V" + std::string(s.key) + "_L V" + std::string(s.key) + "_R");
        out.push_back("Convolution: " + dir + "az" + three_digits(angle) + std::string(s.suffix) + ".wav");
    }
    out.push_back("Channel: V_LFE");
    out.push_back("Filter: ON LP Fc 120 Hz");
    // L and R can be overwritten here because the sources live on in the virtual channels. The
    // low-passed LFE joins each ear at half amplitude, about -6 dB, and the remaining real
    // channels are zeroed so that nothing is heard twice.
    out.push_back("Copy: L=" + left_sum + "+0.5*V_LFE R=" + right_sum +
                  "+0.5*V_LFE C=0.0 LFE=0.0 SL=0.0 SR=0.0 RL=0.0 RR=0.0");
    out.push_back("Channel: L R");
    out.push_back("Preamp: -6 dB");
}

void gain_block(double g, std::vector<std::string>& out) {
    if (g == 0) return;
    out.push_back("# Volumen extra (ganancia) elegido en QV Audio");
    out.push_back("Channel: all");
    out.push_back("Preamp: " + fixed1(g) + " dB");
}

// Writes the plug-in line that carries dynamics, extra gain and limiter together. It also runs
// with dynamics off when there is extra gain; kOn is then 0 and the heading names only the gain
// and the limiter.
void dynamics_section(const IncludeSettings& settings, const std::string& dsp, std::vector<std::string>& out) {
    const double g = settings.gain;
    const bool dyn_on = settings.dyn_on;
    const double steps = settings.dyn_steps;
    const double floor = settings.dyn_floor;
    // The heading shows the gain as set by the user, while the plug-in receives the value limited
    // to 0..24 dB.
    const double raw_gain = settings.gain_db;

    std::string desc;
    if (dyn_on)
        desc += "pasos " + text_of(whole_percent(steps)) + " % \xC2\xB7 otros pisos " + text_of(whole_percent(floor)) +
                " % \xC2\xB7 ";
    if (raw_gain != 0) desc += "volumen extra +" + format_float(raw_gain, false) + " dB \xC2\xB7 ";
    desc += "limitador de seguridad";

    // Values are stored by parameter index and written later in kConfigLineOrder, so the order of
    // these assignments does not matter.
    std::array<double, qvdyn::kParamCount> values{};
    values[qvdyn::kSteps] = steps;
    values[qvdyn::kBoom] = 0;
    values[qvdyn::kShots] = 0;
    values[qvdyn::kFloor] = floor;
    values[qvdyn::kBoomUp] = 0;
    values[qvdyn::kShotUp] = 0;
    values[qvdyn::kX1] = qvdyn::kConfigX1;
    values[qvdyn::kX2] = qvdyn::kConfigX2;
    values[qvdyn::kX3] = qvdyn::kConfigX3;
    // The plug-in takes 0..1 values, so decibels are divided by the 24 dB range: 6 dB gives 0.25.
    // A preamp of -4.5 dB becomes 4.5 / 24 = 0.1875 below, and a positive preamp becomes 0.
    values[qvdyn::kGain] = g / 24.0;
    // Written as 0.9167 without extra gain and as 0.8333 with it.
    values[qvdyn::kCeil] = g == 0 ? 11.0 / 12.0 : 10.0 / 12.0;
    values[qvdyn::kOn] = dyn_on ? 1.0 : 0.0;
    values[qvdyn::kPre] = std::clamp(-settings.preamp, 0.0, 24.0) / 24.0;

    std::string line = "VSTPlugin: Library \"" + dsp + "\"";
    for (qvdyn::Param p : qvdyn::kConfigLineOrder) {
        line += " ";
        line += qvdyn::kParamNames[static_cast<std::size_t>(p)];
        line += " ";
        line += plugin_value(values[static_cast<std::size_t>(p)]);
    }
    out.push_back("# --- QV Dynamics: " + desc + " ---");
    out.push_back("Channel: L R");
    out.push_back(std::move(line));
    out.push_back("Channel: all");
}

}  // namespace

// Keeps one list element on one configuration line. A line break inside a label or path would
// otherwise begin a new command; "a\nb" becomes "a b".
std::string config_line_text(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20) {
            out.push_back(' ');
        } else if (c == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) == 0x85) {
            // U+0085, and below U+2028 and U+2029, are line breaks of several bytes. The index
            // skips their remaining bytes so that each yields one space; a sequence cut off at the
            // end is copied unchanged.
            out.push_back(' ');
            i += 1;
        } else if (c == 0xE2 && i + 2 < line.size() && static_cast<unsigned char>(line[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(line[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(line[i + 2]) == 0xA9)) {
            out.push_back(' ');
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string join_config_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += config_line_text(l);
        out += '\n';
    }
    return out;
}

std::string fixed1(double x) {
    // The largest double has 309 digits before the point; with sign, point and one decimal that is
    // 312 characters, so the buffer always suffices. to_chars ignores the locale and writes a
    // point, never a comma.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

std::string output_device_line(const std::optional<std::string>& guid) {
    return (guid && !guid->empty()) ? "Device: " + *guid : std::string("Device: all");
}

std::string inactive_include_header(std::string_view version) {
    // Both lines are comments, so a file holding just this header leaves the sound unchanged.
    return join_config_lines({std::string(kHeadLine1Start) + std::string(version) + std::string(kHeadLine1End),
                              std::string(kHeadLine2)});
}

IncludeSettings read_include_settings(const JsonValue& settings) {
    IncludeSettings r;
    r.spatial_on = json_truthy(json_member(settings, "spatial_on"));
    const JsonValue* head_v = json_member(settings, "hrir_head");
    // An empty head text would name an empty folder; the apply routine
    // copies the d1 set in that case, so the lines name d1 too.
    if (head_v && head_v->is_string() && !head_v->get<std::string>().empty()) r.hrir_head = head_v->get<std::string>();
    const JsonValue* layout_v = json_member(settings, "hrir_layout");
    r.layout_b = layout_v && layout_v->is_string() && layout_v->get<std::string>() == "b";
    r.virt_fb = std::clamp(settings_number(settings, "virt_fb"), 0.0, 2.0);
    r.gain_db = settings_number(settings, "gain_db");
    r.gain = std::clamp(r.gain_db, 0.0, 24.0);
    const JsonValue* dyn_on_v = json_member(settings, "dyn_on");
    // Dynamics count as on when the setting is absent.
    r.dyn_on = !dyn_on_v || json_truthy(*dyn_on_v);
    const JsonValue* dyn = json_member(settings, "dyn");
    auto dyn_number = [&](std::string_view key, double fallback) {
        // A missing, unconvertible or non-finite number gives the fallback.
        const JsonValue* v = dyn ? json_member(*dyn, key) : nullptr;
        if (!v) return fallback;
        auto f = value_float(*v);
        return f && std::isfinite(*f) ? *f : fallback;
    };
    r.dyn_steps = dyn_number("steps", 0.7);
    r.dyn_floor = dyn_number("floor", 0.5);
    if (const JsonValue* i = json_member(settings, "intensity")) {
        if (auto v = value_int(*i)) r.intensity = *v;
    }
    const JsonValue* preset = json_member(settings, "preset");
    r.preset_label = preset_label(preset ? *preset : JsonValue(nullptr), settings);
    if (const JsonValue* bv = json_member(settings, "balance")) {
        // Non-finite values are dropped here because the clamp below would not remove a NaN.
        if (auto v = value_float(*bv); v && std::isfinite(*v)) r.balance = *v;
    }
    r.balance = std::clamp(r.balance, -10.0, 10.0);
    // The bands must exist before the preamp, which is computed from their combined curve alone;
    // balance and extra gain play no part in it.
    r.bands = build_eq_bands(settings);
    r.preamp = compute_preamp(eq_curve(r.bands));
    return r;
}

std::string render_include_file(const IncludeSettings& settings, const IncludeInputs& in) {
    std::vector<std::string> out;
    const double g = settings.gain;
    // The head-response mix needs the setting, at least eight channels and usable response files;
    // if one is lacking, the file is written without it.
    const bool spatial = settings.spatial_on && in.channels >= 8 && in.hrir_ok;
    // True when only L and R carry the signal, either because the device has fewer than eight
    // channels or because the mix has just reduced them to two.
    const bool narrow = in.channels < 8 || spatial;

    out.push_back(std::string(kHeadLine1Start) + in.version + std::string(kHeadLine1End));
    out.push_back(std::string(kHeadLine2));
    out.push_back(output_device_line(in.guid));
    out.push_back("Stage: post-mix");
    if (spatial) spatial_section(settings, in, out);

    // The comparison mode drops equaliser, balance and dynamics but keeps the head-response mix
    // and the extra gain, so those two stay the same on both sides of the comparison.
    if (in.bypass) {
        out.push_back("# A/B: sin ecualizaci\xC3\xB3n (comparaci\xC3\xB3n)");
        out.push_back("Channel: all");
        out.push_back("Preamp: 0 dB");
        gain_block(g, out);
        return join_config_lines(out);
    }

    const EqBandLists& bands = settings.bands;
    out.push_back("# Perfil calibrado (" + text_of(static_cast<std::int64_t>(bands.calibration.size())) +
                  " filtros) + preset \xC2\xAB" + settings.preset_label + "\xC2\xBB al " +
                  text_of(settings.intensity) + " %");
    // The wide list leaves out LFE, so neither the preamp nor the filters touch it.
    out.push_back(narrow ? "Channel: L R" : "Channel: L R C RL RR SL SR");
    out.push_back("Preamp: " + fixed1(settings.preamp) + " dB");
    for (const auto& b : bands.calibration) out.push_back(apo_filter_line(b));
    for (const auto& b : bands.taste) out.push_back(apo_filter_line(b));

    const double b = settings.balance;
    // Balance only ever lowers the opposite side: 3 gives L 0.0 dB and R -3.0 dB, -3 the reverse.
    // The center channel is untouched.
    const double left = std::min(b, 0.0);
    const double right = 0.0 - std::max(b, 0.0);  // never -0.0
    if (left != 0 || right != 0) {
        out.push_back("# Balance izquierda/derecha");
        out.push_back(narrow ? "Channel: L" : "Channel: L SL RL");
        out.push_back("Preamp: " + fixed1(left) + " dB");
        out.push_back(narrow ? "Channel: R" : "Channel: R SR RR");
        out.push_back("Preamp: " + fixed1(right) + " dB");
    }
    out.push_back("Channel: all");
    // Exactly one branch applies the extra gain, so it is never counted twice. The plug-in line
    // addresses L and R alone and is therefore used only when narrow holds.
    if (!in.dsp_path.empty() && narrow && (settings.dyn_on || g > 0))
        dynamics_section(settings, in.dsp_path, out);
    else
        gain_block(g, out);
    return join_config_lines(out);
}

// Builds the capture section for the microphone: step 2 lowers it by 40 dB, any other step loads
// the plug-in with the listed parameters at zero. The lines are returned uncleaned;
// join_config_lines does that.
std::vector<std::string> voz_diag_section(int step, std::string_view mic_guid, std::string_view plugin_path,
                                          const std::optional<std::string>& output_line) {
    std::vector<std::string> out;
    out.push_back("# --- QV Voz \xC2\xB7 diagn\xC3\xB3stico (paso " + std::to_string(step) + ") ---");
    out.push_back("Device: " + std::string(mic_guid));
    out.push_back("Stage: capture");
    out.push_back("Channel: all");
    if (step == 2) {
        out.push_back("Preamp: -40 dB");
    } else {
        out.push_back("VSTPlugin: Library \"" + std::string(plugin_path) +
                      "\" GateOn 0.0 Gain 0.0 EqOn 0.0 CompOn 0.0 LimOn 0.0");
    }
    // Device and Stage would otherwise keep pointing at the microphone for whatever lines follow
    // this section.
    if (output_line) {
        out.push_back(*output_line);
        out.push_back("Stage: post-mix");
    }
    return out;
}

}  // namespace qva
