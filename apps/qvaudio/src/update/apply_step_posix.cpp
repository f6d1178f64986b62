// Linux stand-ins of the apply step's system calls: renames, links and sleeps
// are real so the step runs on temporary folders; installing and starting
// programs exist only on Windows.
#include <thread>

#include "apply_step.h"
#include "json_file.h"

namespace qva {

ApplyOps system_apply_ops() {
    ApplyOps ops;
    ops.rename = [](const std::filesystem::path& a, const std::filesystem::path& b) { return rename_replace(a, b); };
    ops.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    ops.wait_process = [](std::uint32_t, std::chrono::milliseconds) { return false; };
    ops.start_detached = [](const std::filesystem::path&, const std::vector<std::string>&,
                            const std::filesystem::path&) -> std::optional<std::string> {
        return std::string("solo disponible en Windows");
    };
    ops.is_link = [](const std::filesystem::path& p) {
        std::error_code ec;
        return std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec));
    };
    ops.log_time = [] { return format_local_time(unix_now(), "%Y-%m-%d %H:%M:%S"); };
    return ops;
}

std::optional<std::string> start_apply(const std::filesystem::path&, const std::filesystem::path&, std::string_view,
                                       std::string_view) {
    return std::string("en Linux (modo de demostración) no se instala nada");
}

}  // namespace qva
