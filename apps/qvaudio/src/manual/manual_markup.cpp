#include "manual_markup.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "manual_text.h"

namespace qva {
namespace {

using manual_text::char_at;
using manual_text::char_before;
using manual_text::is_white;
using manual_text::is_word;

constexpr std::size_t npos = std::string::npos;

// The text without leading and trailing white space (the same set as
// strip_white_space of the value rules), as a view: the renderer strips every
// line once or twice and needs no copy for it.
std::string_view strip_view(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[b]);
        if (c < 0x80) {
            if (!is_white(c)) break;
            ++b;
            continue;
        }
        manual_text::Char ch = char_at(s, b);
        if (!is_white(ch.cp)) break;
        b += ch.len;
    }
    std::size_t e = s.size();
    while (e > b) {
        unsigned char c = static_cast<unsigned char>(s[e - 1]);
        if (c < 0x80) {
            if (!is_white(c)) break;
            --e;
            continue;
        }
        manual_text::Char ch = char_before(s.substr(0, e), e);
        if (!is_white(ch.cp)) break;
        e -= ch.len;
    }
    return s.substr(b, e - b);
}

// Every "<" in inline text at this point is one of our own tags (the source's
// were escaped). A span is balanced when no tag closes what the span did not
// open and every tag it opens is closed in it: wrapping such a span in a new
// element keeps the whole text well nested.
//
// The inline rules ask this of many spans of one text, and hostile text makes
// those spans long and overlapping (a thousand openers before one closer), so
// a long span is answered from an index of the text's tags made once: the
// depth after each tag and, for each, the next tag at which the depth falls
// below it. A short span is cheaper to walk.
class TagBalance {
public:
    explicit TagBalance(std::string_view s) : s_(s) {}

    bool balanced(std::size_t begin, std::size_t end) {
        if (end - begin <= kWalkLimit) return walk(s_.substr(begin, end - begin));
        if (!built_) build();
        const std::size_t lo = tags_before(begin, begin_cursor_), hi = tags_before(end, end_cursor_);
        return depth_[hi] == depth_[lo] && next_lower_[lo] > hi;
    }

private:
    static constexpr std::size_t kWalkLimit = 64;

    static bool walk(std::string_view s) {
        int depth = 0;
        for (std::size_t i = s.find('<'); i != npos; i = s.find('<', i + 1)) {
            if (i + 1 < s.size() && s[i + 1] == '/') {
                if (--depth < 0) return false;
            } else {
                ++depth;
            }
        }
        return depth == 0;
    }

    // Each rule asks with starts and ends that only grow, so a cursor per
    // side finds the tag count in constant time on average.
    std::size_t tags_before(std::size_t pos, std::size_t& cursor) const {
        if (cursor > 0 && at_[cursor - 1] >= pos)
            cursor = static_cast<std::size_t>(std::lower_bound(at_.begin(), at_.end(), pos) - at_.begin());
        while (cursor < at_.size() && at_[cursor] < pos) ++cursor;
        return cursor;
    }

    void build() {
        built_ = true;
        depth_.assign(1, 0);
        for (std::size_t i = s_.find('<'); i != npos; i = s_.find('<', i + 1)) {
            at_.push_back(i);
            const bool closes = i + 1 < s_.size() && s_[i + 1] == '/';
            depth_.push_back(depth_.back() + (closes ? -1 : 1));
        }
        next_lower_.assign(depth_.size(), depth_.size());
        std::vector<std::size_t> waiting;
        for (std::size_t x = 0; x < depth_.size(); ++x) {
            while (!waiting.empty() && depth_[x] < depth_[waiting.back()]) {
                next_lower_[waiting.back()] = x;
                waiting.pop_back();
            }
            waiting.push_back(x);
        }
    }

    std::string_view s_;
    bool built_ = false;
    std::vector<std::size_t> at_;          // position of each tag
    std::vector<long> depth_;              // before the first tag, then after each
    std::vector<std::size_t> next_lower_;  // per entry of depth_
    std::size_t begin_cursor_ = 0, end_cursor_ = 0;
};

// ASCII bytes that go out unchanged in text and in attributes.
constexpr bool plain_ascii(unsigned char c, bool attribute) {
    if (c >= 0x80 || c == '&' || c == '<' || c == '>') return false;
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
    return !attribute || (c != '"' && c != '\'');
}

