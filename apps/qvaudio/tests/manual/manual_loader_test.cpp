// The manual loader: language choice, placeholders, the date in words, the
// version marker, labels and the failure object.
#include <gtest/gtest.h>

#include "json_text.h"
#include "maker_links.h"
#include "manual_loader.h"
#include "manual_test_util.h"

namespace qva {
namespace {

using manualtest::TempRoot;

// Writes small manual sources into temporary folders, loads them with load_manual and compares the
// JSON object that comes back, first for the choice of language and then member by member. The
// helpers for dates, number lists, the version marker and the labels are called directly with edge
// cases. The final test reads the real manuals under QV_RUNTIME_DATA instead, so it depends on
// their text as well as on the code.
TEST(ManualLoader, LanguageChoiceAndFailure) {
    TempRoot root("lang");
    root.manual("es", "# Manual\n\n## Inicio\n");
    // The code must be exactly "en" to select English. With Spanish alone on disk, taking "EN" or
    // "en " (trailing space) as English would end in the not-found reply.
    for (const char* lang : {"es", "EN", "fr", "", "en "}) {
        JsonValue m = load_manual(root.path(), lang);
        EXPECT_EQ(m["ok"], true) << lang;
        EXPECT_EQ(m["lang"], "es") << lang;
    }
    // English asked for and missing: the English message, although Spanish exists.
    EXPECT_EQ(json_compact(load_manual(root.path(), "en")), R"({"ok":false,"msg":"Manual not found."})");
    TempRoot empty("empty");
    EXPECT_EQ(json_compact(load_manual(empty.path(), "es")), R"({"ok":false,"msg":"No se encontró el manual."})");
    // Not UTF-8 counts as unreadable.
    root.manual("en", "# Manual \xff\n");
    EXPECT_EQ(load_manual(root.path(), "en")["ok"], false);
}

TEST(ManualLoader, ObjectMembersAndPlaceholders) {
    TempRoot root("object");
    // The source opens with a UTF-8 byte order mark, which must not hide the heading, and holds
    // two version markers with different spacing.
    root.manual("en",
                "\xEF\xBB\xBF# Manual v{{VERSION}}\n<!-- manual-version: 2.1 -->\n<!--manual-version:9-->\n"
                "## Start\nVersion {{VERSION}} of {{DATE}}; write to {{CONTACT}} or [donate]({{DONATE}}).\n");
    JsonValue m = load_manual(root.path(), "en");
    // Vectors are compared, so the order of the members counts as well as their names.
    std::vector<std::string> keys;
    for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "lang", "html", "toc", "version", "date", "contact", "author", "txt",
                                              "src_version", "pdf_name"}));
    EXPECT_EQ(m["lang"], "en");
    EXPECT_EQ(m["version"], "2.0.83");
    EXPECT_EQ(m["date"], "December 4, 2026");
    EXPECT_EQ(m["contact"], std::string(MakerLinks::contact_mail));
    EXPECT_EQ(m["author"], "Ondrel");
    // The first marker wins: 2.1, not the 9 on the line after it.
    EXPECT_EQ(m["src_version"], "2.1");
    EXPECT_EQ(m["pdf_name"], "QVAudio_Manual_v2.0.83_EN.pdf");
    EXPECT_EQ(m["txt"]["title"], "User manual");
    EXPECT_EQ(m["toc"][0]["id"], "start");
    std::string html = m["html"];
    // rfind with position 0 is a prefix test. It fails if the byte order mark or a marker line
    // leaves anything in the output.
    EXPECT_EQ(html.rfind("<h1>Manual v2.0.83</h1>\n<h2 id=\"start\">", 0), 0u) << html;
    // A placeholder inside a link target is filled in too. The match ends at the closing quote, so
    // the link's further attributes are not pinned here.
    EXPECT_NE(html.find("Version 2.0.83 of December 4, 2026; write to " + std::string(MakerLinks::contact_mail) +
                        " or <a href=\"" + std::string(MakerLinks::donation_page) + "\""),
              std::string::npos)
        << html;

    root.manual("es", "Sin marcador {{DATE}}\n");
    JsonValue es = load_manual(root.path(), "es");
    // A source without a marker gives null, not an empty string.
    EXPECT_TRUE(es["src_version"].is_null());
    EXPECT_EQ(es["html"], "<p>Sin marcador 4 de diciembre de 2026</p>");
    EXPECT_EQ(es["pdf_name"], "QVAudio_Manual_v2.0.83_ES.pdf");
    EXPECT_EQ(es["txt"]["don_t"], "¿Te gustó QV Audio?");
}

