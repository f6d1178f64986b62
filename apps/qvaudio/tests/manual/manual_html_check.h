// What the manual renderer may write, checked on its output: only its own
// elements, each closed in order; only its own attributes; text with the
// five entities it uses and no character that XML forbids. Shared by the
// xmllint fuzz test and the libFuzzer target.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qva::manualtest {

// Empty when the fragment is fine, else what is wrong and where.
inline std::string html_fragment_problem(std::string_view html) {
    // No element here is a void one such as br, so every opening tag needs its closing tag. A name
    // outside the list is a problem at once, which covers script and img, and comments too, whose
    // name reads as "!--".
    static constexpr std::array<std::string_view, 18> kElements = {
        "h1", "h2", "h3", "p", "div", "table", "thead", "tbody", "tr", "th", "td", "ul", "ol", "li", "code", "b", "i", "a"};
    static constexpr std::array<std::string_view, 5> kEntities = {"&amp;", "&lt;", "&gt;", "&quot;", "&#x27;"};
    auto at = [](std::size_t i) { return " at byte " + std::to_string(i); };
    auto starts = [](std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; };
    // The stack of elements still open, innermost last. Its views point into html, so nothing is
    // copied.
    std::vector<std::string_view> open;
    for (std::size_t i = 0; i < html.size();) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as control
        // characters below.
        unsigned char c = static_cast<unsigned char>(html[i]);
        if (c == '<') {
            std::size_t gt = html.find('>', i);
            if (gt == std::string_view::npos) return "unterminated tag" + at(i);
            std::string_view tag = html.substr(i + 1, gt - i - 1);
            bool closing = !tag.empty() && tag[0] == '/';
            std::string_view body = closing ? tag.substr(1) : tag;
            std::string_view name = body.substr(0, body.find(' '));
            if (std::find(kElements.begin(), kElements.end(), name) == kElements.end())
                return "element <" + std::string(tag) + ">" + at(i);
            if (closing) {
                // Only the innermost element may close: in "<b><i></b>" the top of the stack is i
                // when </b> comes, so that tag is reported.
                if (open.empty() || open.back() != name) return "</" + std::string(name) + "> closes nothing open" + at(i);
                open.pop_back();
            } else {
                std::string_view attrs = body.substr(name.size());
                if (!attrs.empty()) {
                    // attrs keeps its leading space, so the patterns begin with one. A link must
                    // start with one of these four forms, which leaves out javascript:, and
                    // elements not named here may have no attributes at all.
                    bool ok = (name == "h2" || name == "h3") ? starts(attrs, " id=\"")
                              : name == "div"                ? attrs == " class=\"mnote\""
                              : name == "a" ? starts(attrs, " href=\"http://") || starts(attrs, " href=\"https://") ||
                                                  starts(attrs, " href=\"mailto:") || starts(attrs, " href=\"#")
                                            : false;
                    if (!ok) return "attributes of <" + std::string(tag) + ">" + at(i);
                    // The first value holds no quote, so what follows it is ours or nothing.
                    std::size_t q1 = attrs.find('"'), q2 = attrs.find('"', q1 + 1);
                    // If the value has no closing quote, q2 is npos and q2 + 1 wraps to 0, so rest
                    // is the whole of attrs and is reported as extra. That happens with <a
                    // href="#x>y">, where the tag is cut at the first >.
                    std::string_view rest = attrs.substr(q2 + 1);
                    if (!(rest.empty() || (name == "a" && rest == " target=\"_blank\" rel=\"noopener\"")))
                        return "extra attributes in <" + std::string(tag) + ">" + at(i);
                    std::string_view value = attrs.substr(q1 + 1, q2 - q1 - 1);
                    if (value.find('<') != std::string_view::npos) return "< in an attribute" + at(i);
                    // Each & must begin one of the five entities: "?x=1&amp;y=2" passes,
                    // "?x=1&y=2" does not.
                    for (std::size_t amp = value.find('&'); amp != std::string_view::npos; amp = value.find('&', amp + 1)) {
                        std::string_view v = value.substr(amp);
                        if (std::none_of(kEntities.begin(), kEntities.end(), [&](std::string_view e) { return starts(v, e); }))
                            return "bare & in an attribute" + at(i);
                    }
                }
                open.push_back(name);
            }
            // The whole tag is stepped over, so the checks below see only text between tags.
            i = gt + 1;
            continue;
        }
        if (c == '>') return "> in text" + at(i);
        if (c == '&') {
            std::string_view v = html.substr(i);
            if (std::none_of(kEntities.begin(), kEntities.end(), [&](std::string_view e) { return starts(v, e); }))
                return "bare &" + at(i);
        }
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return "control character" + at(i);
        // The two characters differ only in the last bit of their third byte, 0xBE or 0xBF;
        // masking with 0xFE makes both 0xBE. The length test comes first so that a sequence cut
        // off at the end is not read past.
        if (c == 0xEF && i + 2 < html.size() && static_cast<unsigned char>(html[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(html[i + 2]) & 0xFE) == 0xBE)
            return "U+FFFE or U+FFFF" + at(i);
        ++i;
    }
    if (!open.empty()) return "<" + std::string(open.back()) + "> left open";
    return "";
}

}  // namespace qva::manualtest
