/*
 * Builds the complete HTML page of the manual, for reading on screen and for printing to A4. The
 * manual object from load_manual is checked first: a failed load becomes a one-paragraph page, a
 * good one is wrapped as button bar, cover, contents, rendered body and closing signature,
 * appended to one string in that order. The body and the contents titles arrive as finished HTML
 * and go in unescaped. Layout rests on the style sheet and the markup agreeing on class names and
 * heights, so the two must change together. No state is kept between calls.
 */
#include "manual_page.h"

#include "maker_links.h"
#include "manual_loader.h"
#include "manual_markup.h"
#include "manual_text.h"

namespace qva {
namespace {

// Decisions that shape the printout: A4 pages whose running head repeats
// through a fixed element over a table header spacer, a cover drawn above the
// head so that page one shows none, the contents on a page of their own, and
// tables and the signature never split across pages.
constexpr std::string_view kPrintStyle = R"css(
@page{size:A4;margin:12mm 15mm 14mm 15mm}
*{box-sizing:border-box}
html,body{margin:0;padding:0;background:#fff}
body{color:#1d2420;font:10.5pt/1.5 "Segoe UI","Bahnschrift","DejaVu Sans",sans-serif,"Segoe UI Emoji","Noto Color Emoji";-webkit-print-color-adjust:exact;print-color-adjust:exact}
a{color:#B32119}
.screen-bar{position:sticky;top:0;z-index:20;display:flex;align-items:center;gap:12px;padding:8px 16px;background:#111814;color:#eef2ee;font-size:11pt}
.screen-bar button{background:#D9482B;color:#fff;border:0;border-radius:6px;padding:6px 14px;font:600 10.5pt "Segoe UI",sans-serif;cursor:pointer}
.cover{position:relative;z-index:10;background:#fff;height:268mm;display:flex;flex-direction:column;align-items:center;justify-content:center;text-align:center;page-break-after:always;break-after:page;overflow:hidden}
.cover .band{position:absolute;top:0;left:0;right:0;height:10mm;background:linear-gradient(90deg,#8E1A12,#D9482B)}
.cover .logo{width:92mm;height:auto;margin-bottom:8mm}
.cover h1{font:700 30pt "Bahnschrift","Segoe UI","DejaVu Sans",sans-serif;letter-spacing:2px;margin:0 0 3mm}
.cover .sub{font-size:12.5pt;color:#4a544e;max-width:150mm}
.cover .ver{display:inline-block;margin-top:8mm;padding:1.5mm 5mm;border:1.2px solid #B32119;border-radius:999px;color:#B32119;font-weight:600}
.cover .sign{position:absolute;bottom:14mm;left:0;right:0;color:#4a544e;font-size:9.5pt}
.cover .sign img{display:block;width:62mm;height:auto;margin:0 auto 2mm}
table.pg{width:100%;border-collapse:collapse}
table.pg>thead>tr>td,table.pg>tfoot>tr>td,table.pg>tbody>tr>td{padding:0;border:0}
.hdsp{height:17mm}
.ftsp{height:0}
.runhead{position:fixed;top:0;left:0;right:0;height:13mm;display:flex;align-items:center;gap:3mm;border-bottom:1.2px solid #B32119;color:#6b746f;font-size:9pt;white-space:nowrap;background:#fff}
.runhead>img{height:8mm;width:8mm}
.runhead>b{color:#1d2420;letter-spacing:1px}
.runhead>span:not(.r){flex:1 1 auto;min-width:0;overflow:hidden;text-overflow:ellipsis}
.runhead .r{flex:0 0 auto;display:flex;align-items:center;gap:2mm}
.runhead .r small{color:#8a938e}
.runhead .r img.f{height:7.5mm;width:auto}
@media screen{body{background:#e6e9e6}table.pg{width:min(210mm,100%);table-layout:fixed}.cover,table.pg{max-width:210mm;margin:0 auto 6mm;background:#fff;box-shadow:0 1px 6px rgba(0,0,0,.15)}table.pg>tbody>tr>td{padding:0 15mm 14mm}.runhead{position:static}.hdsp{height:4mm}}
@media print{.screen-bar{display:none}}
nav.toc{page-break-after:always;break-after:page}
nav.toc>ol{margin:0;padding-left:9mm}
nav.toc>ol>li{margin:1.2mm 0;font-weight:600}
nav.toc ol ol{margin:0;padding-left:6mm;font-size:9.5pt;font-weight:400;color:#6b746f}
nav.toc a{text-decoration:none;color:inherit}
.doc h1{display:none}
.doc h2{font:700 15pt "Bahnschrift","Segoe UI","DejaVu Sans",sans-serif;border-bottom:2px solid #B32119;padding-bottom:1.5mm;margin:7mm 0 3mm;page-break-after:avoid;break-after:avoid}
.doc h3{font-size:11.5pt;font-weight:700;color:#B05400;margin:5mm 0 2mm;page-break-after:avoid;break-after:avoid}
.doc p{margin:0 0 2.5mm}
.doc ul,.doc ol{margin:0 0 2.5mm;padding-left:6mm}
.doc table{width:100%;border-collapse:collapse;margin:2mm 0 4mm;page-break-inside:avoid;break-inside:avoid;font-size:9.5pt}
.doc th{background:#1d2420;color:#fff;text-align:left;padding:1.5mm 2mm}
.doc td{padding:1.2mm 2mm;border-bottom:1px solid #e3e6e3;vertical-align:top}
.doc tbody tr:nth-child(even) td{background:#f4f6f4}
.doc .mnote{border-left:3px solid #B32119;background:#fdf0ed;padding:2mm 3mm;margin:2mm 0 4mm;border-radius:0 4px 4px 0}
.doc code{font-family:Consolas,"DejaVu Sans Mono",monospace;font-size:9pt;background:#eef1ee;padding:0 1mm;border-radius:3px}
.endsign{margin-top:12mm;text-align:center;color:#4a544e;font-size:9.5pt;page-break-inside:avoid;break-inside:avoid}
.endsign img.f{display:block;width:60mm;height:auto;margin:0 auto 2mm}
.endsign img.e{display:block;width:14mm;height:14mm;margin:0 auto 3mm}
.pdon{max-width:150mm;margin:6mm auto 0;padding:4mm 6mm;border:1.2px solid #B32119;border-radius:8px;background:#fdf0ed;color:#1d2420;text-align:center}
)css";

// Falls back to an empty string for a non-object, a missing key or a value that is not a string; a
// number is not converted. A missing label therefore leaves a gap in the page instead of stopping
// it.
std::string text_of(const JsonValue& obj, const char* key) {
    if (!obj.is_object()) return "";
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Yields bare list items, which the caller wraps in the outer list. Ids equal the heading ids that
// the block renderer wrote into the body, so each link finds its target. Titles were escaped when
// rendered; escaping them again would turn "&amp;" into visible text.
std::string toc_items(const JsonValue& toc) {
    std::string out;
    if (!toc.is_array()) return out;
    for (const JsonValue& entry : toc) {
        out += "<li><a href=\"#" + text_of(entry, "id") + "\">" + text_of(entry, "title") + "</a>";
        // A pointer lets "no sub key" be told apart without copying the array. The renderer gives
        // a level-2 heading an array even when it has no level-3 headings, hence the empty test
        // below, which avoids an empty nested list.
        const JsonValue* sub = entry.is_object() && entry.contains("sub") ? &entry["sub"] : nullptr;
        if (sub && sub->is_array() && !sub->empty()) {
            out += "<ol>";
            for (const JsonValue& s : *sub)
                out += "<li><a href=\"#" + text_of(s, "id") + "\">" + text_of(s, "title") + "</a></li>";
            out += "</ol>";
        }
        out += "</li>";
    }
    return out;
}

}  // namespace

// Looks in the part after the first "?", so "/manual?lang=en&print=1" gives true, while the same
// words in the path, or a URL without "?", give false.
bool manual_print_flag(std::string_view url) {
    std::size_t q = url.find('?');
    return q != std::string_view::npos && url.substr(q + 1).find("print=1") != std::string_view::npos;
}

// query_lang affects nothing but the caption of the print button; the other language-dependent
// text comes from m.
std::string compose_manual_page(const JsonValue& m, std::string_view query_lang, bool print) {
    // A missing "ok", one that is not a boolean and a false one all lead to the error page. The
    // type is tested before the value is read.
    const JsonValue* okv = m.is_object() && m.contains("ok") ? &m["ok"] : nullptr;
    if (!okv || !okv->is_boolean() || !okv->get<bool>())
        return "<!doctype html><meta charset='utf-8'><p>" + html_escape_attr(text_of(m, "msg")) + "</p>";

    // A named object, not a temporary: both branches of the choice below are then lvalues of one
    // type, so txt refers to the existing labels without a copy.
    const JsonValue empty = JsonValue::object();
    const JsonValue& txt = m.contains("txt") && m["txt"].is_object() ? m["txt"] : empty;
    std::string t_app = text_of(txt, "app"), t_title = text_of(txt, "title"), t_sub = text_of(txt, "sub"),
                t_ver = text_of(txt, "ver"), t_date = text_of(txt, "date"), t_by = text_of(txt, "by"),
                t_contact = text_of(txt, "contact"), t_toc = text_of(txt, "toc"), t_lic = text_of(txt, "lic"),
                t_don_t = text_of(txt, "don_t"), t_don = text_of(txt, "don");
    std::string version = text_of(m, "version"), date = text_of(m, "date");
    // These come from the MakerLinks constants; the "author" and "contact" fields of m are not
    // read here.
    const std::string author(MakerLinks::author), powered(MakerLinks::powered_by), mail(MakerLinks::contact_mail);
    const std::string signed_by = t_by + " " + author + " · " + powered;
    // Used in the running head and in the closing signature. Class "f" has a different size rule
    // in each: 7.5mm high in the head, 60mm wide at the end.
    const std::string sig_img = "<img class=\"f\" src=\"/img/firma_print.png\" alt=\"" + author + "\">";

    std::string p;
    // Room for the body plus the style sheet and frame; a longer page still grows normally.
    p.reserve(text_of(m, "html").size() + 16384);
    // The language is the one the loaded manual reports, which can differ from the requested one.
    p += "<!doctype html><html lang=\"" + text_of(m, "lang") + "\"><head><meta charset=\"utf-8\">\n";
    p += "<title>" + t_app + " · " + t_title + " v" + version + "</title><link rel=\"icon\" href=\"/img/favicon.png\">\n";
    p += "<style>";
    p += kPrintStyle;
    p += "</style></head><body>";
    p += "<div class=\"screen-bar\"><b>" + t_title + "</b><span style=\"opacity:0.7\">" + t_ver + " " + version +
         "</span><span style=\"flex:1\"></span><button type=\"button\" onclick=\"print()\">PDF / " +
         (query_lang == "es" ? "Imprimir" : "Print") + "</button></div>\n";
    // Cover.
    p += "<section class=\"cover\"><div class=\"band\"></div>\n";
    // The cover must fit one sheet: A4 is 297mm high, less margins of 12mm and 14mm leaves 271mm,
    // and the cover takes 268mm. Making it higher than that would spill it onto a second page.
    p += "  <img class=\"logo\" src=\"/img/logo_360.webp\" alt=\"QV Audio\">\n";
    p += "  <h1>" + manual_text::to_upper(t_title) + "</h1><div class=\"sub\">" + t_sub + "</div>\n";
    p += "  <div class=\"ver\">" + t_ver + " " + version + " · " + t_date + ": " + date + "</div>\n";
    p += "  <div class=\"sign\"><img src=\"/img/firma_print.png\" alt=\"" + author + "\">" + signed_by + " · " +
         t_contact + ": " + mail + "</div>\n";
    p += "</section>\n";
    // Page frame: the header cell repeats on every printed page as room for the running head.
    p += "<table class=\"pg\"><thead><tr><td><div class=\"hdsp\"></div></td></tr></thead>\n";
    // The footer spacer has no height; room at the bottom of a sheet comes from the page margin.
    p += "<tfoot><tr><td><div class=\"ftsp\"></div></td></tr></tfoot><tbody><tr><td>\n";
    // Fixed in print, so it repeats on each sheet. Its 13mm must stay below the 17mm of the header
    // spacer, which leaves a 4mm gap; otherwise body text would run under it. On screen it is
    // static and sits here, above the contents.
    p += "<div class=\"runhead\"><img src=\"/img/emblema_96.webp\" alt=\"\"><b>QV AUDIO</b><span>" + t_title + " · v" +
         version + "</span>\n";
    p += "  <span class=\"r\"><span>" + signed_by + "</span><small>" + mail + "</small>" + sig_img + "</span></div>\n";
    // The heading carries its own style because the h2 rules apply inside the "doc" article, and
    // the contents stand outside it.
    p += "<nav class=\"toc\"><h2 style=\"font:700 15pt Bahnschrift,'Segoe UI',sans-serif;border-bottom:2px solid "
         "#B32119;padding-bottom:1.5mm\">" +
         t_toc + "</h2><ol>" + toc_items(m.contains("toc") ? m["toc"] : JsonValue()) + "</ol></nav>\n";
    // The manual's own h1 is hidden by the style sheet, since the cover already shows a title. The
    // article stays open so that the signature below also falls under the "doc" rules.
    p += "<article class=\"doc\">" + text_of(m, "html") + "\n";
    p += "<div class=\"endsign\"><img class=\"e\" src=\"/img/emblema_96.webp\" alt=\"\">" + sig_img + "\n";
    p += signed_by + "<br>" + t_contact + ": <a href=\"mailto:" + mail + "\">" + mail + "</a><br>" + t_lic +
         "<br>QV Audio v" + version + "\n";
    // Nested in the signature block, which may not split across pages, so both stay on one sheet.
    // The second closing div ends that block.
    p += "<div class=\"pdon\"><b>" + t_don_t + "</b><br>" + t_don + "<br><a href=\"" +
         std::string(MakerLinks::donation_page) + "\">" + std::string(MakerLinks::donate_link_text) +
         "</a></div></div>\n";
    p += "</article></td></tr></tbody></table>";
    // The load event waits for the images, and a further 400 ms passes before the dialog opens, so
    // the logo and signature are there to print.
    if (print) p += "<script>addEventListener('load',()=>setTimeout(()=>print(),400))</script>";
    p += "</body></html>";
    return p;
}

// The source is loaded again on each call, so an edited manual shows up on the next request.
std::string render_manual_page(const std::filesystem::path& root, std::string_view query_lang, bool print) {
    return compose_manual_page(load_manual(root, query_lang), query_lang, print);
}

}  // namespace qva
