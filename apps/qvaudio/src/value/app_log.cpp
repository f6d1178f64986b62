/*
 * Resolves the program's root folder and, below it, writes the log and reads the settings. Log
 * lines go through one function that holds a process-wide lock, while the trim takes no lock and
 * so has to run before other threads log. Settings are file members laid over built-in defaults
 * without a type check; the small readers at the end check the type at each read and fall back to
 * a default.
 */
#include "app_log.h"

#include <mutex>

namespace {

// The kept part is half the limit, so a freshly trimmed log must grow by about 262,144 bytes
// before a later start trims it again.
constexpr std::uintmax_t kTrimAbove = 524288;
constexpr std::size_t kKeepBytes = 262144;

// Made on the first call, so a line logged while other static objects are still being set up finds
// a ready mutex.
std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::filesystem::path compute_app_root() {
    auto env = env_var("QVAUDIO_ROOT");
    if (env && !env->empty()) return utf8_path(*env);
    return program_folder();
}

const std::filesystem::path& app_root() {
    static const std::filesystem::path root = compute_app_root();
    return root;
}

std::filesystem::path log_path(const std::filesystem::path& root) { return root / "data" / "qvaudio.log"; }

void log_line(std::string_view text) { log_line_at(app_root(), text); }

void log_line_at(const std::filesystem::path& root, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    // Text and line break leave in one append under this lock, so the lines of two threads can't
    // mix.
    std::lock_guard<std::mutex> lock(log_mutex());
    (void)create_folders(root / "data");
    (void)append_file_bytes(log_path(root), line);
}

void trim_log(const std::filesystem::path& root) {
    std::filesystem::path path = log_path(root);
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size <= kTrimAbove) return;
    std::string bytes;
    if (read_file_bytes(path, bytes)) return;
    // Measured on the bytes read, as the file may have changed since file_size. The cut falls at a
    // byte offset, so the first kept line may be partial.
    std::size_t keep = bytes.size() < kKeepBytes ? bytes.size() : kKeepBytes;
    std::string out = "[... registro recortado ...]\n";
    out.append(bytes, bytes.size() - keep, keep);
    (void)write_file_bytes(path, out);
}

AppConfig default_app_config() {
    AppConfig c = AppConfig::object();
    c["port"] = std::uint64_t{8775};
    c["tray"] = true;
    c["party_url"] = "";
    return c;
}

AppConfig load_app_config(const std::filesystem::path& root) {
    AppConfig config = default_app_config();
    auto file = read_json_file(root / "config.json");
    if (!file || !file->is_object()) return config;
    for (auto& member : file->get_ref<JsonValue::object_t&>()) {
        if (!member.first.empty() && member.first[0] == '_') continue;
        auto placed = config.get_ref<JsonValue::object_t&>().emplace(member.first, std::move(member.second));
        // Relies on emplace leaving the value unmoved when the key is already there; this is how
        // "port" from the file replaces 8775.
        if (!placed.second) placed.first->second = std::move(member.second);
    }
    return config;
}

std::uint16_t app_config_port(const AppConfig& config) {
    constexpr std::uint16_t kDefault = 8775;
    if (!config.is_object()) return kDefault;
    auto it = config.find("port");
    if (it == config.end()) return kDefault;
    std::uint64_t port = 0;
    if (it->is_number_unsigned()) port = it->get<std::uint64_t>();
    else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) port = static_cast<std::uint64_t>(it->get<std::int64_t>());
    else return kDefault;
    return (port >= 1 && port <= 65535) ? static_cast<std::uint16_t>(port) : kDefault;
}

bool app_config_tray(const AppConfig& config) {
    if (!config.is_object()) return true;
    auto it = config.find("tray");
    return !(it != config.end() && it->is_boolean() && !it->get<bool>());
}

std::string app_config_party_url(const AppConfig& config) {
    if (!config.is_object()) return {};
    auto it = config.find("party_url");
    if (it != config.end() && it->is_string()) return it->get<std::string>();
    return {};
}
