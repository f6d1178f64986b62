// Lenient JSON reader of the settings documents, which may come from the
// earlier release, from this program or from a text editor: byte-order mark
// skipped, NaN/Infinity/-Infinity read as null, control characters and lone
// surrogates (as U+FFFD) accepted in texts, numbers too large for a double
// read as null, values nested up to depth 500.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "json_text.h"

// One value read by parse_json_lenient and the position just behind it.
struct LenientParse {
    JsonValue value;
    std::size_t end = 0;
};

// Reads one value starting exactly at `pos` (no white space skipped before
// it) with nesting depth `depth` (0 for the top level; a value deeper than
// 500 fails). What follows the value is left to the caller.
std::optional<LenientParse> parse_json_lenient(std::string_view text, std::size_t pos, int depth);

// Reads a whole document: the bytes must be valid UTF-8; a leading BOM is
// skipped; white space (blank, tab, LF, CR) around exactly one value.
// Nothing when any of this fails.
std::optional<JsonValue> parse_json_document_lenient(std::string_view bytes);
