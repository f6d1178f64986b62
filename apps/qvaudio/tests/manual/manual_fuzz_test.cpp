// Random markup through the renderer: every output, wrapped in one root
// element, must be well-formed XML (checked by xmllint), and no script
// element or event-handler attribute may come out of manual text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "manual_html_check.h"
#include "manual_markup.h"

namespace qva {
namespace {

// The pieces are mostly halves: openers without closers, links cut before their end, allowed and
// refused schemes, raw HTML, and bytes that are not valid UTF-8. Joined at random they give the
// unfinished and crossed markup that whole examples would miss.
const std::vector<std::string>& pieces() {
    static const std::vector<std::string> p = {
        "#", "## ", "### ", "#### ", "> ", "| ", "|", "|---", ":--:", "- ", "* ", "1. ", "   ", "  ", "\n", "\n\n",
        "\r\n", "\t", "*", "**", "`", "_", "[", "]", "(", ")", "](", "](#", "](http://", "](https://a.example/?x=1&y=2",
        "](mailto:", "](javascript:", "](ftp://", "](\"", "<", ">", "&", "\"", "'", "<script>", "</script>",
        "<img src=x onerror=alert(1)>", " onclick=\"x\"", "<!--", "-->", "<!-- manual-version: 1.2 -->", "&amp;",
        "&#x27;", "a", "b", "word", "palabra", "á", "Ñ", "ü", "€", "\xC2\xA0", "\xE2\x80\x83", "😀", "\x01", "\x7F",
        "\xFF", "\xEF\xBF\xBE", "\xE0\x80", "0", "9", ".", ":", "-", "--", " ", "x*y", "*a*", "**b**", "`c`", "[d](#e)"};
    return p;
}

std::string random_doc(std::mt19937& rng) {
    // Both ends of these ranges are included, hence size() - 1. A length of 0 gives an empty
    // document, which is a case worth rendering too.
    std::uniform_int_distribution<std::size_t> len(0, 120), pick(0, pieces().size() - 1);
    std::string s;
    // Nothing is put between pieces, so neighbours can form new markup: "#" followed by "## "
    // reads as "### ".
    for (std::size_t n = len(rng); n > 0; --n) s += pieces()[pick(rng)];
    return s;
}

void check_tags(const std::string& html, const std::string& source) {
    EXPECT_EQ(manualtest::html_fragment_problem(html), "") << "from " << source;
}

TEST(ManualFuzz, OutputIsWellFormedAndInert) {
    // The seed is fixed unless QV_FUZZ_SEED gives another, so a failure can be repeated with the
    // seed that the message prints.
    unsigned seed = 20261204;
    if (const char* s = std::getenv("QV_FUZZ_SEED")) seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    int rounds = 3000;
    if (const char* r = std::getenv("QV_FUZZ_ROUNDS")) rounds = std::atoi(r);
    std::mt19937 rng(seed);
    // Seed and process id in the name keep two runs at the same time out of each other's files.
    auto dir = std::filesystem::temp_directory_path() / ("qva_manual_fuzz_" + std::to_string(seed) + "_" +
                                                         std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> sources;
    std::string batch;
    for (int i = 0; i < rounds; ++i) {
        std::string src = random_doc(rng);
        ManualRender r = render_manual_blocks(src);
        check_tags(r.html, src);
        // Titles are returned beside the HTML and do not go into the XML file, so they are checked
        // here.
        for (const auto& e : r.toc) check_tags(e["title"].get<std::string>(), src);
        std::string file = (dir / (std::to_string(i) + ".xml")).string();
        // XML allows exactly one root element, while a fragment may have several top-level
        // elements or none. The stream closes at the end of the statement, so xmllint later reads
        // a complete file.
        std::ofstream(file, std::ios::binary) << "<root>" << r.html << "</root>";
        sources.push_back(src);
        batch += " '" + file + "'";
        // One xmllint process takes up to 250 files, so 3000 rounds need 12 processes. The second
        // condition sends the last, shorter batch when the rounds do not divide evenly.
        if ((i + 1) % 250 == 0 || i + 1 == rounds) {
            std::string cmd = "xmllint --noout" + batch + " 2>&1";
            FILE* pipe = ::popen(cmd.c_str(), "r");
            ASSERT_NE(pipe, nullptr);
            std::string out;
            char buf[4096];
            while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
            int rc = ::pclose(pipe);
            // The status is 0 only when xmllint accepted every file in the batch; its output,
            // which names the file, is cut to 2000 characters.
            EXPECT_EQ(rc, 0) << "seed " << seed << ": " << out.substr(0, 2000);
            batch.clear();
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qva
