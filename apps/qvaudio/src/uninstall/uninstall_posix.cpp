// Linux runs only the demonstration: there is nothing installed to remove,
// so the uninstaller says so and touches nothing.
#include <filesystem>

#include "sys.h"
#include "uninstall.h"

namespace qva {

bool delete_at_reboot(const std::filesystem::path&) { return false; }

UninstallSystem system_uninstall() {
    UninstallSystem s;
    s.full_path = [](const std::filesystem::path& p) -> std::optional<std::filesystem::path> {
        std::error_code ec;
        auto a = std::filesystem::absolute(p, ec);
        if (ec) return std::nullopt;
        return a;
    };
    s.is_regular_file = [](const std::filesystem::path& p) {
        std::error_code ec;
        return std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::regular;
    };
    s.protected_folders = [] { return std::vector<std::string>{}; };
    s.confirm = [](std::string_view) {
        info_box("El desinstalador de QV Audio solo funciona en Windows.", kUninstallCaption);
        return false;
    };
    s.info_box = [](std::string_view text, std::string_view caption) { info_box(text, caption); };
    return s;
}

}  // namespace qva
