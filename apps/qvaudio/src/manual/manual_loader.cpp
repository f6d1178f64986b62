/*
 * Builds the user manual as one JSON object from a Markdown file in Spanish or English.
 * load_manual reads the file for the language, fills its placeholders, renders it to HTML with a
 * table of contents, and adds labels, version, date and PDF name. The labels come from an embedded
 * JSON text that manual_texts parses once. Placeholders have to be filled before rendering,
 * because the renderer's output is what the caller receives.
 */
#include "manual_loader.h"

#include <array>
#include <charconv>
#include <cstdlib>

#include "json_value.h"  // strip_white_space
#include "maker_links.h"
#include "manual_markup.h"
#include "manual_text.h"
#include "sys.h"  // read_file_bytes, utf8_path

namespace qva {
namespace {

// The outer keys must match the codes manual_lang_code returns, since the lookups index by that
// code without a check. The {0} in the file label is filled with the program version.
constexpr std::string_view kManualTexts = R"json({
"es": {
 "title": "Manual de usuario",
 "app": "QV Audio",
 "sub": "Audio para Warzone: calibración, presets, audio espacial y party chat",
 "ver": "Versión",
 "date": "Actualizado",
 "by": "App creada por",
 "contact": "Contacto",
 "toc": "Contenido",
 "page": "Página",
 "file": "QVAudio_Manual_v{0}_ES.pdf",
 "lic": "Gratis para uso personal.",
 "don_t": "¿Te gustó QV Audio?",
 "don": "Hice QV Audio en mis ratos libres para que cualquiera escuche mejor los pasos y gane más enfrentamientos en Warzone, sin importar qué audífonos tenga. Es gratis para uso personal y lo seguirá siendo. Si te ayudó, considera invitarme un café: cada donación, por pequeña que sea, me motiva a seguir mejorándola. ¡Gracias por jugar con QV Audio!"
},
"en": {
 "title": "User manual",
 "app": "QV Audio",
 "sub": "Audio for Warzone: calibration, presets, spatial audio and party chat",
 "ver": "Version",
 "date": "Updated",
 "by": "App created by",
 "contact": "Contact",
 "toc": "Contents",
 "page": "Page",
 "file": "QVAudio_Manual_v{0}_EN.pdf",
 "lic": "Free for personal use.",
 "don_t": "Did you like QV Audio?",
 "don": "I built QV Audio in my spare time so anyone can hear footsteps better and win more fights in Warzone, whatever headphones they have. It's free for personal use and it will stay free. If it helped you, consider buying me a coffee: every donation, however small, keeps me motivated to keep improving it. Thanks for playing with QV Audio!"
}
})json";

constexpr std::array<std::string_view, 12> kMonthsEs = {"enero", "febrero", "marzo", "abril", "mayo", "junio",
                                                       "julio", "agosto", "septiembre", "octubre", "noviembre",
                                                       "diciembre"};
constexpr std::array<std::string_view, 12> kMonthsEn = {"January", "February", "March", "April", "May", "June",
                                                       "July", "August", "September", "October", "November",
                                                       "December"};

// Copies the text between matches in one pass and never searches inserted text again, so a
// replacement that contains the pattern cannot loop. The pattern must not be empty: an empty match
// would never move i forward.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t i = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, i)) {
        out.append(text, i, at - i);
        out += to;
        i = at + from.size();
    }
    // i lies past the end of the last match, so zero means nothing was found and the text stays as
    // it is.
    if (i == 0) return;
    out.append(text, i, std::string::npos);
    text = std::move(out);
}

// Advances by each character's byte length, so i stays on character boundaries; gives s.size()
// when only white space is left.
std::size_t skip_white(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        manual_text::Char c = manual_text::char_at(s, i);
        if (!manual_text::is_white(c.cp)) break;
        i += c.len;
    }
    return i;
}

}  // namespace

// Anything but exactly "en" becomes Spanish, including "EN" and empty text, so the result always
// names an entry of the label table.
std::string manual_lang_code(std::string_view lang) { return lang == "en" ? "en" : "es"; }

const JsonValue& manual_texts() {
    // A local static is initialised once even when several threads arrive together, so callers can
    // hold on to the returned reference.
    static const JsonValue texts = [] {
        auto parsed = json_parse_strict_value(kManualTexts);
        if (!parsed) std::abort();  // a built-in constant: only a broken build gets here
        return std::move(*parsed);
    }();
    return texts;
}

std::string manual_pdf_name(std::string_view lang_code) {
    const JsonValue& labels = manual_texts()[std::string(manual_lang_code(lang_code))];
    const JsonValue* file = json_member(labels, "file");
    if (!file || !file->is_string()) return "";
    std::string name = file->get<std::string>();
    replace_all(name, "{0}", ProductRelease::version);
    return name;
}