void escape_into(std::string_view text, std::string& out, bool attribute) {
    out.reserve(out.size() + text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t run = i;
        while (run < text.size() && plain_ascii(static_cast<unsigned char>(text[run]), attribute)) ++run;
        if (run > i) {
            out.append(text.data() + i, run - i);
            i = run;
            if (i >= text.size()) break;
        }
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            manual_text::Char ch = char_at(text, i);
            if (ch.cp == 0xFFFD || ch.cp == 0xFFFE || ch.cp == 0xFFFF) out += "\xEF\xBF\xBD";
            else out.append(text.substr(i, ch.len));
            i += ch.len;
            continue;
        }
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (attribute) out += "&quot;";
                else out += '"';
                break;
            case '\'':
                if (attribute) out += "&#x27;";
                else out += '\'';
                break;
            default:
                if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') out += "\xEF\xBF\xBD";
                else out += static_cast<char>(c);
        }
        ++i;
    }
}

// The first line feed at or after a position, for positions that only grow:
// a long paragraph is one line, and scanning it again for every span would
// cost its length each time.
class NextLineFeed {
public:
    explicit NextLineFeed(std::string_view s) : s_(s) {}
    std::size_t from(std::size_t pos) {
        if (!valid_ || (at_ != npos && at_ < pos)) {
            at_ = s_.find('\n', pos);
            valid_ = true;
        }
        return at_;
    }

private:
    std::string_view s_;
    std::size_t at_ = npos;
    bool valid_ = false;
};

// `code`: the text between two backticks, at least one character.
std::string inline_code(std::string e) {
    if (e.find('`') == npos) return e;
    std::string out;
    out.reserve(e.size() + 32);
    std::size_t i = 0;
    while (true) {
        std::size_t open = e.find('`', i);
        if (open == npos) break;
        std::size_t close = e.find('`', open + 1);
        if (close == npos) break;
        if (close == open + 1) {  // empty span: the second backtick may open one
            out.append(e, i, open + 1 - i);
            i = open + 1;
            continue;
        }
        out.append(e, i, open - i);
        out += "<code>";
        out.append(e, open + 1, close - open - 1);
        out += "</code>";
        i = close + 1;
    }
    out.append(e, i, npos);
    return out;
}

// **bold**: the shortest span on one line.
std::string inline_bold(std::string e) {
    if (e.find("**") == npos) return e;
    std::string out;
    out.reserve(e.size() + 32);
    std::size_t i = 0;
    NextLineFeed next_lf(e);
    TagBalance tags(e);
    while (i < e.size()) {
        std::size_t p = e.find("**", i);
        if (p == npos) break;
        std::size_t q = e.find("**", p + 3);
        if (q == npos) break;  // no closer anywhere after: nothing more matches
        std::size_t nl = next_lf.from(p + 2);
        if (nl != npos && nl < q) {  // every opener before the line feed fails the same way
            out.append(e, i, nl + 1 - i);
            i = nl + 1;
            continue;
        }
        if (!tags.balanced(p + 2, q)) {
            out.append(e, i, p + 1 - i);
            i = p + 1;
            continue;
        }
        out.append(e, i, p - i);
        out += "<b>";
        out.append(e, p + 2, q - p - 2);
        out += "</b>";
        i = q + 2;
    }
    if (i < e.size()) out.append(e, i, npos);
    return out;
}

