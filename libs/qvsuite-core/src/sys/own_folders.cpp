// The portable rule of the recursive delete: which paths it never touches.
#include <string>
#include <vector>

#include "own_folders.h"

namespace {

bool separator(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

bool drive_letter(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

std::vector<std::string_view> parts_of(std::string_view text, bool windows) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = at;
        while (end < text.size() && !separator(text[end], windows)) ++end;
        if (end > at) parts.push_back(text.substr(at, end - at));  // doubled and trailing separators give nothing
        at = end + 1;
    }
    return parts;
}

// "." and "..", and on Windows any name of dots and blanks alone, which the
// system reads as one of those once it drops trailing dots and blanks.
bool dot_part(std::string_view part, bool windows) {
    if (part == "." || part == "..") return true;
    if (!windows) return false;
    return part.find_first_not_of(". ") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> delete_path_refusal(std::string_view path, bool windows) {
    if (path.empty()) return std::string("la ruta est\xC3\xA1 vac\xC3\xAD" "a");
    std::string_view rest;
    std::size_t root_parts = 0;  // parts that still belong to the root
    if (!windows) {
        if (path.front() != '/') return std::string("la ruta no es absoluta");
        rest = path.substr(1);
    } else if (path.size() >= 2 && separator(path[0], true) && separator(path[1], true)) {
        rest = path.substr(2);
        // "\\?\" and "\\.\" lead to a drive path or, after "UNC\", a share.
        if (rest.size() >= 2 && (rest[0] == '?' || rest[0] == '.') && separator(rest[1], true)) {
            rest = rest.substr(2);
            if (rest.size() >= 4 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc") && separator(rest[3], true)) {
                rest = rest.substr(4);
                root_parts = 2;
            } else if (drive_letter(rest) && (rest.size() == 2 || separator(rest[2], true))) {
                rest = rest.substr(2);
            } else {
                return std::string("la ruta no es absoluta");
            }
        } else {
            root_parts = 2;  // \\server\share
        }
    } else if (drive_letter(path) && path.size() >= 3 && separator(path[2], true)) {
        rest = path.substr(3);
    } else {
        // "C:carpeta" and "\carpeta" depend on the current drive's folder.
        return std::string("la ruta no es absoluta");
    }
    // NTFS reads "name:stream:type" as a stream of that name, and a stream
    // of the root folder ("C:\::$INDEX_ALLOCATION", "C:\:$I30:$INDEX_ALLOCATION")
    // as the root itself. No folder the program deletes has a ":" in it.
    if (windows && rest.find(':') != std::string_view::npos)
        return std::string("la ruta tiene \":\" despu\xC3\xA9s de la unidad");
    const auto parts = parts_of(rest, windows);
    for (std::string_view part : parts)
        if (dot_part(part, windows)) return std::string("la ruta tiene una parte \".\" o \"..\"");
    if (parts.size() <= root_parts) return std::string("es la ra\xC3\xADz de una unidad o de una carpeta compartida");
    return std::nullopt;
}

std::optional<FileError> tree_delete_refusal(const std::filesystem::path& path, bool windows) {
    const std::string text = path_utf8(path);
    if (auto why = delete_path_refusal(text, windows)) return file_error_other("no se borra \"" + text + "\": " + *why);
    return std::nullopt;
}