// Each part keeps its position: one that is empty, holds other characters or overflows becomes an
// empty optional instead of being dropped. "12-x-" split at "-" gives 12, none, none. An empty
// separator makes the whole text one part, so the list always has at least one entry.
std::vector<std::optional<std::int64_t>> split_parse_i64(std::string_view text, std::string_view separator) {
    std::vector<std::optional<std::int64_t>> parts;
    while (true) {
        std::size_t at = separator.empty() ? std::string_view::npos : text.find(separator);
        std::string part = strip_white_space(text.substr(0, at));
        std::string_view digits = part;
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
        std::optional<std::int64_t> value;
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
            std::string_view number = part;
            // from_chars takes a minus sign but not a plus. The digit check above has already
            // refused a second sign, as in "+-5".
            if (number.front() == '+') number.remove_prefix(1);
            std::int64_t v = 0;
            auto r = std::from_chars(number.data(), number.data() + number.size(), v);
            // Overflow shows up in ec, so 9223372036854775808, one above the largest value, leaves
            // the part empty.
            if (r.ec == std::errc() && r.ptr == number.data() + number.size()) value = v;
        }
        parts.push_back(value);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + separator.size());
    }
    return parts;
}

std::string manual_date_words(std::string_view date_text, std::string_view lang_code) {
    // Text that is not three whole numbers with a month from 1 to 12 is returned unchanged. The
    // day is not range-checked.
    auto parts = split_parse_i64(date_text, "-");
    if (parts.size() != 3 || !parts[0] || !parts[1] || !parts[2] || *parts[1] < 1 || *parts[1] > 12)
        return std::string(date_text);
    // Months count from 1, the tables from 0. "2024-03-05" gives m = 2 and reads "March 5, 2024"
    // or "5 de marzo de 2024"; the trip through integers drops the leading zeros.
    std::size_t m = static_cast<std::size_t>(*parts[1] - 1);
    std::string year = std::to_string(*parts[0]), day = std::to_string(*parts[2]);
    if (lang_code == "en") return std::string(kMonthsEn[m]) + " " + day + ", " + year;
    return day + " de " + std::string(kMonthsEs[m]) + " de " + year;
}

// Finds the first HTML comment that holds only the key and a run of digits and dots. A comment
// that fails a test does not end the search, which resumes one character after its opening. The
// run's shape is not checked, so "1..2" is accepted.
std::optional<std::string> manual_source_version(std::string_view text) {
    constexpr std::string_view kOpen = "<!--", kKey = "manual-version:", kClose = "-->";
    for (std::size_t at = text.find(kOpen); at != std::string_view::npos; at = text.find(kOpen, at + 1)) {
        std::size_t i = skip_white(text, at + kOpen.size());
        if (text.substr(i, kKey.size()) != kKey) continue;
        i = skip_white(text, i + kKey.size());
        std::size_t start = i;
        while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
        if (i == start) continue;
        // The end is fixed before trailing white space is skipped, so the result holds only digits
        // and dots.
        std::size_t end = i;
        i = skip_white(text, i);
        if (text.substr(i, kClose.size()) != kClose) continue;
        return std::string(text.substr(start, end - start));
    }
    return std::nullopt;
}

JsonValue load_manual(const std::filesystem::path& root, std::string_view lang) {
    std::string code = manual_lang_code(lang);
    std::string source;
    // code is either "es" or "en", so the caller's own text never becomes part of the path.
    std::filesystem::path file = root / "manual" / utf8_path("manual_" + code + ".md");
    // read_file_bytes answers true on failure. A file that is not valid UTF-8 gets the same reply
    // as one that cannot be read.
    if (read_file_bytes(file, source) || !utf8_valid(source)) {
        JsonValue failed = JsonValue::object();
        failed["ok"] = false;
        failed["msg"] = code == "en" ? "Manual not found." : "No se encontró el manual.";
        return failed;
    }
    // Editors on Windows like to start UTF-8 files with a byte-order mark,
    // which would hide the first heading.
    if (source.compare(0, 3, "\xEF\xBB\xBF") == 0) source.erase(0, 3);
    std::string date = manual_date_words(ProductRelease::date, code);
    replace_all(source, "{{DONATE}}", MakerLinks::donation_page);
    replace_all(source, "{{VERSION}}", ProductRelease::version);
    replace_all(source, "{{DATE}}", date);
    replace_all(source, "{{CONTACT}}", MakerLinks::contact_mail);
    ManualRender rendered = render_manual_blocks(source);
    // This is the number in the manual's own mark, while the version field below is the program's;
    // a difference shows that the two are out of step.
    std::optional<std::string> src_version = manual_source_version(source);

    JsonValue m = JsonValue::object();
    m["ok"] = true;
    m["lang"] = code;
    m["html"] = std::move(rendered.html);
    m["toc"] = std::move(rendered.toc);
    m["version"] = std::string(ProductRelease::version);
    m["date"] = date;
    m["contact"] = std::string(MakerLinks::contact_mail);
    m["author"] = std::string(MakerLinks::author);
    m["txt"] = manual_texts()[code];
    // Without a mark the key is still present, holding null.
    m["src_version"] = src_version ? JsonValue(*src_version) : JsonValue();
    m["pdf_name"] = manual_pdf_name(code);
    return m;
}

}  // namespace qva
