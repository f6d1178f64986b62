// The printable manual page: cover, table of contents on its own page, the
// manual text under a running head, and the closing signature with the
// donation box. A headless browser prints the same page into the PDF.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "json_text.h"

namespace qva {

// True when the text after the URL's first "?" contains "print=1" anywhere.
bool manual_print_flag(std::string_view url);

// The page for the query language (`lang` as the request gave it, "es" when
// absent): the manual of load_manual(root, lang); with `print` the browser's
// print dialogue opens 400 ms after loading.
std::string render_manual_page(const std::filesystem::path& root, std::string_view query_lang, bool print);

// The same from a ManualObject already loaded.
std::string compose_manual_page(const JsonValue& manual, std::string_view query_lang, bool print);

}  // namespace qva
