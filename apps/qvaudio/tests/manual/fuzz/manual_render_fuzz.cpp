// The manual renderer under libFuzzer (fuzz tree): any bytes, as a manual
// source or a release note, render without a crash or sanitizer report into
// well-nested HTML of the renderer's own elements and attributes, and every
// contents title is tag-free text. Each input has a time limit, so a rule
// that rescans the text from each opener shows as a slow input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../manual_html_check.h"
#include "manual_markup.h"

namespace {

// An input that begins with the byte 0x01 is a shape to repeat: the rest,
// cut at its first NUL into a shape and a tail, becomes the shape repeated
// to about 100 KB and then the tail. Short inputs thus reach the sizes at
// which a quadratic rule takes seconds, which random growth seldom does.
std::string expand(std::string_view input) {
    if (input.empty() || input[0] != '\x01') return std::string(input);
    input.remove_prefix(1);
    const std::size_t nul = input.find('\0');
    const std::string_view shape = input.substr(0, nul);
    const std::string_view tail = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    if (shape.empty()) return std::string(tail);
    std::string text;
    while (text.size() < 100 * 1024) text += shape;
    text += tail;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = expand(std::string_view(reinterpret_cast<const char*>(data), size));
    qva::ManualRender r = qva::render_manual_blocks(text);
    std::string problem = qva::manualtest::html_fragment_problem(r.html);
    for (const auto& entry : r.toc) {
        std::string title = entry["title"].get<std::string>();
        if (problem.empty() && title.find('<') != std::string::npos) problem = "tag in a contents title";
        if (problem.empty()) problem = qva::manualtest::html_fragment_problem(title);
    }
    if (problem.empty()) problem = qva::manualtest::html_fragment_problem(qva::render_inline(text));
    if (!problem.empty()) {
        std::fprintf(stderr, "manual render: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
