/*
 * Parses settings text with the shared JSON reader in lenient mode. The document function checks
 * the encoding, steps over the BOM and blanks, parses one value and insists that nothing else
 * follows.
 */
#include "json_reader.h"

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

std::optional<LenientParse> parse_json_lenient(std::string_view text, std::size_t pos, int depth) {
    LenientParse r;
    JsonReadMode mode;
    mode.lenient = true;
    if (!json_read_value(text, pos, depth, mode, r.value)) return std::nullopt;
    r.end = pos;
    return r;
}

std::optional<JsonValue> parse_json_document_lenient(std::string_view bytes) {
    if (!utf8_valid(bytes)) return std::nullopt;
    std::size_t pos = 0;
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    while (pos < bytes.size() && is_blank(bytes[pos])) ++pos;
    auto r = parse_json_lenient(bytes, pos, 0);
    if (!r) return std::nullopt;
    pos = r->end;
    while (pos < bytes.size() && is_blank(bytes[pos])) ++pos;
    // Anything but blanks behind the value fails the whole document, as in "{} x".
    if (pos != bytes.size()) return std::nullopt;
    return std::move(r->value);
}
