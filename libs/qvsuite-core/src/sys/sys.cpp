/*
 * Turns Windows codes and errno values into one FileError form, converts between UTF-8 and UTF-16,
 * and builds folder, JSON and relaunch-text helpers on top of the platform calls. File steps
 * return an empty optional on success and an error otherwise, so a filled optional tests true on
 * failure and can be passed straight up. The one piece of state kept between calls is the cached
 * program folder.
 */
#include "sys.h"

#include <system_error>

#include "sys_platform.h"

namespace {

// Works on bare numbers, so it compiles without the Windows headers. Codes not listed fall to
// `other`, yet keep their number in the FileError.
FileError::Kind kind_of_win32(std::uint32_t code) {
    switch (code) {
        case 2: case 3: case 15: case 53: case 67: return FileError::Kind::not_found;
        case 5: return FileError::Kind::permission_denied;
        case 80: case 183: return FileError::Kind::already_exists;
        default: return FileError::Kind::other;
    }
}

FileError::Kind kind_of_errno(int err) {
    if (err == static_cast<int>(std::errc::no_such_file_or_directory) ||
        err == static_cast<int>(std::errc::not_a_directory))
        return FileError::Kind::not_found;
    if (err == static_cast<int>(std::errc::permission_denied) ||
        err == static_cast<int>(std::errc::operation_not_permitted))
        return FileError::Kind::permission_denied;
    if (err == static_cast<int>(std::errc::file_exists)) return FileError::Kind::already_exists;
    return FileError::Kind::other;
}

}  // namespace

FileError file_error_from_win32(std::uint32_t code) {
    FileError e;
    e.kind = kind_of_win32(code);
    e.win_code = code;
    e.os_code = static_cast<int>(code);
    e.text = system_error_message(code);
    return e;
}

// Leaves `win_code` empty, which marks the number as an errno. `err` arrives by value, so later
// calls that change errno cannot alter the result.
FileError file_error_from_errno(int err) {
    FileError e;
    e.kind = kind_of_errno(err);
    e.os_code = err;
    e.text = std::generic_category().message(err);
    return e;
}

FileError file_error_other(std::string text, FileError::Kind kind) {
    FileError e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
}

std::string file_error_display(const FileError& e) {
    // An error with `win_code` set shows its number even when that is 0; without it, an `os_code`
    // of 0 means there is no number to show.
    if (!e.win_code && e.os_code == 0) return e.text;
    return e.text + " (os error " + std::to_string(e.os_code) + ")";
}

std::u16string utf8_to_utf16(std::string_view text) {
    // The decoder below reads continuation bytes without checking bounds or form, so invalid text
    // must be sanitized first. Valid text is read in place, without a copy.
    std::string clean = utf8_valid(text) ? std::string() : utf8_sanitize(text);
    std::string_view s = clean.empty() ? text : std::string_view(clean);
    std::u16string out;
    out.reserve(s.size());
    auto p = reinterpret_cast<const unsigned char*>(s.data());
    auto end = p + s.size();
    while (p < end) {
        std::uint32_t cp;
        unsigned char b = *p;
        if (b < 0x80) {
            cp = b;
            p += 1;
        } else if (b < 0xE0) {
            cp = ((b & 0x1Fu) << 6) | (p[1] & 0x3Fu);
            p += 2;
        } else if (b < 0xF0) {
            cp = ((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            p += 3;
        } else {
            cp = ((b & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
            p += 4;
        }
        // Code points above U+FFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, giving
        // 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        // A high surrogate is joined only when a low one follows; 0xD83D, 0xDE00 gives 0x1F600.
        // Otherwise it alone becomes U+FFFD and the next unit is read on its own.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

std::optional<FileError> create_folders(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path; write_json_atomic relies on this counting as
    // success.
    if (folder.empty()) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec) return std::nullopt;
    // create_directories reports an existing folder reached through a link as an error.
    std::error_code ec2;
    if (std::filesystem::is_directory(folder, ec2)) return std::nullopt;
    return file_error_from_error_code(ec);
}

const std::filesystem::path& program_folder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path exe = sysplat::executable_path();
        std::filesystem::path parent = exe.parent_path();
        return parent.empty() ? std::filesystem::path(".") : parent;
    }();
    return folder;
}

std::optional<JsonValue> read_json_file(const std::filesystem::path& path) {
    std::string bytes;
    // A returned error means the read failed, so the bytes are not parsed.
    if (read_file_bytes(path, bytes)) return std::nullopt;
    return json_parse_strict_value(bytes);
}

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
    std::filesystem::path tmp = target;
    // Only the last extension changes and the folder stays the same, so the later rename does not
    // cross file systems.
    tmp.replace_extension("tmp");
    return tmp;
}

std::optional<FileError> write_json_atomic(const std::filesystem::path& path, const JsonValue& value) {
    if (auto e = create_folders(path.parent_path())) return e;
    std::filesystem::path tmp = atomic_temp_path(path);
    // The target is untouched until the rename, so a failed write leaves the previous JSON in
    // place.
    if (auto e = write_file_bytes(tmp, json_compact(value))) return e;
    return rename_replace(tmp, path);
}

std::string elevated_parameters(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        out += '"';
        out += a;
        out += "\" ";
    }
    // Trim white space at both ends, as the parameter text is built.
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    // Each argument is wrapped in quotes, so this removes just the blank after the last one;
    // blanks inside arguments stay. An empty argument remains as "".
    std::size_t b = 0, e = out.size();
    while (b < e && ws(out[b])) ++b;
    while (e > b && ws(out[e - 1])) --e;
    return out.substr(b, e - b);
}
