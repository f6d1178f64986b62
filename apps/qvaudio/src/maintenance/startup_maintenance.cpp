#include "startup_maintenance.h"

#include <system_error>

#include "app_log.h"
#include "autostart.h"
#include "eqapo_fs.h"
#include "plugin_deploy.h"
#include "sys.h"

namespace qva {

namespace {

namespace fs = std::filesystem;

// The XML text as a comparable one: the NULs of its UTF-16 bytes and the
// replacement characters of its other bytes dropped, the five entities
// written back as characters, ASCII letters lower-cased.
std::string task_xml_key(std::string_view xml) {
    std::string s;
    s.reserve(xml.size());
    for (std::size_t i = 0; i < xml.size(); ++i) {
        if (xml[i] == '\0') continue;
        if (xml.substr(i, 3) == "\xEF\xBF\xBD") {
            i += 2;
            continue;
        }
        s += xml[i];
    }
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        bool replaced = false;
        for (const auto& [entity, ch] : {std::pair<std::string_view, char>{"&amp;", '&'}, {"&apos;", '\''},
                                         {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}}) {
            if (std::string_view(s).substr(i, entity.size()) == entity) {
                out += ch;
                i += entity.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += s[i++];
    }
    return lower_ascii(out);
}

std::string bare_root_key(std::string_view root) {
    while (!root.empty() && root.back() == '\\') root.remove_suffix(1);
    return lower_ascii(root);
}

// Entries of a real folder (not a link or junction, whose target is not
// the program's to clean); empty when it cannot be listed.
std::vector<fs::path> plain_folder_entries(const fs::path& folder) {
    std::vector<fs::path> out;
    if (!eqapo_fs::is_plain_directory(folder)) return out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    return out;
}

bool refresh_shortcuts(const MaintenanceEnv& env) {
    const fs::path data = env.root / "data";
    const fs::path marker = data / "accesos_icono.txt";
    std::string text;
    if (!read_file_bytes(marker, text) && strip_white_space(text) == kShortcutMarkerText) return true;
    const fs::path script = env.root / "scripts" / "accesos.ps1";
    std::error_code ec;
    if (!fs::is_regular_file(script, ec)) return false;
    const RunResult r = env.powershell({"-File", path_utf8(script), "-SoloExistentes"});
    if (r.code == 0) {
        (void)create_folders(data);
        (void)write_file_bytes(marker, kShortcutMarkerText);
        return true;
    }
    env.log("Accesos directos: no se pudieron actualizar (" + trimmed_prefix(r.output, 200) + ")");
    return false;
}

bool repoint_task(const MaintenanceEnv& env) {
    const RunResult r = env.schtasks({"/Query", "/TN", std::string(kTaskName), "/XML"});
    // A query that did not start or did not answer in time says nothing of
    // the task, which may still start the former version's script: that
    // stays until a later start learns more. Any other failure is schtasks
    // saying there is no such task.
    if (r.code == -1 || r.timed_out) return false;
    if (r.code != 0) return true;
    if (!task_needs_repointing(r.output, path_utf8(env.root), env.autostart_exe_path())) return true;
    const JsonValue result = env.autostart_enable();
    std::string msg;
    bool ok = false;
    if (result.is_object()) {
        if (auto it = result.find("msg"); it != result.end() && it->is_string()) msg = it->get<std::string>();
        if (auto it = result.find("ok"); it != result.end() && it->is_boolean()) ok = it->get<bool>();
    }
    env.log("Inicio con Windows: la tarea se apunt\xC3\xB3 a qvaudio.exe (" + msg + ")");
    return ok;
}

}  // namespace

bool task_needs_repointing(std::string_view xml, std::string_view root, std::string_view exe) {
    const std::string x = task_xml_key(xml);
    const std::string r = bare_root_key(root);
    if (r.empty()) return false;
    const bool ours = x.find(r + "\\") != std::string::npos || x.find(r + "<") != std::string::npos;
    return ours && x.find(lower_ascii(exe)) == std::string::npos;
}

void remove_legacy_path(std::vector<fs::path>& removed, const fs::path& path) {
    if (!eqapo_fs::entry_exists(path)) return;
    if (eqapo_fs::remove_tree_no_follow(path)) removed.push_back(path);
}

void run_startup_maintenance(const MaintenanceEnv& env) {
    const bool shortcuts_ok = refresh_shortcuts(env);
    const bool task_ok = repoint_task(env);

    // The former version's files go only from a real installation, and
    // what still serves (its launcher while the shortcuts point at it, its
    // script while the task does) stays until that is mended.
    std::error_code ec;
    if (!fs::exists(env.root / "qvaudio.exe", ec)) return;
    std::vector<fs::path> removed;
    for (const char* name : {"app.py", "QV Audio.vbs", "Iniciar con consola (diagnostico).bat", "__pycache__"}) {
        const std::string_view n = name;
        if (n == "QV Audio.vbs" && !shortcuts_ok) continue;
        if (n == "app.py" && !task_ok) continue;
        remove_legacy_path(removed, env.root / utf8_path(n));
    }
    const fs::path qa = env.root / "qa";
    for (const fs::path& entry : plain_folder_entries(qa)) {
        const std::string name = lower_ascii(path_utf8(entry.filename()));
        if (name == "party_url.txt" || name == "clave_actualizaciones.pub") continue;
        remove_legacy_path(removed, entry);
    }
    if (eqapo_fs::is_plain_directory(qa) && plain_folder_entries(qa).empty()) fs::remove(qa, ec);
    const fs::path data = env.root / "data";
    remove_legacy_path(removed, data / "__pycache__");
    for (const fs::path& folder : {data / "actualizacion", data / "demo" / "actualizacion"}) {
        for (const fs::path& entry : plain_folder_entries(folder)) {
            const std::string name = lower_ascii(path_utf8(entry.filename()));
            if (name.ends_with(".py") || name.ends_with(".zip") || name == "__pycache__") remove_legacy_path(removed, entry);
        }
    }
    for (const fs::path& p : removed) env.log("Limpieza de la versi\xC3\xB3n en Python: se quit\xC3\xB3 " + path_utf8(p));
}

MaintenanceEnv system_maintenance_env() {
    MaintenanceEnv env;
    env.root = app_root();
    env.powershell = run_powershell;
    env.schtasks = run_schtasks;
    env.autostart_enable = autostart_enable;
    env.autostart_exe_path = autostart_exe_path;
    env.log = [](std::string_view text) { log_line(text); };
    return env;
}

void startup_maintenance() { run_startup_maintenance(system_maintenance_env()); }

}  // namespace qva
