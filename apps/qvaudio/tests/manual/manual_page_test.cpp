// The printable manual page composed from the manual object.
#include <gtest/gtest.h>

#include "maker_links.h"
#include "manual_loader.h"
#include "manual_page.h"
#include "manual_test_util.h"

namespace qva {
namespace {

using manualtest::TempRoot;

// Builds the complete page and checks it by its start, its end and fragments in between, so
// styling can change without breaking the tests. render_manual_page starts from a folder with
// manual sources, while compose_manual_page takes a ready object, which lets the tests hand it
// members of the wrong type. manual_print_flag is checked apart from both; it reads the print
// choice from the request path.
bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The page language and the button language are decided separately. For "fr" the manual falls back
// to Spanish and the page declares es, yet the button is in English.
TEST(ManualPage, LanguageButtonAndEnd) {
    TempRoot root("page");
    root.manual("es", "# Manual\n## Inicio\nHola.\n");
    root.manual("en", "# Manual\n## Start\nHello.\n");
    struct Case {
        const char* query_lang;
        bool print;
        const char* html_lang;
        const char* button;
        const char* heading;
    } cases[] = {
        {"es", false, "es", "PDF / Imprimir", "<h2 id=\"inicio\">Inicio</h2>"},
        {"en", false, "en", "PDF / Print", "<h2 id=\"start\">Start</h2>"},
        {"fr", true, "es", "PDF / Print", "<h2 id=\"inicio\">Inicio</h2>"},
    };
    for (const auto& c : cases) {
        std::string page = render_manual_page(root.path(), c.query_lang, c.print);
        EXPECT_EQ(page.rfind(std::string("<!doctype html><html lang=\"") + c.html_lang + "\"><head>", 0), 0u);
        EXPECT_NE(page.find(std::string(c.button) + "</button>"), std::string::npos) << c.query_lang;
        EXPECT_NE(page.find(c.heading), std::string::npos) << c.query_lang;
        // With the flag the page ends in a script that waits for the load event and another 400 ms
        // before it prints. Without it nothing may follow the table, or merely viewing the manual
        // could open the print dialog.
        if (c.print)
            EXPECT_TRUE(ends_with(page, "<script>addEventListener('load',()=>setTimeout(()=>print(),400))</script>"
                                        "</body></html>"));
        else
            EXPECT_TRUE(ends_with(page, "</table></body></html>"));
    }
    std::string en = render_manual_page(root.path(), "en", false);
    EXPECT_NE(en.find("<title>QV Audio · User manual v2.0.83</title>"), std::string::npos);
    // The cover shows the title label in capitals, while the page title and the span checked below
    // keep it as written.
    EXPECT_NE(en.find("<h1>USER MANUAL</h1><div class=\"sub\">Audio for Warzone"), std::string::npos);
    EXPECT_NE(en.find("<div class=\"ver\">Version 2.0.83 · Updated: December 4, 2026</div>"), std::string::npos);
    EXPECT_NE(en.find("<span>User manual · v2.0.83</span>"), std::string::npos);
    EXPECT_NE(en.find("App created by Ondrel · Powered by Morvane<br>Contact: <a href=\"mailto:" +
                      std::string(MakerLinks::contact_mail) + "\">"),
              std::string::npos);
    EXPECT_NE(en.find("Free for personal use.<br>QV Audio v2.0.83"), std::string::npos);
    EXPECT_NE(en.find("<a href=\"" + std::string(MakerLinks::donation_page) + "\">☕ Donar / Donate</a>"),
              std::string::npos);
    EXPECT_NE(render_manual_page(root.path(), "es", false).find("<h1>MANUAL DE USUARIO</h1>"), std::string::npos);
}

TEST(ManualPage, ContentsListMirrorsHeadings) {
    TempRoot root("toc");
    // The ampersand must come out as &amp; once. The contents titles are already escaped, so
    // escaping them again would give &amp;amp;. Solo has no subsections and must not get an empty
    // inner list.
    root.manual("es", "## Graves & agudos\n### Uno\n### Dos\n## Solo\n");
    std::string page = render_manual_page(root.path(), "es", false);
    EXPECT_NE(page.find("<ol><li><a href=\"#graves-agudos\">Graves &amp; agudos</a><ol><li><a href=\"#uno\">Uno</a></li>"
                        "<li><a href=\"#dos\">Dos</a></li></ol></li><li><a href=\"#solo\">Solo</a></li></ol></nav>"),
              std::string::npos)
        << page;
}

TEST(ManualPage, MissingSourceAndOddObjects) {
    TempRoot root("missing");
    // A failed load gives a bare page with the message alone.
    EXPECT_EQ(render_manual_page(root.path(), "en", false),
              "<!doctype html><meta charset='utf-8'><p>Manual not found.</p>");
    JsonValue odd = JsonValue::object();
    odd["ok"] = false;
    // The message is escaped like an attribute value, quotes included.
    odd["msg"] = "<b>\"x\"</b>";
    EXPECT_EQ(compose_manual_page(odd, "es", false),
              "<!doctype html><meta charset='utf-8'><p>&lt;b&gt;&quot;x&quot;&lt;/b&gt;</p>");
    // ok as a number is not the boolean true; members of the wrong type read as empty.
    odd["ok"] = 1;
    // No table means that the page for failures was chosen.
    EXPECT_EQ(compose_manual_page(odd, "es", false).find("<table"), std::string::npos);
    JsonValue thin = JsonValue::object();
    thin["ok"] = true;
    // A number where the list of subsections belongs counts as no subsections, so no inner list is
    // written.
    thin["toc"] = JsonValue::array({JsonValue::object({{"id", "a"}, {"title", "A"}, {"sub", 5}})});
    thin["txt"] = "nope";
    std::string page = compose_manual_page(thin, "es", false);
    EXPECT_NE(page.find("<ol><li><a href=\"#a\">A</a></li></ol>"), std::string::npos);
    // Reaching the normal end shows that the missing labels did not cut the page short.
    EXPECT_TRUE(ends_with(page, "</table></body></html>"));
}

TEST(ManualPage, PrintFlagIsAPlainSubstringOfTheQuery) {
    EXPECT_TRUE(manual_print_flag("/manual?lang=en&print=1"));
    // A longer parameter name that ends in print=1 counts as well.
    EXPECT_TRUE(manual_print_flag("/manual?xprint=1"));
    EXPECT_FALSE(manual_print_flag("/manual"));
    // Text before the question mark is not searched.
    EXPECT_FALSE(manual_print_flag("/manual/print=1"));
    EXPECT_FALSE(manual_print_flag("/manual?print=0"));
}

}  // namespace
}  // namespace qva
