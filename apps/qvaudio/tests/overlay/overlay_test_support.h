// Shared doubles of the overlay tests: a measurer whose answers a reader can
// work out by hand, and a canvas that records what was drawn.
#pragma once

#include <string>
#include <vector>

#include "json_reader.h"
#include "overlay_layout.h"

namespace qva::test {

inline JsonValue parse(const std::string& text) { return parse_json_document_lenient(text).value_or(JsonValue()); }

// Every code point is 8 px wide, every text 18 px high.
class FixedMeasurer : public TextMeasurer {
public:
    std::vector<std::pair<std::string, FontSpec>> calls;
    TextSize measure_text(std::string_view text, const FontSpec& font) override {
        calls.emplace_back(std::string(text), font);
        float cps = 0;
        for (unsigned char c : text)
            if ((c & 0xC0) != 0x80) ++cps;
        return {8 * cps, 18};
    }
};

struct DrawCall {
    enum Kind { rect, label, ring } kind;
    float x = 0, y = 0, w = 0, h = 0;
    std::string text;
    FontSpec font;
    Argb color = 0;
    OverlayRing points{};
};

class RecordingCanvas : public OverlayCanvas {
public:
    std::vector<DrawCall> calls;
    void fill_rect(float x, float y, float w, float h, Argb color) override {
        calls.push_back({DrawCall::rect, x, y, w, h, {}, {}, color, {}});
    }
    void draw_text(float x, float y, std::string_view text, const FontSpec& font, Argb color) override {
        if (text.empty()) return;
        calls.push_back({DrawCall::label, x, y, 0, 0, std::string(text), font, color, {}});
    }
    void draw_polyline(const OverlayRing& points, Argb color, float pen_width) override {
        calls.push_back({DrawCall::ring, 0, 0, pen_width, 0, {}, {}, color, points});
    }
    std::vector<DrawCall> of(DrawCall::Kind k) const {
        std::vector<DrawCall> out;
        for (const auto& c : calls)
            if (c.kind == k) out.push_back(c);
        return out;
    }
};

// A party of three: Ana talking, Bo host and muted, Cy idle.
inline JsonValue party_of_three() {
    return parse(R"({"active": true, "code": "AB12", "members": [
        {"name": "Ana", "talk": true}, {"name": "Bo", "host": true, "muted": true}, {"name": "Cy"}]})");
}

}  // namespace qva::test
