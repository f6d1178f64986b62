// The manual markup: blocks, the contents list, slugs, inline spans and the
// escaping that keeps manual text from becoming markup.
#include <gtest/gtest.h>

#include "manual_markup.h"

namespace qva {
namespace {

// Passes manual source through render_manual_blocks, and single lines through render_inline, and
// compares the HTML with the exact text expected. Most checks are tables of input and output,
// where a row's neighbours show which detail decides the result. Headings are followed further,
// into the contents list and the ids that links rely on. The escaping helpers are called directly
// at the end, then together with the renderer, by scanning its output for tags that should not be
// there.
struct BlockCase {
    const char* name;
    const char* source;
    const char* html;
};

TEST(ManualMarkup, BlocksRenderAsWritten) {
    // Blocks are joined by one newline, with none at the end. A table separator cell needs at
    // least two dashes, so :-- is dropped while :-: and - are data, and separator rows are dropped
    // wherever they stand. Three spaces continue a list item; two spaces end the list. A list that
    // starts too deep gets an outer item to hold it.
    const BlockCase cases[] = {
        {"h1 has no id", "# Título", "<h1>Título</h1>"},
        {"four hashes are text", "#### x", "<p>#### x</p>"},
        {"hash glued to text", "#x", "<p>#x</p>"},
        {"bare hashes", "##", "<p>##</p>"},
        {"paragraph lines joined stripped", "  uno  \ndos\n\ntres", "<p>uno dos</p>\n<p>tres</p>"},
        {"crlf lines", "uno\r\ndos\r\n", "<p>uno dos</p>"},
        {"comment line dropped, paragraph ends", "a\n<!-- nota -->\nb", "<p>a</p>\n<p>b</p>"},
        {"comment spanning lines leaves the rest", "<!-- uno\ndos -->", "<p>dos --&gt;</p>"},
        {"note lines joined", "> Nota\n> segunda línea", "<div class=\"mnote\">Nota segunda línea</div>"},
        {"note ends at other line", "> a\nb", "<div class=\"mnote\">a</div>\n<p>b</p>"},
        {"table with separator",
         "| A | B |\n|---|:--:|\n| 1 | 2 |",
         "<table><thead><tr><th>A</th><th>B</th></tr></thead><tbody><tr><td>1</td><td>2</td></tr></tbody></table>"},
        {"one-row table", "| A |", "<table><thead><tr><th>A</th></tr></thead><tbody></tbody></table>"},
        {"rows of other widths stay unpadded",
         "|a|b|\n|c|\n|-|",
         "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>c</td></tr><tr><td>-</td></tr>"
         "</tbody></table>"},
        {"separator forms",
         "|h|\n|:--|\n|--:|\n|:---:|\n|:-:|\n||",
         "<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>:-:</td></tr><tr><td></td></tr></tbody></table>"},
        {"nested list", "- a\n  - b\n- c", "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>"},
        {"ordered item continues", "1. uno\n   sigue", "<ol><li>uno sigue</li></ol>"},
        {"list keeps the opening tag", "- a\n2. b", "<ul><li>a</li><li>b</li></ul>"},
        {"two-space line ends the list", "- a\n  b", "<ul><li>a</li></ul>\n<p>b</p>"},
        {"first item deeper than the next",
         "  - a\n- b",
         "<ul><li><ul><li>a</li></ul></li><li>b</li></ul>"},
        {"star item", "* b*", "<ul><li>b*</li></ul>"},
        {"text escaped", "a < b & c", "<p>a &lt; b &amp; c</p>"},
        {"empty", "", ""},
    };
    // The case name is printed on failure, since the sources contain line breaks.
    for (const auto& c : cases) EXPECT_EQ(render_manual_blocks(c.source).html, c.html) << c.name;
}

TEST(ManualMarkup, ContentsAndSlugs) {
    // The ### before the first ## gets an id but has no parent section, so it is missing from the
    // contents: six ## headings give six entries.
    auto r = render_manual_blocks(
        "### Antes\n## Configuración rápida\n### Paso & *uno*\n## Configuración rápida\n## Configuración rápida\n"
        "## ¿?\n## `code` **b**\n## Über Ñandú");
    EXPECT_EQ(r.html.rfind("<h3 id=\"antes\">Antes</h3>\n<h2 id=\"configuracion-rapida\">", 0), 0u);
    ASSERT_EQ(r.toc.size(), 6u);
    EXPECT_EQ(r.toc[0]["id"], "configuracion-rapida");
    ASSERT_EQ(r.toc[0]["sub"].size(), 1u);
    EXPECT_EQ(r.toc[0]["sub"][0]["id"], "paso-uno");
    // Titles in the contents are already escaped HTML with the tags removed; the heading itself
    // keeps its <i>.
    EXPECT_EQ(r.toc[0]["sub"][0]["title"], "Paso &amp; uno");
    EXPECT_FALSE(r.toc[0]["sub"][0].contains("sub"));
    // A repeated title is numbered from 2; the first one keeps the bare slug.
    EXPECT_EQ(r.toc[1]["id"], "configuracion-rapida-2");
    EXPECT_EQ(r.toc[2]["id"], "configuracion-rapida-3");
    EXPECT_TRUE(r.toc[2]["sub"].empty());
    // A title with no usable characters falls back to the id s, so the heading can still be
    // linked.
    EXPECT_EQ(r.toc[3]["id"], "s");
    EXPECT_EQ(r.toc[4]["id"], "code-b");
    EXPECT_EQ(r.toc[4]["title"], "code b");
    // Accented letters are reduced to their base letters, not dropped.
    EXPECT_EQ(r.toc[5]["id"], "uber-nandu");
    EXPECT_NE(r.html.find("<h3 id=\"paso-uno\">Paso &amp; <i>uno</i></h3>"), std::string::npos);
    EXPECT_TRUE(render_manual_blocks("").toc.empty());

    // Suffixes skip ids that headings took by their own title.
    auto again = render_manual_blocks("## A\n## A 2\n## A\n## A\n## A 5\n## A\n### A");
    // In order: A takes a, "A 2" takes a-2, the next two A take a-3 and a-4, "A 5" takes a-5, and
    // the last ## A has to move on to a-6.
    std::vector<std::string> ids;
    for (const auto& e : again.toc) ids.push_back(e["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "a-2", "a-3", "a-4", "a-5", "a-6"}));
    // Sections and subsections draw from one set of ids, so the ### A continues at 7.
    EXPECT_EQ(again.toc[5]["sub"][0]["id"], "a-7");
}

TEST(ManualMarkup, InlineSpans) {
    // A single star opens italics when no letter stands before it and no space follows it. Bold
    // still works inside code. A link target ends at the first closing bracket, which leaves the
    // extra ) after js. An unsupported scheme keeps the label alone, and a target with a space is
    // no link at all.
    const std::pair<const char*, const char*> cases[] = {
        {"a*b*c", "a*b*c"},
        {"*b*", "<i>b</i>"},
        {"* b*", "* b*"},
        {"*b *", "*b *"},
        {"(*énfasis*)", "(<i>énfasis</i>)"},
        {"*a**b*", "<i>a**b</i>"},
        {"**negrita** y **otra**", "<b>negrita</b> y <b>otra</b>"},
        {"****", "<i>**</i>"},
        {"`x` y `z`", "<code>x</code> y <code>z</code>"},
        {"``a`", "`<code>a</code>"},
        {"`**no protegido**`", "<code><b>no protegido</b></code>"},
        {"[arriba](#inicio)", "<a href=\"#inicio\">arriba</a>"},
        {"[x](#a&b)", "<a href=\"#a&amp;b\">x</a>"},
        {"[web](https://a.example/?q=1)",
         "<a href=\"https://a.example/?q=1\" target=\"_blank\" rel=\"noopener\">web</a>"},
        {"[mail](mailto:a@b.c)", "<a href=\"mailto:a@b.c\">mail</a>"},
        {"[f](ftp://x)", "f"},
        {"[js](javascript:alert(1))", "js)"},
        {"[q](http://a\"b'c)", "<a href=\"http://a&quot;b&#x27;c\" target=\"_blank\" rel=\"noopener\">q</a>"},
        {"[a b](no link)", "[a b](no link)"},
        {"[[x](#y)", "<a href=\"#y\">[x</a>"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(render_inline(in), out) << in;
}

// Spans that would cut another element in two stay plain text, so the output
// is always well nested.
TEST(ManualMarkup, CrossingSpansStayText) {
    const std::pair<const char*, const char*> cases[] = {
        {"`a**b`c**", "<code>a**b</code>c**"},
        {"**[a**](#b)", "<b>[a</b>](#b)"},
        {"`*a` b*", "<code>*a</code> b*"},
        {"[x](http://**a) b**", "[x](http://<b>a) b</b>"},
        // Several openers before one closer, each of them cutting an element.
        {"`[` `[` ](#x)", "<code>[</code> <code>[</code> ](#x)"},
        {"`*a` `*a` b*", "<code>*a</code> <code>*a</code> b*"},
        {"**a `**` **a `**`", "**a <code>**</code> **a <code>**</code>"},
        // A target read once serves the openers behind it.
        {"[a]([b](c d", "[a]([b](c d"},
        {"`[`a]([b](#c)", "<code>[</code>a](<a href=\"#c\">b</a>"},
        {"[a](b c [d](#e)", "[a](b c <a href=\"#e\">d</a>"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(render_inline(in), out) << in;
}

TEST(ManualMarkup, EscapesAndTags) {
    // Text leaves both kinds of quotes alone; the attribute form below must also escape them, or a
    // quote would end the attribute.
    EXPECT_EQ(html_escape_text("<a href='x'>&\"</a>"), "&lt;a href='x'&gt;&amp;\"&lt;/a&gt;");
    EXPECT_EQ(html_escape_attr("<a href='x'>&\"</a>"), "&lt;a href=&#x27;x&#x27;&gt;&amp;&quot;&lt;/a&gt;");
    // Characters XML and HTML do not allow in text, and broken UTF-8.
    EXPECT_EQ(html_escape_text(std::string("a\x01\tb\x7f\xff\xef\xbf\xbe", 9)), "a\xEF\xBF\xBD\tb\x7f\xEF\xBF\xBD\xEF\xBF\xBD");
    // A tag needs at least one character between the angle brackets, so <> stays, while <<i> goes
    // as a single tag.
    EXPECT_EQ(strip_tags("<b>x</b> <> <<i>y"), "x <> y");
    // Manual text never turns into an element or an event attribute.
    std::string html = render_manual_blocks("<script>alert(1)</script>\n<img src=x onerror=alert(1)>\n"
                                            "[x](javascript:alert(1))\n[y](\" onmouseover=\"alert(1))")
                           .html;
    // Visits each < of the output. Escaped source text shows up as &lt; and is not found here, so
    // what remains are real tags.
    for (std::size_t lt = html.find('<'); lt != std::string::npos; lt = html.find('<', lt + 1)) {
        // The cut stops before the >, which is why the names below have none.
        std::string tag = html.substr(lt, html.find('>', lt) - lt);
        EXPECT_TRUE(tag == "<p" || tag == "</p" || tag.rfind("<a href=\"#", 0) == 0 || tag == "</a") << tag;
    }
}

}  // namespace
}  // namespace qva
