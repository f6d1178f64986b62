/*
 * Loads and saves JSON documents and holds the file and text helpers around them. Saving renders
 * the whole document in memory, writes a temporary file and then renames it, so a failed write
 * can't damage the old document. Reading goes through the lenient parser. Folder listing and the
 * conversion to local time are left to json_file_platform, and the time formatter has its own UTC
 * calculation for when that conversion fails.
 */
#include "json_file.h"

#include <cmath>

#include "json_file_platform.h"
#include "json_reader.h"
#include "json_value.h"

namespace {

constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;

// Proleptic Gregorian date of a day count since 1970-01-01.
void civil_from_days(long long z, long long& y, int& m, int& d) {
    // Moves day 0 to 0000-03-01, so a leap day is the last day of its year. Day 0 becomes 719468:
    // era 4, year of era 369, day of year 306, hence month index 10 and January 1; the closing
    // step turns 1969 into 1970.
    z += 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the year that began the March before.
    if (m <= 2) ++y;
}

void replace_all(std::string& s, std::string_view what, std::string_view with) {
    std::size_t pos = 0;
    while ((pos = s.find(what, pos)) != std::string::npos) {
        s.replace(pos, what.size(), with);
        // Skips the inserted text so it isn't searched again. `what` must not be empty, or the
        // loop would not end.
        pos += with.size();
    }
}

std::string two_digits(int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

}  // namespace

namespace {

void document_text(const JsonValue& doc, TextBuffer& out) { json_dumps_indent(doc, 0, out, "\r\n"); }

}  // namespace

std::string json_document_bytes(const JsonValue& doc) {
    TextBuffer text;
    document_text(doc, text);
    return std::string(text.view());
}

std::optional<FileError> save_json_file(const std::filesystem::path& target, const JsonValue& doc) {
    std::filesystem::path tmp = target;
    // Sits beside the target, so the rename stays within one folder. Two saves of the same target
    // share this name and must not overlap.
    tmp += ".tmp";
    TextBuffer text;
    document_text(doc, text);
    if (auto e = write_file_bytes(tmp, text.view())) return e;
    return rename_replace(tmp, target);
}

std::optional<JsonValue> load_json_document(const std::filesystem::path& path) {
    std::string bytes;
    // A missing file and a broken one look the same to the caller.
    if (read_file_bytes(path, bytes)) return std::nullopt;
    return parse_json_document_lenient(bytes);
}

std::optional<FileError> read_text_universal(const std::filesystem::path& path, std::string& out) {
    out.clear();
    std::string bytes;
    if (auto e = read_file_bytes(path, bytes)) return e;
    std::string text = utf8_sanitize(bytes);
    std::size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    out.reserve(text.size());
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out.push_back('\n');
            // Swallows the LF of a CR LF pair: "a\r\nb\rc" becomes "a\nb\nc".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(c);
        }
    }
    return std::nullopt;
}

std::optional<FileError> copy_tree(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (auto e = create_folders(target)) return e;
    return json_file_platform::copy_entries(source, target);
}

std::string legacy_quote(std::string_view text) {
    // it's is written as "it's" without an escape; a text holding both kinds of quote gets single
    // quotes, with the inner ' escaped.
    char q = (text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos) ? '"' : '\'';
    std::string out(1, q);
    for (char c : text) {
        switch (c) {
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\\': out.append("\\\\"); break;
            default:
                if (c == q) out.push_back('\\');
                out.push_back(c);
        }
    }
    out.push_back(q);
    return out;
}

std::string errno_error_text(const FileError& error, std::string_view path_text) {
    std::string quoted = legacy_quote(utf8_valid(path_text) ? std::string(path_text) : utf8_sanitize(path_text));
    FileError::Kind kind = error.kind;
    // A Windows code outranks the stored kind. Codes listed here take the errno wording; others
    // return at once with their own number.
    if (error.win_code) {
        switch (*error.win_code) {
            case 2: case 3: case 15: case 53: case 67: kind = FileError::Kind::not_found; break;
            case 5: kind = FileError::Kind::permission_denied; break;
            case 80: case 183: kind = FileError::Kind::already_exists; break;
            default: {
                std::string msg = error.text.empty() ? system_error_message(*error.win_code) : error.text;
                return "[WinError " + std::to_string(*error.win_code) + "] " + msg + ": " + quoted;
            }
        }
    }
    switch (kind) {
        case FileError::Kind::not_found: return "[Errno 2] No such file or directory: " + quoted;
        case FileError::Kind::permission_denied: return "[Errno 13] Permission denied: " + quoted;
        case FileError::Kind::already_exists: return "[Errno 17] File exists: " + quoted;
        case FileError::Kind::other: break;
    }
    return error.text + ": " + quoted;
}

std::string format_local_time(double unix_seconds, std::string_view pattern) {
    double secs = (std::isnan(unix_seconds) || unix_seconds < 0) ? 0.0 : unix_seconds;
    std::uint64_t ticks = saturate_to_u64(secs * 10000000.0);
    // Clamps instead of wrapping, so a huge time fails the conversion below rather than turning
    // into an early date.
    ticks = ticks > UINT64_MAX - kUnixEpochTicks ? UINT64_MAX : ticks + kUnixEpochTicks;
    json_file_platform::CivilTime t;
    if (!json_file_platform::local_time_from_ticks(ticks, t)) {
        // Fallback without a time zone: the fields are UTC. Day and rest split cleanly because
        // secs is not negative.
        long long s = saturate_to_i64(secs);
        long long days = s / 86400, rem = s % 86400;
        civil_from_days(days, t.year, t.month, t.day);
        t.hour = static_cast<int>(rem / 3600);
        t.minute = static_cast<int>(rem / 60 % 60);
        t.second = static_cast<int>(rem % 60);
    }
    std::string year = std::to_string(t.year);
    if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
    std::string out(pattern);
    // The inserted values are digits without "%", so a later replacement can't hit an earlier one.
    replace_all(out, "%Y", year);
    replace_all(out, "%m", two_digits(t.month));
    replace_all(out, "%d", two_digits(t.day));
    replace_all(out, "%H", two_digits(t.hour));
    replace_all(out, "%M", two_digits(t.minute));
    replace_all(out, "%S", two_digits(t.second));
    return out;
}
