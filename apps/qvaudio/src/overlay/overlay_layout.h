// The party overlay's geometry and look, free of any window system: settings
// with their defaults, the panel layout over a text-measuring interface, the
// window alpha and position, the paint signature with its redraw rule, and
// the drawing of one frame onto a canvas.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_value.h"

namespace qva {

// Colours as 32-bit ARGB.
using Argb = std::uint32_t;

// "#RRGGBB" (either case) as an opaque colour; anything else is opaque white.
Argb parse_color(std::string_view text);

struct FontSpec {
    std::string family;
    float size = 0;  // pixels
    std::uint8_t style = 0;
};

struct TextSize {
    float width = 0;
    float height = 0;
};

// Measures a text in a font; the painter on Windows, a fake in tests.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual TextSize measure_text(std::string_view text, const FontSpec& font) = 0;
};

struct OverlayPoint {
    float x = 0;
    float y = 0;
};
using OverlayRing = std::array<OverlayPoint, 41>;

struct OverlayStrip {
    float x, y, w, h;
};

// Where a frame is drawn.
class OverlayCanvas {
public:
    virtual ~OverlayCanvas() = default;
    virtual void fill_rect(float x, float y, float w, float h, Argb color) = 0;
    // The strips of one shape in one colour; a canvas may fill them at once.
    virtual void fill_rects(const std::vector<OverlayStrip>& rects, Argb color) {
        for (const auto& r : rects) fill_rect(r.x, r.y, r.w, r.h, color);
    }
    virtual void draw_text(float x, float y, std::string_view text, const FontSpec& font, Argb color) = 0;
    virtual void draw_polyline(const OverlayRing& points, Argb color, float pen_width) = 0;
};

// The defaults {on, pos, size, opacity, only_talk} with every member of an
// object answer laid over them.
JsonValue overlay_settings(const JsonValue& provided);

// The kept members (a copy of "members" when it is an array, filtered by
// only_talk), or none when the overlay must stay hidden.
std::optional<JsonValue> overlay_members(const JsonValue& settings, const JsonValue& party);

// 11 for "s", 16 for "l", 13 for anything else.
float overlay_base_size(const JsonValue& size);

// Window alpha from the opacity setting: 0 or a non-number counts as 85 %,
// clamped to 30..100 %.
std::uint8_t overlay_alpha(const JsonValue& opacity);

// Member names and the party code come from a web page: drawn as plain text,
// without control characters, cut to what the party report keeps.
std::string overlay_display_text(std::string_view text, std::size_t max_chars);

// Lengths derived from the scale (all rounded half away from zero).
struct OverlayMetrics {
    float scale = 1;
    float base = 13;
    float pad_x = 0, pad_y = 0, gap = 0, box = 0, indent = 0, inset = 0, margin_x = 0, margin_y = 0;
    FontSpec header_icon, header_text, member_name, member_badges;
};
OverlayMetrics overlay_metrics(float scale, float base);

struct OverlayRow {
    std::string name;
    std::string badges;
    float name_width = 0;
    float name_height = 0;
    float text_width = 0;
    float height = 0;
    bool talk = false;
    bool muted = false;
};

struct MonitorRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Everything one frame needs.
struct OverlayFrame {
    OverlayMetrics metrics;
    std::string header_text;
    float icon_width = 0;
    float header_text_width = 0;
    float header_height = 0;
    std::vector<OverlayRow> rows;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint8_t alpha = 0;
    std::string signature;
};

inline constexpr const char* kOverlayIcon = "\xF0\x9F\x8E\xA7";  // headphones

// Lays out the panel for the kept members at a scale and places it on the
// monitor.
OverlayFrame layout_overlay(const JsonValue& settings, const JsonValue& party, const JsonValue& members, float scale,
                            const MonitorRect& monitor, TextMeasurer& measurer);

// Float to int32 as the window calls need it: NaN gives 0, out of range
// values the nearest limit.
std::int32_t saturate_i32(double v);

// The panel's top-left corner for a position setting.
void place_overlay(const JsonValue& pos, std::int32_t w, std::int32_t h, float margin_x, float margin_y,
                   const MonitorRect& monitor, std::int32_t& x, std::int32_t& y);

// Unchanged frames are still redrawn every eighth tick, and a hidden window
// always gets a fresh frame before it is shown.
struct OverlayRedraw {
    std::optional<std::string> last_signature;
    std::uint32_t tick = 0;
    // Counts the tick; true when this frame must be painted (and then
    // remembers its signature).
    bool should_paint(const std::string& signature, bool visible);
};

// Every sixth painted frame of a visible window puts it back on top.
bool overlay_reassert_topmost(std::uint64_t painted_frames, bool visible);

// The horizontal strips that make up the indicator disc of a row whose box
// starts at (box_x, box_y).
std::vector<OverlayStrip> overlay_disc_strips(float box_x, float box_y, float box, float inset_4, float inset_2);

// Draws a laid-out frame: background, header, one row per member.
void draw_overlay_frame(const OverlayFrame& frame, OverlayCanvas& canvas);

}  // namespace qva
