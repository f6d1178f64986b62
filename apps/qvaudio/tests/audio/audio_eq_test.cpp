/*
 * Checks the equalizer from a settings object through band lists and response curves to the preamp
 * level and the JSON arrays. The table tests turn bands into filter text lines, so one string
 * comparison covers type, frequency, gain and Q. The curve tests evaluate bands with
 * bands_response_db and compare the result, within a tolerance, with calibration targets, with the
 * preset behind a ten-band summary, or with numbers printed by a Python script. The script tests
 * are left out on Windows.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "audio_test_util.h"
#include "eq.h"
#include "json_value.h"
#include "presets.h"

namespace qva {
namespace {

JsonValue settings(const char* json) { return JsonValue::parse(json); }

// Comparing texts hides differences below the printed digits: gain shows two decimals and Q three,
// so 9.352 dB and 9.35 dB count as equal.
std::vector<std::string> lines(const std::vector<EqBand>& bands) {
    std::vector<std::string> out;
    for (const auto& b : bands) out.push_back(apo_filter_line(b));
    return out;
}

using Lines = std::vector<std::string>;

// A band without a Q gets one by type: 1.000 for PK, 0.707 for HSC and LP. Frequencies print with
// six significant digits, so 2500.5 stays whole while 123456.7 becomes 123457.
TEST(Eq, FilterLineTexts) {
    const std::pair<EqBand, const char*> cases[] = {
        {{"LSC", 45, 3.5, 0.71}, "Filter: ON LSC Fc 45 Hz Gain 3.50 dB Q 0.710"},
        {{"PK", 1000, -2, std::nullopt}, "Filter: ON PK Fc 1000 Hz Gain -2.00 dB Q 1.000"},
        {{"HSC", 11000, 3, std::nullopt}, "Filter: ON HSC Fc 11000 Hz Gain 3.00 dB Q 0.707"},
        {{"LP", 16000, 0, std::nullopt}, "Filter: ON LP Fc 16000 Hz Gain 0.00 dB Q 0.707"},
        // Exact halves go to the even digit; 2.675 lies below its half and
        // 0.0005 above its half.
        {{"PK", 2500.5, 0.125, 1.0625}, "Filter: ON PK Fc 2500.5 Hz Gain 0.12 dB Q 1.062"},
        {{"PK", 123456.7, 2.675, 0.0005}, "Filter: ON PK Fc 123457 Hz Gain 2.67 dB Q 0.001"},
        {{"PK", 100, -0.0, 1.41}, "Filter: ON PK Fc 100 Hz Gain -0.00 dB Q 1.410"},
        {{"PK", 100, 12.6, 2.5}, "Filter: ON PK Fc 100 Hz Gain 12.60 dB Q 2.500"},
    };
    for (const auto& [band, text] : cases) EXPECT_EQ(apo_filter_line(band), text);
}

TEST(Eq, GraphicEqBands) {
    // The outer sliders become shelves with other corner frequencies: 31 gives 45 Hz and 16000
    // gives 11000 Hz. The gain of 20 is limited to 12 dB, and 0.04 is too small to give a band.
    EXPECT_EQ(lines(custom_eq_bands(settings(R"({"31": 20, "1000": 0.04, "16000": "3"})"))),
              (Lines{"Filter: ON LSC Fc 45 Hz Gain 12.00 dB Q 0.710", "Filter: ON HSC Fc 11000 Hz Gain 3.00 dB Q 0.710"}));
    // A gain of -0.05 is just large enough for a band. True counts as 1 dB, while null, a text
    // that is no number and the unknown frequency 9000 give nothing.
    EXPECT_EQ(lines(custom_eq_bands(settings(
                  R"({"63": "x", "125": null, "250": true, "500": -30, "2000": "-0.05", "8000": 1.5, "9000": 4})"))),
              (Lines{"Filter: ON PK Fc 250 Hz Gain 1.00 dB Q 1.410", "Filter: ON PK Fc 500 Hz Gain -12.00 dB Q 1.410",
                     "Filter: ON PK Fc 2000 Hz Gain -0.05 dB Q 1.410", "Filter: ON PK Fc 8000 Hz Gain 1.50 dB Q 1.410"}));
    EXPECT_TRUE(custom_eq_bands(JsonValue()).empty());
}

// The amount is a percentage: without cal_amount, 4 dB becomes 4 * 0.60 = 2.40 dB. A Q of 1.414 is
// that of a band one octave wide, sqrt(2) / (2 - 1).
TEST(Eq, CalibrationFit) {
    struct Case {
        const char* name;
        const char* settings;
        Lines want;
    };
    // In the first row 5 dB at the corner would need a shelf of 10 dB; the passes end at 9.35 dB,
    // about 4.68 dB at the corner. The 9 dB limit thus holds for targets, not for fitted gains.
    // Frequencies are cut to integers first: 2000.7 lands on 2000, and 0.5 becomes 0 and is
    // dropped.
    const Case cases[] = {
        // A shelf gives half its gain at its corner: the four passes lift it.
        {"one treble point becomes a shelf", R"({"cal_amount": 100, "cal_points": {"8000": 5}})",
         {"Filter: ON HSC Fc 8000 Hz Gain 9.35 dB Q 0.710"}},
        {"one point below 7001 Hz: one octave each side", R"({"cal_amount": 100, "cal_points": {"5000": 4}})",
         {"Filter: ON PK Fc 5000 Hz Gain 4.00 dB Q 1.414"}},
        {"default amount 60 %", R"({"cal_points": {"5000": 4}})", {"Filter: ON PK Fc 5000 Hz Gain 2.40 dB Q 1.414"}},
        {"same integer frequency: the later gain wins; names that are no numbers are skipped",
         R"({"cal_amount": 100, "cal_points": {"2000": 3, "abc": 9, "2000.7": 6}})",
         {"Filter: ON PK Fc 2000 Hz Gain 6.00 dB Q 1.414"}},
        {"points at 0 Hz or below are skipped",
         R"({"cal_amount": 100, "cal_points": {"0": 5, "-100": 4, "0.5": 3, "4000": 2}})",
         {"Filter: ON PK Fc 4000 Hz Gain 2.00 dB Q 1.414"}},
        {"targets are limited to 9 dB", R"({"cal_amount": 100, "cal_points": {"300": 20}})",
         {"Filter: ON PK Fc 300 Hz Gain 9.00 dB Q 1.414"}},
        {"amount above 100 acts as 100", R"({"cal_amount": 150, "cal_points": {"5000": 4}})",
         {"Filter: ON PK Fc 5000 Hz Gain 4.00 dB Q 1.414"}},
        {"negative amount flattens everything", R"({"cal_amount": -5, "cal_points": {"5000": 4, "8000": 3}})", {}},
        {"the 1000 Hz point is the reference", R"({"cal_amount": 100, "cal_points": {"1000": 6}})", {}},
        {"no points", R"({"cal_points": {}})", {}},
        {"points not an object", R"({"cal_points": [1, 2]})", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(lines(calibration_bands(settings(c.settings))), c.want) << c.name;
}

TEST(Eq, CalibrationFitFollowsTheTargets) {
    // Dense neighbours interact; the four passes bring the summed response
    // close to the targets, with 1000 Hz pulled back to 0 dB.
    const JsonValue s = settings(R"({"cal_amount": 100, "cal_points": {
        "100": 3, "250": -2, "500": 1.5, "1000": 6, "2000": 4, "3000": -3, "4000": 5, "6000": 2, "9000": -4}})");
    const auto bands = calibration_bands(s);
    // Fatal, because front() and back() need a non-empty list. The 1000 Hz point gets a band here
    // to cancel what its neighbours add, although alone, as in the table above, it gives none.
    ASSERT_EQ(bands.size(), 9u);
    EXPECT_EQ(bands.front().type, "PK");
    EXPECT_EQ(bands.back().type, "HSC");
    const std::vector<double> freqs{100, 250, 500, 1000, 2000, 3000, 4000, 6000, 9000};
    // The 6 dB at 1000 Hz is replaced by 0, not subtracted from the other points: 100 Hz keeps its
    // 3 dB instead of dropping to -3 dB.
    const std::vector<double> targets{3, -2, 1.5, 0, 4, -3, 5, 2, -4};
    const auto r = bands_response_db(bands, freqs);
    // The margin is as wide as 1 dB because a fixed number of passes approaches the targets
    // without quite reaching them.
    for (std::size_t i = 0; i < freqs.size(); ++i) EXPECT_NEAR(r[i], targets[i], 1.0) << freqs[i];
    // Reading the optional Q directly requires that the fit sets one on each band, besides keeping
    // it within 0.6 to 2.5.
    for (const auto& b : bands) {
        EXPECT_GE(*b.q, 0.6);
        EXPECT_LE(*b.q, 2.5);
    }
}

// A custom_eq with members wins over the preset even if its gains are all 0; an empty one lets the
// preset through.
TEST(Eq, TasteBands) {
    struct Case {
        const char* name;
        const char* settings;
        Lines want;
    };
    // The cine gains at intensity 100 are 4, -2 and 3.5 dB; at the limit of 150 they become 6.00,
    // -3.00 and 5.25 dB, and times 0 the negative one turns into -0.00. A missing preset key
    // selects equilibrado, but a null preset selects nothing.
    const Case cases[] = {
        {"missing preset means equilibrado", R"({})",
         {"Filter: ON LSC Fc 100 Hz Gain 1.50 dB Q 0.700", "Filter: ON PK Fc 3000 Hz Gain 1.00 dB Q 0.800",
          "Filter: ON HSC Fc 10000 Hz Gain 1.00 dB Q 0.700"}},
        {"empty custom_eq uses the preset; intensity 200 acts as 150",
         R"({"custom_eq": {}, "preset": "cine", "intensity": 200})",
         {"Filter: ON LSC Fc 80 Hz Gain 6.00 dB Q 0.700", "Filter: ON PK Fc 600 Hz Gain -3.00 dB Q 0.700",
          "Filter: ON HSC Fc 7000 Hz Gain 5.25 dB Q 0.700"}},
        {"intensity 0 keeps the bands at (signed) zero", R"({"preset": "cine", "intensity": 0})",
         {"Filter: ON LSC Fc 80 Hz Gain 0.00 dB Q 0.700", "Filter: ON PK Fc 600 Hz Gain -0.00 dB Q 0.700",
          "Filter: ON HSC Fc 7000 Hz Gain 0.00 dB Q 0.700"}},
        {"custom_eq scaled by the intensity", R"({"custom_eq": {"31": 10, "1000": "-4", "x": 3}, "intensity": "50"})",
         {"Filter: ON LSC Fc 45 Hz Gain 5.00 dB Q 0.710", "Filter: ON PK Fc 1000 Hz Gain -2.00 dB Q 1.410"}},
        {"custom_eq of zeros gives no bands", R"({"custom_eq": {"31": 0, "63": 0}, "preset": "bass"})", {}},
        {"user preset follows its base", R"({"preset": "u_a", "user_presets": {"u_a": {"base": "detalle"}}})",
         {"Filter: ON PK Fc 200 Hz Gain -1.00 dB Q 1.000", "Filter: ON PK Fc 4000 Hz Gain 2.00 dB Q 0.800",
          "Filter: ON HSC Fc 9000 Hz Gain 4.00 dB Q 0.700"}},
        {"user preset without base is plano", R"({"preset": "u_a", "user_presets": {"u_a": {"name": "x"}}})", {}},
        {"base is followed one step only",
         R"({"preset": "u_a", "user_presets": {"u_a": {"base": "u_b"}, "u_b": {"base": "cine"}}})", {}},
        {"preset null gives none", R"({"preset": null})", {}},
        {"unknown preset gives none", R"({"preset": "nada"})", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(lines(build_eq_bands(settings(c.settings)).taste), c.want) << c.name;
}

TEST(Eq, FlatCurveAndPreamp) {
    const EqCurve curve = eq_curve(settings(R"({"preset": "plano"})"));
    EXPECT_TRUE(curve.cal_flat);
    EXPECT_TRUE(curve.eq_flat);
    ASSERT_EQ(curve.f.size(), 96u);
    EXPECT_EQ(curve.f.front(), 20.0);
    EXPECT_EQ(curve.f.back(), 20000.0);
    EXPECT_EQ(compute_preamp(curve), 0.0);
    const JsonValue j = eq_curve_json(curve);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The keys must keep this order; an object sorted by name would put cal before f.
    EXPECT_EQ(keys, (std::vector<std::string>{"f", "cal", "pres", "total"}));
    EXPECT_TRUE(j["f"][0].is_number_float());
    for (const char* k : {"cal", "pres", "total"}) {
        ASSERT_EQ(j[k].size(), 96u);
        // A flat series is written as integer zeros, while the frequencies stay floating point.
        for (const auto& v : j[k]) EXPECT_TRUE(v.is_number_unsigned() && v.get<std::uint64_t>() == 0) << k;
    }
    // Intensity 0 leaves zero-gain bands: the curve stays flat.
    EXPECT_TRUE(eq_curve(settings(R"({"preset": "cine", "intensity": 0})")).eq_flat);

    // A curve with a lift: doubles, and the total is the sum before rounding.
    const EqCurve lifted = eq_curve(settings(R"({"preset": "bass", "cal_amount": 100, "cal_points": {"5000": 2}})"));
    EXPECT_FALSE(lifted.eq_flat);
    EXPECT_FALSE(lifted.cal_flat);
    EXPECT_TRUE(eq_curve_json(lifted)["total"][0].is_number_float());
    EXPECT_LT(compute_preamp(lifted), -6.0);
    EXPECT_EQ(curve_preamp(settings(R"({"preset": "bass", "cal_amount": 100, "cal_points": {"5000": 2}})")),
              compute_preamp(lifted));
}

TEST(Eq, PreampFromLevels) {
    struct Case {
        std::vector<double> f, total;
        double want;
    };
    const Case cases[] = {
        {{100, 1000}, {3.0, 1.0}, -3.2},
        {{100, 1000}, {0.05, 0.0}, 0.0},
        {{100, 1000}, {0.06, 0.0}, -0.3},
        {{1000, 8000}, {1.0, 4.0}, -2.2},   // treble counts half
        {{6000, 6000.1}, {2.0, 3.0}, -2.2},
        {{100, 200}, {-3.0, -1.0}, 0.0},
        {{100, 200, 300}, {1.0, 2.0}, -2.2},  // only as long as the shorter list
        {{}, {}, 0.0},
    };
    for (const auto& c : cases) {
        EqCurve curve;
        curve.f = c.f;
        curve.total = c.total;
        EXPECT_EQ(compute_preamp(curve), c.want);
    }
}

TEST(Eq, JsonArrays) {
    const std::vector<double> v{1.5, -2.7, NAN, 1e300, -0.0};
    const JsonValue d = floats_to_json_array(v, false);
    EXPECT_EQ(d[0].get<double>(), 1.5);
    EXPECT_TRUE(d[2].is_null());
    const JsonValue i = floats_to_json_array(v, true);
    EXPECT_EQ(i[0].get<std::uint64_t>(), 1u);
    // Integers are cut towards zero: -2.7 gives -2, where rounding would give -3.
    EXPECT_EQ(i[1].get<std::int64_t>(), -2);
    EXPECT_EQ(i[2].get<std::uint64_t>(), 0u);
    // Casting 1e300 straight to an integer is undefined in C++, so the value has to be limited
    // first.
    EXPECT_EQ(i[3].get<std::int64_t>(), INT64_MAX);
    EXPECT_TRUE(i[4].is_number_unsigned());
}

// Whatever gives no number reads as 0, so a caller cannot tell an absent key from a stored 0.
TEST(Eq, SettingsNumber) {
    const JsonValue s = settings(R"({"gain_db": "3.5", "virt_fb": false, "balance": "x", "dyn_xyz": -2})");
    EXPECT_EQ(settings_number(s, "gain_db"), 3.5);
    EXPECT_EQ(settings_number(s, "virt_fb"), 0.0);
    EXPECT_EQ(settings_number(s, "balance"), 0.0);
    EXPECT_EQ(settings_number(s, "dyn_xyz"), -2.0);
    EXPECT_EQ(settings_number(s, "missing"), 0.0);
}

TEST(Eq, TenBandSummary) {
    const JsonValue none = JsonValue::object();
    const JsonValue flat = band_summary10("plano", none);
    std::vector<std::string> keys;
    for (auto it = flat.begin(); it != flat.end(); ++it) {
        keys.push_back(it.key());
        EXPECT_TRUE(it->is_number_float());
        EXPECT_EQ(it->get<double>(), 0.0);
    }
    // The order is numeric; sorted as text, 1000 would stand before 125.
    EXPECT_EQ(keys, (std::vector<std::string>{"31", "63", "125", "250", "500", "1000", "2000", "4000", "8000", "16000"}));
    EXPECT_EQ(band_summary10(nullptr, none), flat);

    // The summary, played back as a graphic EQ, approximates the preset.
    for (const auto& p : builtin_presets()) {
        const JsonValue summary = band_summary10(std::string(p.id), none);
        std::vector<double> freqs;
        for (int f : custom_eq_frequencies) freqs.push_back(f);
        const auto target = bands_response_db(preset_bands(std::string(p.id), 100, none), freqs);
        const auto approx = bands_response_db(custom_eq_bands(summary), freqs);
        for (std::size_t i = 0; i < freqs.size(); ++i) {
            const double g = summary[std::to_string(custom_eq_frequencies[i])].get<double>();
            // Gains lie on steps of 0.5 dB: 2.5 * 2 = 5 is whole, 2.3 * 2 = 4.6 is not.
            EXPECT_EQ(g * 2, std::trunc(g * 2)) << p.id;
            EXPECT_NEAR(approx[i], target[i], 0.75) << p.id << " " << freqs[i];
        }
    }
}

#ifndef _WIN32
// Returns one curve per line of script output. A line holds a preset id and then its values, and
// the lines must follow the order of the built-in table.
std::vector<std::vector<double>> oracle_preset_curves(double intensity) {
    std::vector<std::vector<double>> curves;
    const std::string out = test::run_oracle("eq_oracle.py", "presets " + test::shortest(intensity));
    std::istringstream in(out);
    std::string line;
    std::size_t row = 0;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        // EXPECT is used because the fatal ASSERT macros need a function that returns void.
        EXPECT_EQ(line.substr(0, space), builtin_presets()[row].id);
        // A line with only an id has no space; find then gives npos, and substr would throw if it
        // got that as its start.
        curves.push_back(test::parse_doubles(space == std::string::npos ? "" : line.substr(space)));
        ++row;
    }
    return curves;
}

// The sizes are checked first because the loop indexes both lists. A fatal failure leaves only
// this helper, and the calling test goes on.
void expect_close(const std::vector<double>& ours, const std::vector<double>& ref, const std::string& what) {
    ASSERT_EQ(ours.size(), ref.size()) << what;
    for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_NEAR(ours[i], ref[i], 1e-9) << what << " at " << i;
}

TEST(Eq, EveryPresetCurveMatchesScipy) {
    const JsonValue none = JsonValue::object();
    for (double intensity : {100.0, 65.0, 150.0}) {
        const auto ref = oracle_preset_curves(intensity);
        ASSERT_EQ(ref.size(), builtin_presets().size());
        for (std::size_t p = 0; p < ref.size(); ++p) {
            const std::string id(builtin_presets()[p].id);
            const auto ours = bands_response_db(preset_bands(id, intensity, none), frequency_grid());
            expect_close(ours, ref[p], id + " at " + test::shortest(intensity));
            // eq_curve shows the same values rounded to 2 decimals.
            JsonValue s = JsonValue::object();
            s["preset"] = id;
            s["intensity"] = intensity;
            const EqCurve curve = eq_curve(s);
            // Rounding moves a value by at most 0.005; the extra 1e-12 allows for floating point
            // error at a half.
            for (std::size_t i = 0; i < 96; ++i) EXPECT_NEAR(curve.pres[i], ref[p][i], 0.005 + 1e-12);
        }
    }
}

TEST(Eq, FittedAndGraphicBandsMatchScipy) {
    test::ScratchDir dir("eq");
    const JsonValue s = settings(R"({"cal_amount": 80, "cal_points": {"60": -4, "200": 2, "1000": 1, "3500": 6, "12000": -5},
        "custom_eq": {"31": 4, "125": -3, "2000": 2.5, "8000": -6, "16000": 7}})");
    const EqBandLists lists = build_eq_bands(s);
    for (const auto* bands : {&lists.calibration, &lists.taste}) {
        ASSERT_FALSE(bands->empty());
        // Opening the file again for the second list empties it, so no calibration band stays in
        // it.
        std::ofstream f(dir.path() / "bands.txt");
        for (const auto& b : *bands) f << b.type << ' ' << test::shortest(b.freq) << ' ' << test::shortest(b.gain) << ' ' << test::shortest(*b.q) << '\n';
        // The file must be closed before the script runs, or lines still in the buffer would not
        // reach it.
        f.close();
        const auto ref = test::parse_doubles(test::run_oracle("eq_oracle.py", "bands " + (dir.path() / "bands.txt").string()));
        expect_close(bands_response_db(*bands, frequency_grid()), ref, "bands");
    }
}
#endif

}  // namespace
}  // namespace qva