// *italic*: a "*" after no word character, before no white space, closed by
// the first "*" on the same line that follows no white space and precedes no
// word character.
std::string inline_italic(std::string e) {
    if (e.find('*') == npos) return e;
    std::vector<std::size_t> closers;
    for (std::size_t c = e.find('*', 1); c != npos; c = e.find('*', c + 1)) {
        if (is_white(char_before(e, c).cp)) continue;
        if (c + 1 < e.size() && is_word(char_at(e, c + 1).cp)) continue;
        closers.push_back(c);
    }
    std::string out;
    out.reserve(e.size() + 32);
    std::size_t next_closer = 0;
    NextLineFeed next_lf(e);
    TagBalance tags(e);
    std::size_t i = 0;  // start of the text not yet copied
    std::size_t k = e.find('*');
    while (k != npos) {
        bool opens = (k == 0 || !is_word(char_before(e, k).cp)) && k + 1 < e.size() && !is_white(char_at(e, k + 1).cp);
        if (opens) {
            while (next_closer < closers.size() && closers[next_closer] < k + 2) ++next_closer;
            if (next_closer < closers.size()) {
                std::size_t c = closers[next_closer];
                std::size_t nl = next_lf.from(k + 1);
                if ((nl == npos || nl > c) && tags.balanced(k + 1, c)) {
                    out.append(e, i, k - i);
                    out += "<i>";
                    out.append(e, k + 1, c - k - 1);
                    out += "</i>";
                    i = c + 1;
                    k = e.find('*', i);
                    continue;
                }
            }
        }
        k = e.find('*', k + 1);
    }
    out.append(e, i, npos);
    return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// [text](target). The target may hold no white space and no ")"; a target
// holding one of our tags would cut an element in two, so it does not match.
std::string inline_links(std::string e) {
    if (e.find('[') == npos) return e;
    std::string out;
    out.reserve(e.size() + 64);
    std::size_t i = 0;
    std::size_t p = e.find('[');
    std::size_t checked_close = npos;  // "]" whose "(target)" was looked at
    std::size_t target_end = npos;     // its ")", or npos when it has none
    // Where the last target scan began and the character that stopped it: a
    // scan from any later "(" before that character stops there too, so no
    // run of target characters is read twice ("[a](" repeated).
    std::size_t scan_from = npos, scan_stop = npos;
    TagBalance tags(e);
    while (p != npos) {
        std::size_t r = checked_close != npos && checked_close > p ? checked_close : e.find(']', p + 1);
        if (r == npos) break;
        if (r != checked_close) {
            checked_close = r;
            target_end = npos;
            if (r + 1 < e.size() && e[r + 1] == '(') {
                std::size_t t = r + 2;
                if (scan_from != npos && scan_from <= t && t <= scan_stop) {
                    t = scan_stop;
                } else {
                    scan_from = t;
                    while (t < e.size()) {
                        manual_text::Char c = char_at(e, t);
                        if (c.cp == ')' || c.cp == '<' || c.cp == '>' || is_white(c.cp)) break;
                        t += c.len;
                    }
                    scan_stop = t;
                }
                if (t < e.size() && e[t] == ')' && t > r + 2) target_end = t;
            }
        }
        if (target_end == npos) {  // every "[" before this "]" fails with it
            p = e.find('[', r + 1);
            continue;
        }
        std::string_view text(e.data() + p + 1, r - p - 1);
        if (text.empty() || !tags.balanced(p + 1, r)) {
            p = e.find('[', p + 1);
            continue;
        }
        std::string_view target(e.data() + r + 2, target_end - r - 2);
        out.append(e, i, p - i);
        bool http = starts_with(target, "http://") || starts_with(target, "https://");
        if (http || starts_with(target, "mailto:") || starts_with(target, "#")) {
            out += "<a href=\"";
            for (char c : target) {  // &, < and > were escaped with the rest of the text
                if (c == '"') out += "&quot;";
                else if (c == '\'') out += "&#x27;";
                else out += c;
            }
            out += http ? "\" target=\"_blank\" rel=\"noopener\">" : "\">";
            out += text;
            out += "</a>";
        } else {
            out += text;
        }
        i = target_end + 1;
        p = e.find('[', i);
    }
    out.append(e, i, npos);
    return out;
}

// ---------------------------------------------------------------- blocks

struct ListItem {
    std::size_t indent;
    bool ordered;
    std::string text;
};

// Leading white space counted in characters, then "-", "*" or digits and
// ".", then at least one white-space character.
bool parse_item(std::string_view line, ListItem& item) {
    std::size_t i = 0, indent = 0;
    while (i < line.size()) {
        manual_text::Char c = char_at(line, i);
        if (!is_white(c.cp)) break;
        i += c.len;
        ++indent;
    }
    if (i >= line.size()) return false;
    bool ordered = false;
    if (line[i] == '-' || line[i] == '*') {
        ++i;
    } else if (line[i] >= '0' && line[i] <= '9') {
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
        if (i >= line.size() || line[i] != '.') return false;
        ++i;
        ordered = true;
    } else {
        return false;
    }
    std::size_t spaces = i;
    while (i < line.size()) {
        manual_text::Char c = char_at(line, i);
        if (!is_white(c.cp)) break;
        i += c.len;
    }
    if (i == spaces) return false;
    item = {indent, ordered, std::string(line.substr(i))};
    return true;
}

std::string render_list(const std::vector<ListItem>& items) {
    std::size_t m = items.front().indent;
    for (const auto& it : items) m = std::min(m, it.indent);
    std::string out;
    std::vector<const char*> open;
    for (const auto& it : items) {
        std::size_t level = it.indent > m ? 2 : 1;
        const char* tag = it.ordered ? "ol" : "ul";
        if (open.size() == 2 && level == 1) {
            out += "</li></";
            out += open.back();
            out += ">";
            open.pop_back();
            out += "</li><li>";
        } else if (open.size() + 1 == level) {
            out += "<";
            out += tag;
            out += "><li>";
            open.push_back(tag);
        } else if (open.size() == level) {
            out += "</li><li>";
        } else {
            // A first item deeper than a later one: open the outer list too,
            // so that the later item has a list to continue.
            out += "<";
            out += tag;
            out += "><li><";
            out += tag;
            out += "><li>";
            open.push_back(tag);
            open.push_back(tag);
        }
        out += render_inline(it.text);
    }
    while (!open.empty()) {
        out += "</li></";
        out += open.back();
        out += ">";
        open.pop_back();
    }
    return out;
}

bool is_separator_row(const std::vector<std::string>& cells) {
    for (std::string_view c : cells) {
        if (!c.empty() && c.front() == ':') c.remove_prefix(1);
        if (!c.empty() && c.back() == ':') c.remove_suffix(1);
        if (c.size() < 2 || c.find_first_not_of('-') != npos) return false;
    }
    return true;
}

std::vector<std::string> table_cells(std::string_view stripped) {
    std::size_t b = stripped.find_first_not_of('|');
    std::size_t e = stripped.find_last_not_of('|');
    std::string_view body = b == npos ? std::string_view{} : stripped.substr(b, e - b + 1);
    std::vector<std::string> cells;
    while (true) {
        std::size_t bar = body.find('|');
        cells.emplace_back(strip_view(body.substr(0, bar)));
        if (bar == npos) break;
        body.remove_prefix(bar + 1);
    }
    return cells;
}

std::string slug_base(std::string_view title) {
    std::string lower = manual_text::to_lower(strip_tags(title));
    std::string folded;
    folded.reserve(lower.size());
    for (std::size_t i = 0; i < lower.size();) {
        manual_text::Char c = char_at(lower, i);
        char ascii = 0;
        switch (c.cp) {
            case U'á': ascii = 'a'; break;
            case U'é': ascii = 'e'; break;
            case U'í': ascii = 'i'; break;
            case U'ó': ascii = 'o'; break;
            case U'ú': case U'ü': ascii = 'u'; break;
            case U'ñ': ascii = 'n'; break;
            default:
                if ((c.cp >= 'a' && c.cp <= 'z') || (c.cp >= '0' && c.cp <= '9')) ascii = static_cast<char>(c.cp);
        }
        if (ascii) folded += ascii;
        else if (folded.empty() || folded.back() != '-') folded += '-';
        i += c.len;
    }
    std::size_t b = folded.find_first_not_of('-');
    if (b == npos) return "s";
    std::size_t e = folded.find_last_not_of('-');
    return folded.substr(b, e - b + 1);
}

class BlockRenderer {
public:
    ManualRender run(std::string_view text) {
        std::string normal;
        normal.reserve(text.size());
        html_.reserve(text.size() + text.size() / 2);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
            normal += text[i];
        }
        std::string_view rest(normal);
        while (true) {
            std::size_t nl = rest.find('\n');
            lines_.push_back(rest.substr(0, nl));
            if (nl == npos) break;
            rest.remove_prefix(nl + 1);
        }
        std::size_t n = 0;
        while (n < lines_.size()) n = step(n);
        flush();
        ManualRender r;
        r.html = std::move(html_);
        r.toc = std::move(toc_);
        return r;
    }

private:
    // Starts a block: blocks are joined with a line feed.
    std::string& block() {
        if (!first_block_) html_ += '\n';
        first_block_ = false;
        return html_;
    }

    void flush() {
        if (pending_.empty()) return;
        std::string joined;
        for (std::size_t k = 0; k < pending_.size(); ++k) {
            if (k) joined += ' ';
            joined += strip_view(pending_[k]);
        }
        pending_.clear();
        block().append("<p>").append(render_inline(joined)).append("</p>");
    }

    // The first free one of base, base-2, base-3 ... Suffixes below the last
    // one tried for a base are taken already (the used set only grows), so a
    // manual that repeats one heading many times does not retry them all.
    std::string slug(std::string_view title) {
        std::string base = slug_base(title);
        std::string s = base;
        if (used_.count(s)) {
            int& n = next_suffix_[base];
            if (n < 2) n = 2;
            for (s = base + "-" + std::to_string(n); used_.count(s); s = base + "-" + std::to_string(++n)) {
            }
        }
        used_.insert(s);
        return s;
    }

    // A heading of level 1 to 3: the title, or nothing.
    static int heading_level(std::string_view s, std::string& title) {
        std::size_t hashes = 0;
        while (hashes < s.size() && s[hashes] == '#') ++hashes;
        if (hashes < 1 || hashes > 3 || hashes >= s.size()) return 0;
        if (!is_white(char_at(s, hashes).cp)) return 0;
        title = std::string(strip_view(std::string_view(s).substr(hashes)));
        return title.empty() ? 0 : static_cast<int>(hashes);
    }

    void heading(int level, const std::string& title) {
        std::string inner = render_inline(title);
        if (level == 1) {
            block().append("<h1>").append(inner).append("</h1>");
            return;
        }
        std::string id = slug(title);
        std::string lv = std::to_string(level);
        block().append("<h").append(lv).append(" id=\"").append(id).append("\">").append(inner).append("</h").append(lv).append(">");
        JsonValue entry = JsonValue::object();
        entry["id"] = id;
        entry["title"] = strip_tags(inner);
        if (level == 2) {
            entry["sub"] = JsonValue::array();
            toc_.push_back(std::move(entry));
        } else if (!toc_.empty()) {
            toc_.back()["sub"].push_back(std::move(entry));
        }
    }

    // Lines from n on whose stripped form starts with `lead`.
    std::size_t take_lines(std::size_t n, char lead, std::vector<std::string>& taken) {
        while (n < lines_.size()) {
            std::string_view s = strip_view(lines_[n]);
            if (s.empty() || s.front() != lead) break;
            taken.emplace_back(s);
            ++n;
        }
        return n;
    }

    std::size_t step(std::size_t n) {
        std::string_view s = strip_view(lines_[n]);
        if (s.empty()) {
            flush();
            return n + 1;
        }
        if (s.substr(0, 4) == "<!--") {
            flush();
            return n + 1;
        }
        std::string title;
        if (int level = heading_level(s, title)) {
            flush();
            heading(level, title);
            return n + 1;
        }
        if (s.front() == '>') {
            flush();
            std::vector<std::string> taken;
            std::size_t end = take_lines(n, '>', taken);
            std::string joined;
            for (std::size_t k = 0; k < taken.size(); ++k) {
                if (k) joined += ' ';
                joined += strip_view(std::string_view(taken[k]).substr(1));
            }
            block().append("<div class=\"mnote\">").append(render_inline(joined)).append("</div>");
            return end;
        }
        if (s.front() == '|') {
            flush();
            std::vector<std::string> taken;
            std::size_t end = take_lines(n, '|', taken);
            std::string out = "<table><thead><tr>";
            for (std::size_t r = 0; r < taken.size(); ++r) {
                std::vector<std::string> cells = table_cells(taken[r]);
                if (r == 0) {
                    for (const auto& c : cells) out += "<th>" + render_inline(c) + "</th>";
                    out += "</tr></thead><tbody>";
                } else if (!is_separator_row(cells)) {
                    out += "<tr>";
                    for (const auto& c : cells) out += "<td>" + render_inline(c) + "</td>";
                    out += "</tr>";
                }
            }
            out += "</tbody></table>";
            block() += out;
            return end;
        }
        ListItem item;
        if (parse_item(lines_[n], item)) {
            flush();
            std::vector<ListItem> items{std::move(item)};
            std::size_t k = n + 1;
            for (; k < lines_.size(); ++k) {
                if (parse_item(lines_[k], item)) {
                    items.push_back(std::move(item));
                    continue;
                }
                std::string_view line = lines_[k];
                if (line.substr(0, 3) != "   ") break;
                std::string_view more = strip_view(line);
                if (more.empty()) break;
                items.back().text += ' ';
                items.back().text += more;
            }
            block() += render_list(items);
            return k;
        }
        pending_.emplace_back(lines_[n]);
        return n + 1;
    }

    std::vector<std::string_view> lines_;
    std::vector<std::string_view> pending_;
    std::string html_;
    bool first_block_ = true;
    std::unordered_set<std::string> used_;
    std::unordered_map<std::string, int> next_suffix_;
    JsonValue toc_ = JsonValue::array();
};

}  // namespace

std::string html_escape_text(std::string_view text) {
    std::string out;
    escape_into(text, out, false);
    return out;
}

std::string html_escape_attr(std::string_view text) {
    std::string out;
    escape_into(text, out, true);
    return out;
}

std::string strip_tags(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t lt = text.find('<', i);
        if (lt == npos) break;
        std::size_t gt = text.find('>', lt + 1);
        if (gt == npos) break;
        if (gt == lt + 1) {  // "<>" is no tag; its ">" may still end none
            out.append(text.substr(i, lt + 1 - i));
            i = lt + 1;
            continue;
        }
        out.append(text.substr(i, lt - i));
        i = gt + 1;
    }
    out.append(text.substr(i));
    return out;
}

std::string render_inline(std::string_view text) {
    return inline_links(inline_italic(inline_bold(inline_code(html_escape_text(text)))));
}

ManualRender render_manual_blocks(std::string_view text) { return BlockRenderer().run(text); }

}  // namespace qva
