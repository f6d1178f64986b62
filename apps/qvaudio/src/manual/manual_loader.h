// The user manual of one language: its installed markup source with the
// placeholders filled, rendered to HTML with its table of contents, together
// with the version, date, author, contact and the language's label texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_text.h"

namespace qva {

// "en" for exactly "en", "es" for anything else.
std::string manual_lang_code(std::string_view lang);

// The ManualObject: {"ok": true, "lang", "html", "toc", "version", "date",
// "contact", "author", "txt", "src_version", "pdf_name"}, or {"ok": false,
// "msg"} when root/manual/manual_<lang>.md cannot be read as UTF-8. The
// source is read anew on every call.
JsonValue load_manual(const std::filesystem::path& root, std::string_view lang);

// {"es": {labels}, "en": {labels}}, parsed once and shared read-only.
const JsonValue& manual_texts();

// The label `file` of the language with "{0}" replaced by the version
// ("QVAudio_Manual_v2.0.83_EN.pdf"); empty when the label is missing.
std::string manual_pdf_name(std::string_view lang_code);

// The parts of the text between separators, each stripped of white space and
// read as a signed decimal integer, or none when unreadable.
std::vector<std::optional<std::int64_t>> split_parse_i64(std::string_view text, std::string_view separator);

// A "YYYY-MM-DD" date in words ("4 de diciembre de 2026", "December 4,
// 2026"); the text itself when it is no such date.
std::string manual_date_words(std::string_view date_text, std::string_view lang_code);

// The version of the first "<!-- manual-version: X -->" marker, or none.
std::optional<std::string> manual_source_version(std::string_view text);

}  // namespace qva
