// The portable rule of the recursive delete: which paths it never touches.
#include <string>

#include "own_folders.h"

std::optional<FileError> tree_delete_refusal(const std::filesystem::path& path) {
    auto refuse = [&](const char* why) { return file_error_other("no se borra " + path_utf8(path) + ": " + why); };
    if (path.empty()) return file_error_other("no se borra una ruta vac\xC3\xAD" "a");
    if (!path.is_absolute()) return refuse("la ruta no es absoluta");
    std::size_t parts = 0;
    for (const auto& part : path.relative_path()) {
        if (part.empty()) continue;  // a trailing separator
        if (part == "." || part == "..") return refuse("la ruta tiene una parte \".\" o \"..\"");
        ++parts;
    }
    // A root name of two separators ("\\server", "\\?", "\\.") is followed by
    // a share or a device: that first part is still a root.
    const std::string root_name = path_utf8(path.root_name());
    const auto sep = [](char c) { return c == '/' || c == '\\'; };
    const bool share = root_name.size() >= 2 && sep(root_name[0]) && sep(root_name[1]);
    if (parts < (share ? 2u : 1u)) return refuse("es la ra\xC3\xADz de una unidad o de una carpeta compartida");
    return std::nullopt;
}
