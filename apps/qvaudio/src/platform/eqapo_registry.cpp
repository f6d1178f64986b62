/*
 * Decodes raw registry bytes into typed values and uses them to find the Equalizer APO folders and
 * its selector tool. read_eqapo_paths reads two values through the locator's reader, decodes them
 * and fills a gap with a default folder. The JSON it builds is the kind of object
 * find_eqapo_selector takes its install folder from. The GUID and path helpers keep no state and
 * work on plain text.
 */
#include "eqapo_registry.h"

#include <filesystem>
#include <system_error>

#include "sys.h"

namespace qva {

namespace {

// The little-endian UTF-16 units of registry data; an odd last byte is dropped.
std::u16string units_of(const std::uint8_t* data, std::size_t size) {
    std::u16string u;
    u.reserve(size / 2);
    // Testing i + 1 against size, not i against size - 1, keeps empty data from wrapping the
    // unsigned size.
    for (std::size_t i = 0; i + 1 < size; i += 2)
        u.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return u;
}

bool is_guid_body_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

}  // namespace

RegValue reg_value_from_data(std::uint32_t type, const std::uint8_t* data, std::size_t size) {
    switch (type) {
        case kRegSz:
        case kRegExpandSz: {
            const std::u16string u = units_of(data, size);
            // find gives npos when there is no NUL; min turns that into the whole length.
            const std::size_t end = std::min(u.find(u'\0'), u.size());
            return utf16_to_utf8(std::u16string_view(u.data(), end));
        }
        case kRegMultiSz: {
            const std::u16string u = units_of(data, size);
            std::vector<std::string> list;
            std::size_t start = 0;
            while (start < u.size()) {
                // For a, NUL, b, NUL, NUL the ranges are 0 to 1 and 2 to 3, then start and end
                // meet at 4 and the loop stops. A last text without NUL runs to the end of the
                // data.
                std::size_t end = std::min(u.find(u'\0', start), u.size());
                if (end == start) break;  // the empty text ends the list
                list.push_back(utf16_to_utf8(std::u16string_view(u.data() + start, end - start)));
                start = end + 1;
            }
            return list;
        }
        case kRegDword:
            // Assembled byte by byte, so the result does not depend on the host's byte order;
            // bytes after the fourth are ignored.
            if (size < 4) return RegOther{};
            return std::uint64_t(data[0]) | (std::uint64_t(data[1]) << 8) | (std::uint64_t(data[2]) << 16) |
                   (std::uint64_t(data[3]) << 24);
        case kRegQword: {
            if (size < 8) return RegOther{};
            std::uint64_t v = 0;
            // Goes from the highest byte down, so data[0] ends up lowest.
            for (int i = 7; i >= 0; --i) v = (v << 8) | data[i];
            return v;
        }
        default:
            return RegOther{};
    }
}

RegValue reg_value_from_raw(const RegRawValue& raw) {
    return reg_value_from_data(raw.type, raw.data.data(), raw.data.size());
}

std::string registry_error_text(std::uint32_t code, const std::string& system_message) {
    // The cast matters: as a signed char, a UTF-8 byte of 0x80 or more would be negative and get
    // cut like a blank.
    std::string msg = system_message;
    while (!msg.empty() && (msg.back() == '.' || static_cast<unsigned char>(msg.back()) <= 0x20)) msg.pop_back();
    return "[WinError " + std::to_string(code) + "] " + msg;
}

std::vector<std::string> find_guids(std::string_view text) {
    std::vector<std::string> found;
    std::size_t i = 0;
    // 38 is two braces around 36 characters. Only the character set is checked, not where the
    // dashes stand.
    while (i + 38 <= text.size()) {
        bool ok = text[i] == '{' && text[i + 37] == '}';
        for (std::size_t k = i + 1; ok && k < i + 37; ++k) ok = is_guid_body_char(text[k]);
        if (ok) {
            found.emplace_back(text.substr(i, 38));
            // Jumping past the whole match is what prevents overlaps; a failed try moves on by one
            // character only.
            i += 38;
        } else {
            ++i;
        }
    }
    return found;
}

std::string ascii_lower(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::optional<std::string> last_guid_lower(std::string_view text) {
    auto all = find_guids(text);
    if (all.empty()) return std::nullopt;
    return ascii_lower(all.back());
}

std::string join_path_text(const std::string& folder, const std::string& name) {
    // A separator after an empty folder would turn a relative name into one starting at the
    // drive's root.
    if (folder.empty()) return name;
    const char last = folder.back();
    if (last == '\\' || last == '/') return folder + name;
    return folder + "\\" + name;
}

namespace {
// A registry text that is present and not empty.
std::optional<std::string> nonempty_text(const std::optional<RegRawValue>& raw) {
    if (!raw) return std::nullopt;
    RegValue v = reg_value_from_raw(*raw);
    // A value of another type, such as a DWORD, counts as missing, so the caller's fallback
    // applies.
    if (auto* s = std::get_if<std::string>(&v); s && !s->empty()) return *s;
    return std::nullopt;
}
}  // namespace

bool path_exists_utf8(const std::string& path) {
    std::error_code ec;
    // With an error_code, exists answers false for a failed check instead of throwing.
    return !path.empty() && std::filesystem::exists(utf8_path(path), ec);
}

bool folder_exists_utf8(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(utf8_path(path), ec);
}

std::optional<JsonValue> read_eqapo_paths(const EqapoLocator& where) {
    const std::string key = "SOFTWARE\\EqualizerAPO";
    std::optional<std::string> install =
        nonempty_text(where.registry->read_value(RegRoot::LocalMachine, key, "InstallPath", kRegView64));
    std::optional<std::string> config =
        nonempty_text(where.registry->read_value(RegRoot::LocalMachine, key, "ConfigPath", kRegView64));
    // Only this guessed folder has to exist; an InstallPath from the registry is taken without a
    // check. The program_files callback may be empty, is_folder may not.
    if (!install) {
        std::optional<std::string> base = where.program_files ? where.program_files() : std::nullopt;
        const std::string candidate = join_path_text(base ? *base : "C:\\Program Files", "EqualizerAPO");
        if (!where.is_folder(candidate)) return std::nullopt;
        install = candidate;
    }
    // An install folder of C:\EqualizerAPO gives C:\EqualizerAPO\config.
    if (!config) config = join_path_text(*install, "config");
    return eqapo_paths_json(*install, *config);
}

std::optional<std::string> find_eqapo_selector(const JsonValue& paths,
                                               const std::function<bool(const std::string&)>& exists) {
    if (!paths.is_object()) return std::nullopt;
    auto it = paths.find("install");
    if (it == paths.end() || !it->is_string()) return std::nullopt;
    const std::string install = it->get<std::string>();
    // The order is the preference: the first tool that exists wins.
    for (const char* tool : {"DeviceSelector.exe", "Configurator.exe"}) {
        std::string p = join_path_text(install, tool);
        if (exists(p)) return p;
    }
    return std::nullopt;
}

}  // namespace qva
