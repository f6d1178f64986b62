/*
 * Checks the overlay from raw settings and party JSON to the finished drawing calls, without a
 * window. Settings are completed with defaults, members are filtered, a frame is laid out with a
 * measurer of fixed character size, and the frame is then drawn on a canvas that records its
 * calls. Expected positions are therefore exact numbers that can be worked out by hand. Separate
 * tests cover placement, colour and opacity conversion, repaint timing and the strips that make up
 * a disc.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "overlay_layout.h"
#include "overlay_test_support.h"

using namespace qva;
using namespace qva::test;

namespace {

const MonitorRect kFullHd{0, 0, 1920, 1080};

// Runs the steps in their required order: the members are chosen using completed settings, and the
// layout receives both. If the panel would be hidden, the expectation fails and an empty array
// stands in, so the test goes on without reading an empty optional.
OverlayFrame lay_out(const JsonValue& settings_in, const JsonValue& party, float scale, FixedMeasurer& m,
                     const MonitorRect& mon = kFullHd) {
    const JsonValue settings = overlay_settings(settings_in);
    auto members = overlay_members(settings, party);
    EXPECT_TRUE(members.has_value());
    return layout_overlay(settings, party, members.value_or(JsonValue::array()), scale, mon, m);
}

}  // namespace

TEST(OverlayLayout, PixelValuesAtScaleOneAndOneAndAHalf) {
    struct Case {
        float scale;
        float px, py, gap, box, indent, inset, mx, my;
        std::int32_t w, h, x, y;
    };
    // Hand-worked with 8 px per character and 18 px text height: the header
    // is 8 + 13 * 8 wide, the widest row is "Bo" with its two badges.
    for (const Case& c : {Case{1.0f, 10, 7, 4, 17, 7, 2, 14, 60, 132, 102, 14, 489},
                          Case{1.5f, 15, 11, 6, 26, 11, 3, 21, 90, 142, 142, 21, 469}}) {
        SCOPED_TRACE(c.scale);
        FixedMeasurer m;
        OverlayFrame f = lay_out(JsonValue::object(), party_of_three(), c.scale, m);
        const OverlayMetrics& k = f.metrics;
        EXPECT_EQ(k.pad_x, c.px);
        EXPECT_EQ(k.pad_y, c.py);
        EXPECT_EQ(k.gap, c.gap);
        EXPECT_EQ(k.box, c.box);
        EXPECT_EQ(k.indent, c.indent);
        EXPECT_EQ(k.inset, c.inset);
        EXPECT_EQ(k.margin_x, c.mx);
        EXPECT_EQ(k.margin_y, c.my);
        EXPECT_EQ(f.width, c.w);
        EXPECT_EQ(f.height, c.h);
        EXPECT_EQ(f.x, c.x);
        EXPECT_EQ(f.y, c.y);
        // The default opacity of 85 percent: 0.85 * 255 = 216.75, rounded to 217.
        EXPECT_EQ(f.alpha, 217);
        // Font sizes are given in points and converted to pixels at 96 per inch before scaling: 10
        // points are about 13.33 pixels at scale 1.
        EXPECT_FLOAT_EQ(k.header_text.size, 10.0f * 96 / 72 * c.scale);
        EXPECT_FLOAT_EQ(k.member_name.size, 13.0f * 96 / 72 * c.scale);
        EXPECT_EQ(k.header_text.family, "Segoe UI Black");
        EXPECT_EQ(k.member_name.family, "Segoe UI Semibold");
        EXPECT_EQ(k.member_badges.family, "Segoe UI Emoji");
        ASSERT_EQ(f.rows.size(), 3u);
        EXPECT_EQ(f.header_text, " PARTY \xC2\xB7 AB12");
        EXPECT_EQ(f.rows[1].badges, "  \xF0\x9F\x91\x91  \xF0\x9F\x94\x87");  // crown first
        // The name has two characters. The badges count as six, since each emoji follows two
        // spaces and is measured as one character despite its four bytes.
        EXPECT_EQ(f.rows[1].text_width, 2 * 8 + 6 * 8);
    }
}

// Hidden and empty are told apart by the optional: it has no value whenever nothing should be
// shown, including when the only_talk filter leaves nobody.
TEST(OverlayLayout, SettingsDecideWhetherThePanelShows) {
    const JsonValue party = party_of_three();
    struct Case {
        const char* settings;
        const char* party;  // null: the party of three
        bool shown;
        std::size_t kept;
    };
    // A zero for "on" counts as off. Members that aren't an array, or a party that isn't an
    // object, hide the panel instead of failing.
    for (const Case& c : {Case{"{}", nullptr, true, 3},
                          Case{R"({"on": false})", nullptr, false, 0},
                          Case{R"({"on": 0})", nullptr, false, 0},
                          Case{"{}", R"({"active": false, "members": [{"name": "A"}]})", false, 0},
                          Case{"{}", R"({"active": true, "members": []})", false, 0},
                          Case{"{}", R"({"active": true, "members": {"name": "A"}})", false, 0},
                          Case{"{}", "[1, 2]", false, 0},
                          Case{R"({"only_talk": true})", nullptr, true, 1},
                          Case{R"({"only_talk": true})", R"({"active": true, "members": [{"name": "A"}]})", false, 0}}) {
        SCOPED_TRACE(std::string(c.settings) + " " + (c.party ? c.party : "three"));
        auto kept = overlay_members(overlay_settings(parse(c.settings)), c.party ? parse(c.party) : party);
        ASSERT_EQ(kept.has_value(), c.shown);
        if (kept) {
            EXPECT_EQ(kept->size(), c.kept);
        }
    }
    // Unknown keys stay in the settings and defaults come first, in order.
    const JsonValue s = overlay_settings(parse(R"({"x": 1, "pos": "tr"})"));
    EXPECT_EQ(json_compact(s), R"({"on":true,"pos":"tr","size":"m","opacity":85,"only_talk":false,"x":1})");
    // Settings that aren't an object count as none given, so the result is the plain defaults.
    EXPECT_EQ(json_compact(overlay_settings(parse("[1]"))),
              R"({"on":true,"pos":"ml","size":"m","opacity":85,"only_talk":false})");
}

TEST(OverlayLayout, AlphaSizeAndColourTables) {
    // Numbers are held between 30 and 100 percent, so 10 and -5 both give 0.3 * 255 = 76.5,
    // rounded to 77. Zero, null and text don't reach that clamp and take the default of 85
    // percent, hence 217 for "0".
    for (const auto& [opacity, alpha] : std::vector<std::pair<const char*, int>>{{"0", 217},
                                                                                {"10", 77},
                                                                                {"250", 255},
                                                                                {"\"50\"", 217},
                                                                                {"null", 217},
                                                                                {"85", 217},
                                                                                {"30", 77},
                                                                                {"-5", 77},
                                                                                {"50", 128},
                                                                                {"99.9", 255},
                                                                                {"100", 255}}) {
        SCOPED_TRACE(opacity);
        EXPECT_EQ(overlay_alpha(parse(opacity)), alpha);
    }
    // Only the exact lower-case "s" and "l" change the size; other values fall back to the medium
    // 13.
    for (const auto& [size, base] : std::vector<std::pair<const char*, float>>{
             {"\"s\"", 11}, {"\"l\"", 16}, {"\"m\"", 13}, {"\"S\"", 13}, {"\"small\"", 13}, {"1", 13}, {"null", 13}}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(overlay_base_size(parse(size)), base);
    }
    EXPECT_EQ(parse_color("#101512"), 0xFF101512u);
    EXPECT_EQ(parse_color("#e0553a"), 0xFFE0553Au);
    EXPECT_EQ(parse_color("#E0553A"), 0xFFE0553Au);
    // Text that isn't a hash sign and six hex digits gives opaque white.
    for (const char* bad : {"", "#12345", "#1234567", "101512x", "#GG0000"}) EXPECT_EQ(parse_color(bad), 0xFFFFFFFFu);
}

TEST(OverlayLayout, PositionsOnTheMonitorOfTheForegroundWindow) {
    // A second monitor left of and above the primary one.
    const MonitorRect mon{-1280, -200, 0, 800};
    struct Case {
        const char* pos;
        std::int32_t x, y;
    };
    // The panel is 100 by 50. Top corners use the horizontal margin on both axes: -1280 + 14 =
    // -1266 and -200 + 14 = -186. Bottom corners use the larger one vertically: 800 - 50 - 60 =
    // 690. "ml" ignores it and centres: -200 + (1000 - 50) / 2 = 275. Unknown text, including the
    // wrong case, lands at the bottom right.
    for (const Case& c : {Case{"\"tl\"", -1266, -186}, Case{"\"tr\"", -114, -186}, Case{"\"bl\"", -1266, 690},
                          Case{"\"ml\"", -1266, 275}, Case{"\"br\"", -114, 690}, Case{"\"\"", -114, 690},
                          Case{"3", -1266, 275} /* not text: "ml" */, Case{"\"TL\"", -114, 690}}) {
        SCOPED_TRACE(c.pos);
        std::int32_t x = 0, y = 0;
        place_overlay(parse(c.pos), 100, 50, 14, 60, mon, x, y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
    // Centring rounds down, also below zero.
    std::int32_t x = 0, y = 0;
    // (51 - 100) / 2 is -24.5, which must become -25; truncation towards zero would give -24.
    place_overlay(parse("\"ml\""), 10, 100, 14, 60, MonitorRect{0, 0, 100, 51}, x, y);
    EXPECT_EQ(y, -25);
    // Not-a-number becomes 0 and values out of range stop at the nearest limit, since casting them
    // directly would be undefined.
    EXPECT_EQ(saturate_i32(std::nan("")), 0);
    EXPECT_EQ(saturate_i32(1e12), 2147483647);
    EXPECT_EQ(saturate_i32(-1e12), -2147483647 - 1);
}

// Covers hostile or broken party data: overlong names, control and direction characters, missing
// or mistyped names, and a member that isn't an object. Each entry still gets a row, with "?"
// where no usable name remains.
TEST(OverlayLayout, NamesAndCodesFromThePageAreCutAndDrawnAsPlainText) {
    FixedMeasurer m;
    JsonValue party = parse(R"({"active": true, "code": "\u0007AB\r\n12345", "members": []})");
    std::string huge(10000, 'W');
    party["members"].push_back(parse(R"({"talk": true})"));
    party["members"][0]["name"] = huge;
    party["members"].push_back(parse(R"({"name": "a\u0000b\tc\u001bd\u007fe\u0085f\u2028g\u202Eh"})"));
    party["members"].push_back(parse(R"({"name": "\r\n\t"})"));
    party["members"].push_back(parse(R"({"name": 42})"));
    party["members"].push_back(parse(R"({"name": ""})"));
    party["members"].push_back(JsonValue("not a member"));
    // The byte is added after parsing because a JSON escape can't express invalid UTF-8.
    party["members"][1]["name"] = party["members"][1]["name"].get<std::string>() + "\xFF";
    OverlayFrame f = lay_out(JsonValue::object(), party, 1.0f, m);
    ASSERT_EQ(f.rows.size(), 6u);
    EXPECT_EQ(f.rows[0].name, std::string(20, 'W'));
    EXPECT_EQ(f.rows[1].name, "abcdefgh\xEF\xBF\xBD");  // invalid byte shown as U+FFFD
    EXPECT_EQ(f.rows[2].name, "?");
    EXPECT_EQ(f.rows[3].name, "?");
    EXPECT_EQ(f.rows[4].name, "?");
    EXPECT_EQ(f.rows[5].name, "?");
    // Control characters are removed before the cut to six, so they don't use up places: "AB12345"
    // becomes "AB1234".
    EXPECT_EQ(f.header_text, " PARTY \xC2\xB7 AB1234");
    // The panel stays the size of twenty characters, whatever was sent.
    EXPECT_EQ(f.width, static_cast<std::int32_t>(20 + std::max(8.0f + 15 * 8, 20 * 8.0f + 7 + 17)));
    for (const auto& [text, font] : m.calls)
        for (unsigned char c : text) {
            // The loop variable is unsigned so that bytes of multi-byte characters don't turn
            // negative and count as control characters.
            EXPECT_FALSE(c < 0x20 || c == 0x7F) << "control character measured";
        }
}

TEST(OverlayLayout, RedrawEveryEighthTickAndTopMostEverySixthFrame) {
    // The counter goes up on every call, painted or not. The first call paints because the
    // signature is new, and after that an unchanged picture paints only when the tick is a
    // multiple of 8.
    OverlayRedraw r;
    std::vector<std::uint32_t> painted;
    for (int i = 0; i < 24; ++i)
        if (r.should_paint("sig", true)) painted.push_back(r.tick);
    EXPECT_EQ(painted, (std::vector<std::uint32_t>{1, 8, 16, 24}));
    EXPECT_TRUE(r.should_paint("other", true));   // any change paints at once
    EXPECT_FALSE(r.should_paint("other", true));
    EXPECT_TRUE(r.should_paint("other", false));  // a hidden window always gets a fresh frame
    // The next increment gives 0, itself a multiple of 8, so the wrap causes a paint rather than a
    // stall.
    r.tick = 0xFFFFFFFFu;                          // the counter wraps
    EXPECT_TRUE(r.should_paint("other", true));
    EXPECT_EQ(r.tick, 0u);

    std::vector<std::uint64_t> top;
    for (std::uint64_t n = 1; n <= 18; ++n)
        if (overlay_reassert_topmost(n, true)) top.push_back(n);
    EXPECT_EQ(top, (std::vector<std::uint64_t>{6, 12, 18}));
    // Six would be due, but a false second argument suppresses it.
    EXPECT_FALSE(overlay_reassert_topmost(6, false));
}

// The signature decides whether an unchanged picture is skipped, so an input missing from it would
// leave an old picture on screen. Each variant alters one input, and all results are compared
// pairwise.
TEST(OverlayLayout, SignatureFollowsEveryInputThatChangesThePicture) {
    FixedMeasurer m;
    const OverlayFrame base = lay_out(JsonValue::object(), party_of_three(), 1.0f, m);
    // The order is x, y, width, height, alpha and scale, then the rows in brackets and the party
    // code at the end.
    EXPECT_EQ(base.signature.rfind("14,489,132,102,217,1,[", 0), 0u) << base.signature;
    EXPECT_EQ(base.signature.substr(base.signature.size() - 5), "]AB12");
    JsonValue talk = party_of_three();
    talk["members"][2]["talk"] = true;
    JsonValue code = party_of_three();
    code["code"] = "ZZ";
    std::vector<std::string> sigs = {base.signature,
                                     lay_out(JsonValue::object(), talk, 1.0f, m).signature,
                                     lay_out(JsonValue::object(), code, 1.0f, m).signature,
                                     lay_out(parse(R"({"pos": "tr"})"), party_of_three(), 1.0f, m).signature,
                                     lay_out(parse(R"({"opacity": 50})"), party_of_three(), 1.0f, m).signature,
                                     lay_out(parse(R"({"size": "l"})"), party_of_three(), 1.0f, m).signature,
                                     lay_out(JsonValue::object(), party_of_three(), 1.25f, m).signature};
    for (std::size_t i = 0; i < sigs.size(); ++i)
        for (std::size_t j = i + 1; j < sigs.size(); ++j) EXPECT_NE(sigs[i], sigs[j]) << i << " " << j;
    // Laying out the same input again must give the same text, even though the measurer has been
    // used in between; otherwise every tick would repaint.
    EXPECT_EQ(lay_out(JsonValue::object(), party_of_three(), 1.0f, m).signature, base.signature);
}

TEST(OverlayLayout, FrameDrawsBackgroundHeaderDiscsRingAndNames) {
    FixedMeasurer m;
    OverlayFrame f = lay_out(JsonValue::object(), party_of_three(), 1.0f, m);
    RecordingCanvas c;
    draw_overlay_frame(f, c);
    ASSERT_FALSE(c.calls.empty());
    // The background has to come first, as it would cover anything drawn before it.
    const DrawCall& bg = c.calls.front();
    EXPECT_EQ(bg.kind, DrawCall::rect);
    EXPECT_EQ(bg.color, 0xFF101512u);
    EXPECT_EQ(bg.w, 132);
    EXPECT_EQ(bg.h, 102);

    auto texts = c.of(DrawCall::label);
    ASSERT_EQ(texts.size(), 2u + 3u + 1u);  // icon, header, three names, one badge run
    EXPECT_EQ(texts[0].text, kOverlayIcon);
    EXPECT_EQ(texts[0].x, 10);
    EXPECT_EQ(texts[1].x, 18);  // after the icon
    EXPECT_EQ(texts[1].color, 0xFFE0553Au);
    // Rows start below the header: 7 + 18 + 4, each 22 high; names after box and indent.
    EXPECT_EQ(texts[2].text, "Ana");
    EXPECT_EQ(texts[2].x, 10 + 17 + 7);
    // Text 18 high is centred in a row of 22, which leaves 2 above it.
    EXPECT_EQ(texts[2].y, 29 + 2);
    EXPECT_EQ(texts[2].color, 0xFFFFFFFFu);
    EXPECT_EQ(texts[3].text, "Bo");
    EXPECT_EQ(texts[3].color, 0xFF9DB0A6u);  // muted: dim name
    EXPECT_EQ(texts[4].text, "  \xF0\x9F\x91\x91  \xF0\x9F\x94\x87");
    EXPECT_EQ(texts[4].x, 34 + 16);  // right after the name
    EXPECT_EQ(texts[5].text, "Cy");

    // One ring, around the talking member's disc, closed, in green.
    auto rings = c.of(DrawCall::ring);
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0].color, 0xFF6BF59Au);
    EXPECT_EQ(rings[0].w, 2);
    EXPECT_NEAR(rings[0].points.front().x, rings[0].points.back().x, 1e-3);
    EXPECT_NEAR(rings[0].points.front().y, rings[0].points.back().y, 1e-3);
    // The disc is the 17 pixel box less 4, so its radius is 6.5. Its centre is at 10 + 2 + 6.5 =
    // 18.5 across and 29 + 2.5 + 2 + 6.5 = 40 down.
    const float r = 6.5f, cx = 10 + 2 + r, cy = 29 + (22 - 17) / 2.0f + 2 + r;
    for (const auto& p : rings[0].points) EXPECT_NEAR(std::hypot(p.x - cx, p.y - cy), r, 1e-3);

    // Disc colours per row: green (talking), red (muted), grey (idle).
    std::vector<Argb> discs;
    // A disc consists of many strips of one colour, so repeats in a row are folded into one entry.
    // This works because neighbouring members have different colours here.
    for (const auto& d : c.of(DrawCall::rect))
        if (d.color != 0xFF101512u && (discs.empty() || discs.back() != d.color)) discs.push_back(d.color);
    EXPECT_EQ(discs, (std::vector<Argb>{0xFF6BF59Au, 0xFFFF6B6Bu, 0xFF3A4A42u}));
}

