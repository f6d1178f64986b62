// The include file's text: golden files for the main forms, and a table of
// the single lines that the other settings change.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "eqapo_test_util.h"
#include "include_file.h"
#include "json_reader.h"
#include "json_value.h"
#include "qvdyn_params.h"
#include "voz_apo.h"

namespace qva::test {
namespace {

// An optional, so that a test can pass nullopt for an output without a GUID.
const std::optional<std::string> kGuid = std::string(kOutGuid);

// Text that doesn't parse gives a null value instead of stopping the test.
JsonValue J(const std::string& text) { return parse_json_document_lenient(text).value_or(JsonValue()); }

// The common starting point: sections that would add lines are switched off, so a test sees just
// the effect of the setting it changes.
JsonValue plano_settings() {
    JsonValue s = default_state_document();
    s["preset"] = "plano";
    s["spatial_on"] = false;
    s["dyn_on"] = false;
    s["cal_points"] = JsonValue::object();
    s["balance"] = 0.0;
    s["active"] = true;
    return s;
}

JsonValue spatial_settings() {
    JsonValue s = plano_settings();
    s["spatial_on"] = true;
    return s;
}

// What the apply routine decides for an output of `channels` at 48 kHz with
// the head-response set in place and no dynamics plug-in.
IncludeInputs inputs(std::int64_t channels, const std::optional<std::string>& guid = kGuid) {
    IncludeInputs in;
    // The header test below passes the same version to inactive_include_header and compares the
    // result with the start of a golden file, so the two must change together.
    in.version = "v2.0.83";
    in.guid = guid;
    in.channels = channels;
    return in;
}

// Goes through read_include_settings as the program's input does, so limits and unreadable values
// are covered along with the text itself.
std::string render(const JsonValue& settings, const IncludeInputs& in) {
    return render_include_file(read_include_settings(settings), in);
}

std::vector<std::string> lines_of(const std::string& text) { return split_lines(text); }

// Compares whole lines: "Channel: L R" is not found in a file that only has "Channel: L R C RL RR
// SL SR".
bool has_line(const std::string& text, std::string_view line) {
    for (const auto& l : lines_of(text))
        if (l == line) return true;
    return false;
}

// The whole text is compared, so order, blank lines and header count too. A deliberate change of
// the output means changing the golden files with it.
TEST(EqapoInclude, GoldenFiles) {
    struct Case {
        const char* golden;
        JsonValue settings;
        IncludeInputs inputs;
    };
    IncludeInputs room = inputs(8);
    room.room = "pequena";
    JsonValue ku = spatial_settings();
    ku["hrir_head"] = "ku100";
    ku["hrir_layout"] = "b";
    ku["virt_fb"] = 1.0;
    IncludeInputs ku_inputs = inputs(8);
    // The one case here that leaves the default sample rate.
    ku_inputs.rate = 96000;
    JsonValue dyn = plano_settings();
    dyn["gain_db"] = 30u;
    dyn["dyn_on"] = true;
    // The gain of 30 is rendered twice: here with a plug-in path and dynamics on, and below
    // without either.
    IncludeInputs dyn_inputs = inputs(2);
    dyn_inputs.dsp_path = "C:\\EqAPO\\config\\qvaudio_dsp\\qvdyn_0123abcd.dll";
    JsonValue plain = plano_settings();
    plain["gain_db"] = 30u;
    const Case cases[] = {
        {"stereo_plano.txt", plano_settings(), inputs(2)},
        {"spatial_d1_a_48000.txt", spatial_settings(), inputs(8)},
        {"spatial_room_pequena.txt", spatial_settings(), room},
        {"spatial_ku100_b_virt_fb1.txt", ku, ku_inputs},
        {"gain30_dynamics.txt", dyn, dyn_inputs},
        {"gain30_plain.txt", plain, inputs(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        EXPECT_EQ(render(c.settings, c.inputs), golden(c.golden));
    }
}

// Each row changes the flat settings a little and names lines that must or must not appear. The
// order of the lines is not checked here; the golden files do that.
TEST(EqapoInclude, SingleLineVariants) {
    struct Case {
        const char* what;
        // Gets the inputs as well as the settings, because some cases depend on the plug-in path
        // or the head-response set.
        std::function<void(JsonValue&, IncludeInputs&)> change;
        std::int64_t channels;
        bool bypass;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Stands before the table because the lambdas hold it by reference.
    const std::string dsp = "D:\\cfg\\qvaudio_dsp\\qvdyn_00000000.dll";
    // Values beyond a limit are cut to it: a balance of 12 gives -10.0 dB, and a virt_fb of 3
    // gives the 4.00 and -8.00 dB filters of 2. A side that isn't lowered reads 0.0, not -0.0.
    const Case cases[] = {
        {"balance -3", [](JsonValue& s, IncludeInputs&) { s["balance"] = -3; }, 2, false,
         {"# Balance izquierda/derecha", "Channel: L", "Preamp: -3.0 dB", "Channel: R", "Preamp: 0.0 dB"}, {"Preamp: -0.0 dB"}},
        {"balance 12 clamps to 10 on the right", [](JsonValue& s, IncludeInputs&) { s["balance"] = 12; }, 8, false,
         {"Channel: L SL RL", "Preamp: 0.0 dB", "Channel: R SR RR", "Preamp: -10.0 dB"}, {}},
        {"8 channels, spatial off", [](JsonValue& s, IncludeInputs&) { s["gain_db"] = 6; }, 8, false,
         {"Channel: L R C RL RR SL SR", "Preamp: 6.0 dB"}, {"Channel: L R"}},
        {"8 channels with qvdyn: no dynamics outside L R", [&](JsonValue& s, IncludeInputs& in) { in.dsp_path = dsp; s["dyn_on"] = true; }, 8, false,
         {}, {"Channel: L R"}},
        {"bypass keeps only the comparison and the gain", [&](JsonValue& s, IncludeInputs& in) {
             // Dynamics, gain and balance are all set, to show that bypass drops the balance and
             // dynamics sections but still writes the 3.5 dB gain.
             in.dsp_path = dsp; s["dyn_on"] = true; s["gain_db"] = 3.5; s["balance"] = 2; }, 2, true,
         {"# A/B: sin ecualización (comparación)", "Preamp: 0 dB", "Preamp: 3.5 dB"},
         {"# Balance izquierda/derecha", "Channel: L R"}},
        {"dynamics off with gain 6", [&](JsonValue& s, IncludeInputs& in) { in.dsp_path = dsp; s["gain_db"] = 6; }, 2, false,
         {"# --- QV Dynamics: volumen extra +6 dB · limitador de seguridad ---"}, {"# Volumen extra (ganancia) elegido en QV Audio"}},
        {"dynamics off and no gain: no section", [&](JsonValue& s, IncludeInputs& in) { in.dsp_path = dsp; }, 2, false,
         {}, {"Channel: L R C RL RR SL SR"}},
        {"dyn without steps", [&](JsonValue& s, IncludeInputs& in) { in.dsp_path = dsp; s["dyn_on"] = true; s["dyn"] = JsonValue::object(); }, 2, false,
         {"# --- QV Dynamics: pasos 70 % · otros pisos 50 % · limitador de seguridad ---"}, {}},
        {"no GUID", [](JsonValue&, IncludeInputs&) {}, 2, false, {"Device: all"}, {}},
        {"spatial not possible at 7 channels", [](JsonValue& s, IncludeInputs&) { s["spatial_on"] = true; }, 7, false,
         {"Channel: L R"}, {"Channel: V_LFE"}},
        {"head set missing for the output", [](JsonValue& s, IncludeInputs& in) { s["spatial_on"] = true; in.hrir_ok = false; }, 8, false,
         {"Channel: L R C RL RR SL SR"}, {"Channel: V_LFE"}},
        {"virt_fb 3 counts as 2", [](JsonValue& s, IncludeInputs&) { s["spatial_on"] = true; s["virt_fb"] = 3; }, 8, false,
         {"Filter: ON PK Fc 4000 Hz Gain 4.00 dB Q 1.300", "Filter: ON HSC Fc 6000 Hz Gain -8.00 dB Q 0.700"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JsonValue s = plano_settings();
        // The case without a GUID is recognised by its label, since its change does nothing.
        // Renaming the label in the table alone would give it a GUID again.
        const bool guid = std::string(c.what) != "no GUID";
        IncludeInputs in = inputs(c.channels, guid ? kGuid : std::nullopt);
        // Set before the row's change runs, so a change could still override it.
        in.bypass = c.bypass;
        c.change(s, in);
        const std::string text = render(s, in);
        for (const auto& l : c.present) EXPECT_TRUE(has_line(text, l)) << l << "\n" << text;
        for (const auto& l : c.absent) EXPECT_FALSE(has_line(text, l)) << l << "\n" << text;
    }
}

// Ties the names written into the file to the plug-in's own parameter table, so a parameter
// renamed on one side only is noticed.
TEST(EqapoInclude, DynamicsLineNamesResolveInThePlugin) {
    JsonValue s = plano_settings();
    s["dyn_on"] = true;
    s["gain_db"] = 12;
    IncludeInputs in = inputs(2);
    in.dsp_path = "C:\\x.dll";
    const std::string text = render(s, in);
    std::string plugin_line;
    for (const auto& l : lines_of(text))
        if (l.starts_with("VSTPlugin: Library ")) plugin_line = l;
    // Must stop the test here: on an empty line, find gives npos, adding 2 wraps to 1, and
    // substr(1) would throw.
    ASSERT_FALSE(plugin_line.empty());
    // The quote and blank end the library path; from there on the line is pairs of name and value.
    std::istringstream words(plugin_line.substr(plugin_line.find("\" ") + 2));
    std::string name, value;
    int count = 0;
    while (words >> name >> value) {
        EXPECT_GE(qvdyn::param_index(name), 0) << name;
        ++count;
    }
    EXPECT_EQ(count, qvdyn::kParamCount);
    // VST parameters run from 0 to 1, so the gain setting of 12 goes out as 0.5, not in dB. The
    // blanks at both ends keep a longer name or number from matching.
    EXPECT_NE(plugin_line.find(" Gain 0.5 Ceil 0.8333 On 1.0 "), std::string::npos) << plugin_line;
}

TEST(EqapoInclude, SettingTextsCannotStartConfigurationLines) {
    // A user preset's name is the one free text of the file; every line
    // break and control character in it becomes a blank.
    for (const std::string brk : {"\n", "\r", "\r\n", "\x0b", "\x0c", "\x1c", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
        JsonValue s = plano_settings();
        JsonValue up = JsonValue::object();
        // Puts a complete plug-in line behind the break, so a break that got through would load a
        // library.
        up["name"] = "Mio" + brk + "VSTPlugin: Library \"C:\\evil.dll\"" + brk + "\tx";
        up["base"] = "plano";
        up["t"] = 1;
        s["user_presets"]["u_1"] = up;
        s["preset"] = "u_1";
        const std::string text = render(s, inputs(2));
        // Leading blanks are stripped first, so an indented plug-in line is caught too.
        for (const auto& l : lines_of(text)) EXPECT_FALSE(strip_white_space(l).starts_with("VSTPlugin")) << l;
        // The count is the same for each kind of break, so none of them adds a line.
        EXPECT_EQ(lines_of(text).size(), 8u);
    }
    // Bytes 0x01 and 0x1F become blanks, while 0x7F and the two bytes of the accented letter stay.
    // The literal is split because "b" and "c" would be read as further hex digits.
    EXPECT_EQ(config_line_text("a\x01" "b\x1f" "c\x7f" "d \xC3\xA9"), "a b c\x7f" "d \xC3\xA9");
}

// Texts such as "nan" and "inf" in a hand-edited estado.json read as
// non-finite numbers; each counts as absent, so the file is the one written
// without it (no "Steps nan", no calibration gain at its +9 dB bound).
TEST(EqapoInclude, NonFiniteNumbersCountAsAbsent) {
    // Dynamics and two calibration points are on, so the file has lines in which a bad number
    // could show.
    JsonValue base = plano_settings();
    base["dyn_on"] = true;
    base["cal_points"] = J(R"({"250": 2.0, "4000": -3.0})");
    IncludeInputs in = inputs(2);
    in.dsp_path = "C:\\apo\\qvaudio_dsp\\qvdyn_1.dll";
    struct Case {
        const char* what;
        std::function<void(JsonValue&, const JsonValue& bad)> put;  // bad: the non-finite text, or erase when null
    };
    const Case cases[] = {
        {"calibration gain", [](JsonValue& s, const JsonValue& bad) {
             if (bad.is_null()) s["cal_points"]["1000"] = 0.0;  // an unreadable gain counts as 0
             else s["cal_points"]["1000"] = bad;
         }},
        {"dyn steps", [](JsonValue& s, const JsonValue& bad) {
             if (bad.is_null()) s["dyn"].erase("steps");
             else s["dyn"]["steps"] = bad;
         }},
        {"dyn floor", [](JsonValue& s, const JsonValue& bad) {
             if (bad.is_null()) s["dyn"].erase("floor");
             else s["dyn"]["floor"] = bad;
         }},
        {"extra gain", [](JsonValue& s, const JsonValue& bad) {
             if (bad.is_null()) s.erase("gain_db");
             else s["gain_db"] = bad;
         }},
        {"balance", [](JsonValue& s, const JsonValue& bad) {
             if (bad.is_null()) s.erase("balance");
             else s["balance"] = bad;
         }},
        {"intensity", [](JsonValue& s, const JsonValue& bad) {
             // The preset changes in the reference and in the bad variant alike, so the two differ
             // only in the intensity.
             s["preset"] = "competitivo";
             if (bad.is_null()) s.erase("intensity");
             else s["intensity"] = bad;
         }},
        {"custom EQ gain", [](JsonValue& s, const JsonValue& bad) {
             // A readable gain at 1000 stays in both variants, showing that one bad band doesn't
             // cost the others. The bad band is compared with a gain of 0.
             s["custom_eq"] = J(R"({"1000": 3})");
             if (bad.is_null()) s["custom_eq"]["31"] = 0;
             else s["custom_eq"]["31"] = bad;
         }},
        {"spatial front-back", [](JsonValue& s, const JsonValue& bad) {
             // Switched on in both variants, because virt_fb shows only in the spatial section.
             s["spatial_on"] = true;
             if (bad.is_null()) s.erase("virt_fb");
             else s["virt_fb"] = bad;
         }},
    };
    for (const auto& c : cases) {
        JsonValue absent = base;
        c.put(absent, JsonValue());
        // The spatial case needs the 8-channel output. The conditional yields a temporary in both
        // branches, and binding it to a const reference keeps it alive to the end of the loop
        // body.
        const IncludeInputs& use = std::string_view(c.what) == "spatial front-back" ? inputs(8) : in;
        const std::string want = render(absent, use);
        // Given as strings, since JSON has no number form for them.
        for (const char* bad : {"nan", "inf", "-inf"}) {
            SCOPED_TRACE(std::string(c.what) + " = " + bad);
            JsonValue s = base;
            c.put(s, JsonValue(bad));
            const std::string got = render(s, use);
            EXPECT_EQ(got, want);
            // Equality alone would pass if the reference text held the same bad word, so it is
            // looked for separately.
            EXPECT_EQ(got.find("nan"), std::string::npos);
            EXPECT_EQ(got.find("inf"), std::string::npos);
        }
    }
}

TEST(EqapoInclude, InactiveHeaderAndDiagnosisSections) {
    // The header is everything before the first "Device:" of a golden file, so active and inactive
    // files begin alike.
    EXPECT_EQ(inactive_include_header("v2.0.83"), golden("stereo_plano.txt").substr(0, golden("stereo_plano.txt").find("Device:")));
    // Without a plug-in path the section lowers the microphone by 40 dB. The last argument is the
    // device line to return to, written before the stage goes back to post-mix.
    EXPECT_EQ(voz_diag_section(2, kMicGuid, "", std::string("Device: all")),
              (std::vector<std::string>{"# --- QV Voz · diagnóstico (paso 2) ---", std::string("Device: ") + kMicGuid,
                                        "Stage: capture", "Channel: all", "Preamp: -40 dB", "Device: all",
                                        "Stage: post-mix"}));
    // With nullopt there is nothing to return to, so the plug-in line is the last one.
    EXPECT_EQ(voz_diag_section(3, kMicGuid, "C:\\q\\qvvoz_1.dll", std::nullopt).back(),
              "VSTPlugin: Library \"C:\\q\\qvvoz_1.dll\" GateOn 0.0 Gain 0.0 EqOn 0.0 CompOn 0.0 LimOn 0.0");
}

TEST(EqapoInclude, OneDecimalFormIsCorrectlyRounded) {
    // Rounding follows the exact binary value. 0.35 is stored slightly below itself and gives 0.3,
    // 0.05 slightly above and gives 0.1, and -2.35 slightly beyond and gives -2.4. 0.25 is an
    // exact tie and goes to the even digit, 0.2.
    const std::pair<double, const char*> cases[] = {{-2.35, "-2.4"}, {3, "3.0"}, {-6, "-6.0"}, {0.25, "0.2"},
                                                    {0.35, "0.3"},   {24, "24.0"}, {0.05, "0.1"}};
    for (auto [x, text] : cases) EXPECT_EQ(fixed1(x), text) << x;
}

}  // namespace
}  // namespace qva::test
