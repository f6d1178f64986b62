// The manual renderer under libFuzzer (fuzz tree): any bytes, as a manual
// source or a release note, render without a crash or sanitizer report into
// well-nested HTML of the renderer's own elements and attributes, and every
// contents title is tag-free text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "../manual_html_check.h"
#include "manual_markup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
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
