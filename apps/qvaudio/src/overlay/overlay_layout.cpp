/*
 * Turns the overlay settings and party JSON into a measured, positioned panel and draws it.
 * overlay_settings supplies the defaults, overlay_members decides whether there is anything to
 * show, and layout_overlay measures the kept members into an OverlayFrame. draw_overlay_frame then
 * paints from that frame alone and measures nothing again, so the frame must come from a measurer
 * that agrees with the canvas. Only OverlayRedraw keeps state between calls: it compares the
 * frame's signature with the last painted one.
 */
#include "overlay_layout.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "backend_values.h"
#include "party_actions.h"

namespace qva {

namespace {

constexpr Argb kBackground = 0xFF101512;
constexpr Argb kAccent = 0xFFE0553A;
constexpr Argb kTalkGreen = 0xFF6BF59A;
constexpr Argb kIdleDisc = 0xFF3A4A42;
constexpr Argb kNameWhite = 0xFFFFFFFF;
constexpr Argb kMutedDisc = 0xFFFF6B6B;
constexpr Argb kMutedName = 0xFF9DB0A6;

// The leading spaces are the gap between name and badge. They are measured and drawn with the
// badge, so no separate metric exists for that gap.
constexpr const char* kCrown = "  \xF0\x9F\x91\x91";
constexpr const char* kSpeakerOff = "  \xF0\x9F\x94\x87";

float round_away(float v) { return std::round(v); }

// to_chars without a precision writes the shortest text that reads back as the same float and
// ignores the locale, so two different scales never share a text in the signature. It adds no
// terminator, hence the end pointer.
std::string float_text(float v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string int_text(std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool is_text(const JsonValue& v, const char* want) { return v.is_string() && v.get_ref<const std::string&>() == want; }

// One code point from UTF-8; a byte that starts no valid sequence is read as
// U+FFFD and consumes one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Checks the bounds before reading. The at helper below does not, so it may only be used for
    // an offset that cont has accepted.
    auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    auto at = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // Lead bytes 0xC0 and 0xC1 are left out because they could only encode ASCII in two bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
        char32_t c = ((b0 & 0x1Fu) << 6) | at(1);
        i += 2;
        return c;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
        char32_t c = ((b0 & 0x0Fu) << 12) | (at(1) << 6) | at(2);
        // Rejects overlong forms and surrogates. The code then falls through to the one-byte
        // replacement, so ED A0 80 (0xD800) yields three U+FFFD, one for each byte.
        if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
            i += 3;
            return c;
        }
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        char32_t c = ((b0 & 0x07u) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            i += 4;
            return c;
        }
    }
    ++i;
    return 0xFFFD;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Characters that would break a one-line label: C0 and C1 controls, DEL,
// the line and paragraph separators and the bidirectional overrides that
// could turn the rest of the panel around.
bool drops_from_label(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

Argb parse_color(std::string_view text) {
    // The length test counts the '#', so short forms such as "#FFF" give white too.
    if (text.size() != 7 || text[0] != '#') return 0xFFFFFFFF;
    Argb rgb = 0;
    for (char c : text.substr(1)) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return 0xFFFFFFFF;
        // Each digit pushes the earlier ones up four bits, so the six digits fill the low 24 bits
        // and leave the top byte free for the opaque alpha.
        rgb = (rgb << 4) | static_cast<Argb>(d);
    }
    return 0xFF000000u | rgb;
}

// Provided values replace defaults whatever their type, null included, and unknown keys are kept.
// Readers of the result therefore still need their own fallbacks, as overlay_alpha and
// place_overlay have.
JsonValue overlay_settings(const JsonValue& provided) {
    JsonValue s = JsonValue::object();
    s["on"] = true;
    s["pos"] = "ml";
    s["size"] = "m";
    s["opacity"] = 85;
    s["only_talk"] = false;
    if (provided.is_object())
        for (auto it = provided.begin(); it != provided.end(); ++it) s[it.key()] = it.value();
    return s;
}

std::optional<JsonValue> overlay_members(const JsonValue& settings, const JsonValue& party) {
    JsonValue members = JsonValue::array();
    const JsonValue& listed = json_get_or_null(party, "members");
    if (listed.is_array()) members = listed;
    // Filtering comes before the empty test below, so only_talk hides the whole panel while nobody
    // talks. A returned array thus holds at least one member.
    if (json_truthy(json_get_or_null(settings, "only_talk"))) {
        JsonValue talking = JsonValue::array();
        for (const auto& m : members)
            if (json_truthy(json_get_or_null(m, "talk"))) talking.push_back(m);
        members = std::move(talking);
    }
    const bool shown = json_truthy(json_get_or_null(settings, "on")) && party.is_object() &&
                       json_truthy(json_get_or_null(party, "active")) && !members.empty();
    if (!shown) return std::nullopt;
    return members;
}

float overlay_base_size(const JsonValue& size) {
    if (is_text(size, "s")) return 11;
    if (is_text(size, "l")) return 16;
    return 13;
}

std::uint8_t overlay_alpha(const JsonValue& opacity) {
    double v = 0.85;
    // Zero keeps the default instead of being raised to the 30 % floor. For 85 the result is 0.85
    // * 255 = 216.75, rounded to 217.
    if (opacity.is_number() && opacity.get<double>() != 0) v = opacity.get<double>() / 100.0;
    double a = std::round(std::min(1.0, std::max(0.3, v)) * 255.0);
    return static_cast<std::uint8_t>(std::clamp(a, 0.0, 255.0));
}

// The limit counts kept code points, not bytes: dropped characters use up none of it, a U+FFFD
// uses one, and a cut never splits a UTF-8 sequence.
std::string overlay_display_text(std::string_view text, std::size_t max_chars) {
    std::string out;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size() && kept < max_chars;) {
        char32_t c = next_code_point(text, i);
        if (drops_from_label(c)) continue;
        append_utf8(out, c);
        ++kept;
    }
    return out;
}

// Lengths become whole pixels while font sizes stay fractional. At scale 1.5 and base 13, box is
// 17 * 1.5 = 25.5, rounded to 26.
OverlayMetrics overlay_metrics(float s, float base) {
    OverlayMetrics m;
    m.scale = s;
    m.base = base;
    m.pad_x = round_away(10 * s);
    m.pad_y = round_away(7 * s);
    m.gap = round_away(4 * s);
    m.box = round_away((base + 4) * s);
    m.indent = round_away(7 * s);
    m.inset = round_away(2 * s);
    m.margin_x = round_away(14 * s);
    m.margin_y = round_away(60 * s);
    // 96 / 72 converts points to pixels at 96 dpi. Base 13 gives a 10 point header, about 13.3 px
    // at scale 1; the floor of 8 points is just reached at base 11.
    const float header_px = std::max(base - 3.0f, 8.0f) * 96.0f / 72.0f * s;
    const float member_px = base * 96.0f / 72.0f * s;
    m.header_icon = {"Segoe UI Emoji", header_px, 0};
    m.header_text = {"Segoe UI Black", header_px, 0};
    m.member_name = {"Segoe UI Semibold", member_px, 0};
    m.member_badges = {"Segoe UI Emoji", member_px, 0};
    return m;
}

std::int32_t saturate_i32(double v) {
    // NaN compares false with both limits, so it needs its own test. Casting NaN or an
    // out-of-range double to an integer is undefined behaviour, so all three checks must precede
    // the cast.
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

void place_overlay(const JsonValue& pos_value, std::int32_t w, std::int32_t h, float margin_x, float margin_y,
                   const MonitorRect& mon, std::int32_t& x, std::int32_t& y) {
    const std::string pos = pos_value.is_string() ? pos_value.get<std::string>() : std::string("ml");
    // Working in double keeps the edge arithmetic from overflowing int32 before saturate_i32
    // clamps it.
    const double mx = margin_x, my = margin_y;
    const double left = mon.left + mx;
    const double right = static_cast<double>(mon.right) - w - mx;
    // The top corners use the horizontal margin; margin_y applies only at the bottom edge.
    const double top = mon.top + mx;
    const double bottom = static_cast<double>(mon.bottom) - h - my;
    // Bottom right is the starting value, so any string not matched below lands there, while a
    // non-string was already turned into "ml". For "ml", a 200 high panel on a monitor from 0 to
    // 1080 gets y = 440.
    double px = right, py = bottom;
    if (pos == "tl") px = left, py = top;
    else if (pos == "tr") px = right, py = top;
    else if (pos == "bl") px = left, py = bottom;
    else if (pos == "ml") px = left, py = mon.top + std::floor((static_cast<double>(mon.bottom) - h - mon.top) / 2);
    x = saturate_i32(px);
    y = saturate_i32(py);
}

OverlayFrame layout_overlay(const JsonValue& settings, const JsonValue& party, const JsonValue& members, float scale,
                            const MonitorRect& monitor, TextMeasurer& measurer) {
    OverlayFrame f;
    f.metrics = overlay_metrics(scale, overlay_base_size(json_get_or_null(settings, "size")));
    const OverlayMetrics& m = f.metrics;

    const JsonValue& code_v = json_get_or_null(party, "code");
    const std::string code = code_v.is_string() ? overlay_display_text(code_v.get<std::string>(), kPartyCodeChars) : "";
    // The header text is drawn right where the icon ends, so its leading space is the gap between
    // them.
    f.header_text = " PARTY \xC2\xB7 " + code;
    f.icon_width = measurer.measure_text(kOverlayIcon, m.header_icon).width;
    const TextSize header = measurer.measure_text(f.header_text, m.header_text);
    f.header_text_width = header.width;
    f.header_height = header.height;

    float widest = 0;
    float rows_height = 0;
    for (const auto& member : members) {
        OverlayRow row;
        const JsonValue& name_v = json_get_or_null(member, "name");
        if (name_v.is_string()) row.name = overlay_display_text(name_v.get<std::string>(), kPartyNameChars);
        // Also catches names that consisted only of dropped characters, so a row never has a blank
        // name.
        if (row.name.empty()) row.name = "?";
        if (json_truthy(json_get_or_null(member, "host"))) row.badges += kCrown;
        if (json_truthy(json_get_or_null(member, "muted"))) row.badges += kSpeakerOff;
        row.talk = json_truthy(json_get_or_null(member, "talk"));
        row.muted = json_truthy(json_get_or_null(member, "muted"));
        const TextSize name = measurer.measure_text(row.name, m.member_name);
        const float badges_width = row.badges.empty() ? 0.0f : measurer.measure_text(row.badges, m.member_badges).width;
        row.name_width = name.width;
        row.name_height = name.height;
        row.text_width = name.width + badges_width;
        // The gap is part of the row height, which draw_overlay_frame adds to y for each row. Both
        // must change together or the rows no longer fit the panel height.
        row.height = std::max(name.height, m.box) + m.gap;
        widest = std::max(widest, row.text_width + m.indent + m.box);
        rows_height += row.height;
        f.rows.push_back(std::move(row));
    }
    // Rounded up so that fractional text widths are not cut off. At scale 1 and base 13, a 100 px
    // text needs 100 + 7 + 17 = 124, plus 20 padding = 144, unless the header is wider.
    f.width = saturate_i32(std::ceil(2 * m.pad_x + std::max(f.icon_width + f.header_text_width, widest)));
    f.height = saturate_i32(std::ceil(2 * m.pad_y + f.header_height + m.gap + rows_height));
    place_overlay(json_get_or_null(settings, "pos"), f.width, f.height, m.margin_x, m.margin_y, monitor, f.x, f.y);
    f.alpha = overlay_alpha(json_get_or_null(settings, "opacity"));

    // The members go in as whole JSON, so a change in a field that is not drawn also causes a
    // repaint. The code is added separately because it belongs to the party, not to the members.
    f.signature = int_text(f.x) + "," + int_text(f.y) + "," + int_text(f.width) + "," + int_text(f.height) + "," +
                  int_text(f.alpha) + "," + float_text(scale) + "," + json_compact(members) + code;
    return f;
}

// Call once per tick, since every call advances the count. With a visible window and a constant
// signature, tick 1 paints because nothing is remembered yet, ticks 2 to 7 are skipped and tick 8
// paints.
bool OverlayRedraw::should_paint(const std::string& signature, bool visible) {
    ++tick;
    if (last_signature && *last_signature == signature && tick % 8 != 0 && visible) return false;
    last_signature = signature;
    return true;
}

// A count of 0 also qualifies. The argument counts painted frames rather than ticks, so skipped
// frames delay the next reassertion.
bool overlay_reassert_topmost(std::uint64_t painted_frames, bool visible) {
    return visible && painted_frames % 6 == 0;
}

std::vector<OverlayStrip> overlay_disc_strips(float box_x, float box_y, float box, float inset_4, float inset_2) {
    std::vector<OverlayStrip> strips;
    const float d = box - inset_4;
    // Written as a negated comparison so that a NaN diameter also gives no strips.
    if (!(d > 0)) return strips;
    const float r = d / 2;
    const float cx = box_x + inset_2 + r;
    const float cy0 = box_y + inset_2 + r;
    // Four strips per pixel of diameter, at least four. A box of 17 with inset_4 of 4 gives d = 13
    // and 52 strips, each 0.25 high.
    const std::int32_t n = std::max(saturate_i32(std::ceil(4 * d)), 4);
    const float strip_h = d / static_cast<float>(n);
    for (std::int32_t k = 0; k < n; ++k) {
        const float cy = box_y + inset_2 + (static_cast<float>(k) + 0.5f) * d / static_cast<float>(n);
        const float dy = cy - cy0;
        // Pythagoras gives half the chord at the strip's middle. With d = 13 the first strip has
        // dy = -6.375 and q = 42.25 - 40.64 = 1.61, so it is about 2.54 wide.
        const float q = r * r - dy * dy;
        if (q > 0) {
            const float w = std::sqrt(q);
            strips.push_back({cx - w, cy - d / (2 * static_cast<float>(n)), 2 * w, strip_h});
        }
    }
    return strips;
}

// Coordinates are relative to the panel's own corner; the frame's x, y and alpha are not used
// here. The background must come first because it covers the whole panel.
void draw_overlay_frame(const OverlayFrame& f, OverlayCanvas& canvas) {
    const OverlayMetrics& m = f.metrics;
    canvas.fill_rect(0, 0, static_cast<float>(f.width), static_cast<float>(f.height), kBackground);
    canvas.draw_text(m.pad_x, m.pad_y, kOverlayIcon, m.header_icon, kAccent);
    canvas.draw_text(m.pad_x + f.icon_width, m.pad_y, f.header_text, m.header_text, kAccent);
    // Rounded separately from m.inset, so it need not be twice that value: scale 1.3 gives 5 and
    // 3. Disc and ring must use the same pair to stay concentric.
    const float inset_4 = round_away(4 * m.scale);
    float y = m.pad_y + f.header_height + m.gap;
    for (const auto& row : f.rows) {
        const float h = row.height;
        Argb disc = row.talk ? kTalkGreen : kIdleDisc;
        Argb text = kNameWhite;
        // Muted overrides the talk colour of the disc, but the ring below depends on talk alone,
        // so a muted member who talks gets both.
        if (row.muted) {
            disc = kMutedDisc;
            text = kMutedName;
        }
        const float box_y = y + (h - m.box) / 2;
        canvas.fill_rects(overlay_disc_strips(m.pad_x, box_y, m.box, inset_4, m.inset), disc);
        if (row.talk) {
            const float r = (m.box - inset_4) / 2;
            const float cx = m.pad_x + m.inset + r;
            const float cy = box_y + m.inset + r;
            OverlayRing ring;
            // Point 40 repeats the angle of point 0 to close the ring, which is why OverlayRing
            // holds 41 points for 40 steps of 9 degrees.
            for (int k = 0; k <= 40; ++k) {
                const double a = 2 * 3.14159265358979323846 * k / 40;
                ring[static_cast<std::size_t>(k)] = {cx + r * static_cast<float>(std::cos(a)),
                                                     cy + r * static_cast<float>(std::sin(a))};
            }
            canvas.draw_polyline(ring, kTalkGreen, m.inset);
        }
        const float name_x = m.pad_x + m.box + m.indent;
        const float name_y = y + (h - row.name_height) / 2;
        canvas.draw_text(name_x, name_y, row.name, m.member_name, text);
        canvas.draw_text(name_x + row.name_width, name_y, row.badges, m.member_badges, text);
        y += h;
    }
}

}  // namespace qva