TEST(ManualLoader, LabelsOfBothLanguages) {
    const JsonValue& t = manual_texts();
    for (const char* lang : {"es", "en"}) {
        ASSERT_TRUE(t[lang].is_object());
        // The list below also has 13 keys, so size and presence together fix the exact set: a new
        // label fails here until it is listed.
        EXPECT_EQ(t[lang].size(), 13u);
        for (const char* key : {"title", "app", "sub", "ver", "date", "by", "contact", "toc", "page", "file", "lic",
                                "don_t", "don"})
            EXPECT_TRUE(t[lang].contains(key) && t[lang][key].is_string()) << lang << " " << key;
    }
    EXPECT_EQ(t["es"]["sub"], "Audio para Warzone: calibración, presets, audio espacial y party chat");
}

TEST(ManualLoader, DatesAndNumbers) {
    EXPECT_EQ(manual_date_words("2026-12-04", "es"), "4 de diciembre de 2026");
    EXPECT_EQ(manual_date_words("2026-01-31", "en"), "January 31, 2026");
    // A month outside 1 to 12, too few or too many parts, and a part that is empty or no number
    // all return the input unchanged.
    for (const char* bad : {"2026-13-01", "2026-00-01", "2026-12", "2026-12-04-1", "x-12-04", "2026--04"})
        EXPECT_EQ(manual_date_words(bad, "es"), bad);
    // Spaces around an item and a plus sign are accepted. An empty item keeps its place without a
    // value, and so does the 20-digit number, which does not fit in 64 bits.
    auto parts = split_parse_i64(" 12 ,+3,-4, x,,99999999999999999999", ",");
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[0], 12);
    EXPECT_EQ(parts[1], 3);
    EXPECT_EQ(parts[2], -4);
    EXPECT_FALSE(parts[3]);
    EXPECT_FALSE(parts[4]);
    EXPECT_FALSE(parts[5]);
    EXPECT_EQ(manual_source_version("<!--  manual-version:\t1.2.3  --> <!-- manual-version: 4 -->"), "1.2.3");
    // A marker whose value is not a number is passed over and the search goes on to the next one.
    EXPECT_EQ(manual_source_version("<!-- manual-version: x --> <!-- manual-version: 5 -->"), "5");
    EXPECT_FALSE(manual_source_version("<!-- manual-version: -->"));
}

// The installed manuals: both languages render every section, with the same
// outline, every markup construct and no placeholder left.
TEST(ManualLoader, InstalledManualsCoverEveryFeature) {
    std::filesystem::path root = QV_RUNTIME_DATA;
    JsonValue es = load_manual(root, "es"), en = load_manual(root, "en");
    // Stops here on failure, because the comparisons below need the contents lists of both
    // manuals.
    ASSERT_EQ(es["ok"], true);
    ASSERT_EQ(en["ok"], true);
    EXPECT_EQ(es["src_version"], "2.0.83");
    EXPECT_EQ(en["src_version"], "2.0.83");
    // The loop below indexes both lists by the Spanish size, so unequal sizes must end the test
    // first.
    ASSERT_EQ(es["toc"].size(), en["toc"].size());
    EXPECT_GE(es["toc"].size(), 14u);
    for (std::size_t i = 0; i < es["toc"].size(); ++i)
        EXPECT_EQ(es["toc"][i]["sub"].size(), en["toc"][i]["sub"].size()) << i;
    for (const JsonValue* m : {&es, &en}) {
        std::string html = (*m)["html"];
        for (const char* construct : {"<h1>", "<h2 id=", "<h3 id=", "<div class=\"mnote\">", "<table>", "<ul>", "<ol>",
                                      "<li>", "<code>", "<b>", "<i>", "<a href=\"#", "target=\"_blank\"",
                                      "<a href=\"mailto:"})
            EXPECT_NE(html.find(construct), std::string::npos) << (*m)["lang"] << " lacks " << construct;
        EXPECT_EQ(html.find("{{"), std::string::npos);
        EXPECT_NE(html.find("2.0.83"), std::string::npos);
        EXPECT_NE(html.find(std::string(MakerLinks::contact_mail)), std::string::npos);
        EXPECT_NE(html.find(std::string(MakerLinks::donation_page)), std::string::npos);
    }
    // Every link inside the manual lands on a heading of the same manual.
    for (const JsonValue* m : {&es, &en}) {
        std::string html = (*m)["html"];
        for (std::size_t at = html.find("href=\"#"); at != std::string::npos; at = html.find("href=\"#", at + 1)) {
            // The search text href="# is 7 characters long, so the id starts at at + 7 and runs to
            // the next quote. With at = 10 and that quote at 22, the id is the 5 characters from
            // 17.
            std::string id = html.substr(at + 7, html.find('"', at + 7) - at - 7);
            // The closing quote makes this a match of the whole id: a link to #uno is not
            // satisfied by a heading uno-2.
            EXPECT_NE(html.find(" id=\"" + id + "\""), std::string::npos) << (*m)["lang"] << " #" << id;
        }
    }
    EXPECT_NE(std::string(es["html"]).find("4 de diciembre de 2026"), std::string::npos);
    EXPECT_NE(std::string(en["html"]).find("December 4, 2026"), std::string::npos);
}

}  // namespace
}  // namespace qva
