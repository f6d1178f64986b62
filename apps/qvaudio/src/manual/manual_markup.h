// The small line-oriented markup of the user manual and of release notes:
// headings, notes, tables, lists and paragraphs with inline code, bold,
// italics and links, turned into HTML and a table of contents. Every text of
// the source is escaped exactly once; the output is always well nested.
#pragma once

#include <string>
#include <string_view>

#include "json_text.h"

namespace qva {

struct ManualRender {
    std::string html;
    // TocEntry list: {"id", "title", "sub": [{"id", "title"}, ...]} for each
    // level-2 heading; titles are escaped HTML text without tags.
    JsonValue toc = JsonValue::array();
};

// Blocks joined with "\n"; pure, safe on several threads at once.
ManualRender render_manual_blocks(std::string_view text);

// The markup inside one block: escape, `code`, **bold**, *italic*, [text](target).
// Link targets other than mailto:, http://, https:// and # keep only their text.
std::string render_inline(std::string_view text);

// "&" "<" ">" as entities. Characters that HTML and XML do not allow in text
// (C0 controls other than tab, line feed and carriage return, U+FFFE,
// U+FFFF) and invalid UTF-8 become U+FFFD.
std::string html_escape_text(std::string_view text);
// html_escape_text plus the double quote as &quot; and the apostrophe as &#x27;.
std::string html_escape_attr(std::string_view text);
// The text without its tags (every "<", at least one other character, ">").
std::string strip_tags(std::string_view text);

}  // namespace qva