// Discs are built from thin rectangles, four per pixel of diameter: at scale 1 the diameter is 17
// - 4 = 13, giving 52 strips. Each must stay inside the disc's square, and their total area must
// be within one percent of the true circle.
TEST(OverlayLayout, DiscStripsFillTheCircle) {
    for (float scale : {1.0f, 1.5f, 2.0f}) {
        const float box = std::round(17 * scale), in4 = std::round(4 * scale), in2 = std::round(2 * scale);
        auto strips = overlay_disc_strips(10, 20, box, in4, in2);
        const float d = box - in4, r = d / 2;
        EXPECT_EQ(strips.size(), static_cast<std::size_t>(std::ceil(4 * d)));
        double area = 0;
        for (const auto& s : strips) {
            area += double(s.w) * s.h;
            EXPECT_GE(s.x, 10 + in2 - 1e-3);
            EXPECT_LE(s.x + s.w, 10 + in2 + d + 1e-3);
            EXPECT_GE(s.y, 20 + in2 - 1e-3);
            EXPECT_LE(s.y + s.h, 20 + in2 + d + 1e-3);
        }
        EXPECT_NEAR(area, 3.14159265 * r * r, 0.01 * 3.14159265 * r * r);
    }
    // A box no larger than its inset has diameter 0 and yields no strips.
    EXPECT_TRUE(overlay_disc_strips(0, 0, 4, 4, 2).empty());
}
