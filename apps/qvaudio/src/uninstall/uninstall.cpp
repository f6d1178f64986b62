#include "uninstall.h"

#include <system_error>

#include "autostart.h"
#include "eqapo_fs.h"
#include "own_folders.h"
#include "plugin_deploy.h"
#include "sys.h"

namespace qva {

namespace {

namespace fs = std::filesystem;

// Folder text for comparisons: "/" as "\", trailing backslashes removed,
// ASCII letters in lower case.
std::string folder_key(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == '/') c = '\\';
    return lower_ascii(strip_trailing_backslashes(s));
}

bool is_drive_or_share_root(const std::string& key) {
    std::string k = key;
    // The long-path prefixes name the same folders.
    if (k.rfind("\\\\?\\unc\\", 0) == 0) k = "\\\\" + k.substr(8);
    else if (k.rfind("\\\\?\\", 0) == 0 || k.rfind("\\\\.\\", 0) == 0) k = k.substr(4);
    if (k.empty()) return true;
    if (k.size() == 2 && k[1] == ':') return true;
    if (k.rfind("\\\\", 0) == 0) {
        // \\server\share and anything shorter.
        const std::size_t server_end = k.find('\\', 2);
        return server_end == std::string::npos || k.find('\\', server_end + 1) == std::string::npos;
    }
    return k.find('\\') == std::string::npos;
}

std::string join_lines(const std::vector<std::string>& lines, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += sep;
        out += lines[i];
    }
    return out;
}

// A path for a command file line: in double quotes, which cmd never finds
// inside a Windows path, with "%" doubled.
std::string cmd_quoted(std::string_view path) {
    std::string q = "\"";
    for (char c : path) {
        q += c;
        if (c == '%') q += '%';
    }
    return q + "\"";
}

std::string without_leading_boms(std::string_view text) {
    while (text.rfind("\xEF\xBB\xBF", 0) == 0) text.remove_prefix(3);
    std::string s;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        s += text[i];
    }
    return s;
}

}  // namespace

std::string strip_trailing_backslashes(std::string_view root) {
    while (!root.empty() && root.back() == '\\') root.remove_suffix(1);
    return std::string(root);
}

std::string uninstall_confirm_text(std::string_view root) {
    return "\xC2\xBF" "Desinstalar QV Audio de esta PC?\n\nCarpeta: " + std::string(root) +
           "\n\nSe va a quitar todo lo de QV Audio: la app, tus calibraciones, presets propios y ajustes, el inicio "
           "con Windows, los accesos directos y su configuraci\xC3\xB3n dentro de Equalizer APO (tu audio vuelve a "
           "sonar como antes de QV Audio).\n\nNO se quitan Equalizer APO, VB-CABLE ni nada que tambi\xC3\xA9n usen "
           "otras apps.\n\n\xC2\xBF" "Continuar?";
}

std::string uninstall_command_file(std::string_view root, std::string_view system_folder) {
    const std::string q = cmd_quoted(strip_trailing_backslashes(root));
    const std::string tools = strip_trailing_backslashes(system_folder);
    const std::string chcp = cmd_quoted(tools + "\\chcp.com");
    const std::string wait = cmd_quoted(tools + "\\ping.exe") + " 127.0.0.1 -n 4 >nul";
    // The chcp line itself is still read in the console's code page, which
    // the system folder's plain letters survive.
    return "@echo off\r\n" +
           chcp + " 65001 >nul\r\n" +
           wait + "\r\n"
           "rmdir /s /q " + q + "\r\n"
           "if exist " + q + " (" + wait + " & rmdir /s /q " + q + ")\r\n"
           "(goto) 2>nul & del \"%~f0\" & rmdir \"%~dp0\"\r\n";
}

std::string uninstall_cmd_line(std::string_view cmd, std::string_view command_file) {
    return "\"" + std::string(cmd) + "\" /d /v:off /c \"\"" + std::string(command_file) + "\"\"";
}

std::optional<std::filesystem::path> command_file_folder(bool administrator,
                                                         const std::optional<std::filesystem::path>& windows_temp,
                                                         const std::optional<std::filesystem::path>& user_temp) {
    if (administrator) return windows_temp;
    return user_temp;
}

std::string shortcut_removal_script(std::string_view root) {
    return "$w = New-Object -ComObject WScript.Shell; $r = '" + ps_quote_body(strip_trailing_backslashes(root)) +
           "'.ToLower(); foreach ($d in @([Environment]::GetFolderPath('Desktop'), "
           "[Environment]::GetFolderPath('Programs'), [Environment]::GetFolderPath('CommonDesktopDirectory'), "
           "[Environment]::GetFolderPath('CommonPrograms'))) { if (-not $d) { continue }; Get-ChildItem "
           "-LiteralPath $d -Filter 'QV Audio*.lnk' -ErrorAction SilentlyContinue | ForEach-Object { $s = "
           "$w.CreateShortcut($_.FullName); $t = ($s.TargetPath + ' ' + $s.Arguments + ' ' + "
           "$s.WorkingDirectory).ToLower(); if ($t.Contains($r + '\\') -or $t.EndsWith($r)) { Remove-Item "
           "-LiteralPath $_.FullName -Force } } }";
}

std::string filter_config_text(std::string_view text) {
    std::vector<std::string> kept;
    for (const std::string& line : split_lines(text)) {
        const std::string s = strip_white_space(line);
        if (lower_ascii(s) == kIncludeLineLower) continue;
        if (line.find(kMarkerNeedle) != std::string::npos) {
            if (!kept.empty() && strip_white_space(kept.back()).empty()) kept.pop_back();
            continue;
        }
        if (s.rfind(kDisabledPrefix, 0) == 0) {
            kept.push_back(s.substr(kDisabledPrefix.size()));
            continue;
        }
        kept.push_back(line);
    }
    while (!kept.empty() && strip_white_space(kept.back()).empty()) kept.pop_back();
    if (kept.empty()) return {};
    return join_lines(kept, "\n") + "\n";
}

bool config_text_changed(std::string_view read_text, std::string_view filtered) {
    return without_leading_boms(read_text) != without_leading_boms(filtered);
}

std::string uninstall_final_text(const std::vector<std::string>& results, bool command_file_written,
                                 std::string_view root) {
    std::string t = "QV Audio se desinstal\xC3\xB3.";
    if (!results.empty()) t += "\n\n" + join_lines(results, "\n");
    t += "\n\nNo se quitaron Equalizer APO, VB-CABLE ni Python (si los tienes), porque otras apps tambi\xC3\xA9n los "
         "usan. Si solo los usabas para QV Audio, puedes quitarlos en Configuraci\xC3\xB3n \xE2\x86\x92 "
         "Aplicaciones.\n\nGracias por usar QV Audio.";
    if (!command_file_written) t += "\n\nBorra a mano la carpeta " + strip_trailing_backslashes(root) + ".";
    return t;
}

RootVerdict check_uninstall_root(std::string_view root, bool program_file, const std::vector<std::string>& protected_folders) {
    const std::string key = folder_key(root);
    if (is_drive_or_share_root(key)) return program_file ? RootVerdict::unsafe_folder : RootVerdict::no_program;
    if (!program_file) return RootVerdict::no_program;
    for (const std::string& p : protected_folders) {
        const std::string pk = folder_key(p);
        if (pk.empty()) continue;
        if (pk == key || pk.rfind(key + "\\", 0) == 0) return RootVerdict::unsafe_folder;
    }
    return RootVerdict::ok;
}

bool image_in_install_folder(std::string_view image_path, std::string_view root) {
    return lower_ascii(image_path).rfind(lower_ascii(strip_trailing_backslashes(root)) + "\\", 0) == 0;
}

bool image_is_program(std::string_view image_path, std::string_view program) {
    return folder_key(image_path) == folder_key(program);
}

bool runs_former_script(std::string_view process_name, std::string_view command_line, std::string_view root) {
    if (lower_ascii(process_name).rfind("python", 0) != 0) return false;
    return lower_ascii(command_line).find(lower_ascii(strip_trailing_backslashes(root)) + "\\app.py") !=
           std::string::npos;
}

namespace {

// Equalizer APO's configuration without the program: config.txt filtered,
// the program's files and folders deleted, loaded plug-in copies left to
// the next restart. Adds its one result line.
void remove_from_eqapo(const UninstallSystem& sys, std::vector<std::string>& results) {
    const std::optional<JsonValue> paths = sys.eqapo_paths();
    if (!paths) {
        results.emplace_back("Equalizer APO no est\xC3\xA1 instalado: nada que quitar ah\xC3\xAD.");
        return;
    }
    std::string config;
    if (paths->is_object())
        if (auto it = paths->find("config"); it != paths->end() && it->is_string()) config = it->get<std::string>();
    const fs::path dir = utf8_path(config);
    const fs::path config_txt = dir / "config.txt";
    auto failure = [&](const std::string& error) {
        results.push_back("Equalizer APO: no se pudo quitar la configuraci\xC3\xB3n de QV Audio (" + error + "). Abre " +
                          config + "\\config.txt y borra la l\xC3\xADnea \xC2\xABInclude: qvaudio.txt\xC2\xBB.");
    };
    if (eqapo_fs::entry_exists(config_txt)) {
        const AudioResult<std::string> text = read_text_or_empty(config_txt);
        if (!text) return failure(text.error());
        const std::string filtered = filter_config_text(text.value());
        if (config_text_changed(text.value(), filtered))
            if (auto e = write_text_atomic_crlf(config_txt, filtered)) return failure(*e);
    }
    std::error_code ec;
    for (const char* name : {"qvaudio.txt", "qvaudio.txt.tmp", "config.txt.qva"}) {
        // Files only: a folder of that name is not the program's.
        if (!eqapo_fs::is_plain_directory(dir / name)) fs::remove(dir / name, ec);
    }
    eqapo_fs::remove_tree_no_follow(dir / std::string(kHrirFolder));
    const fs::path dsp = dir / std::string(kPluginFolder);
    bool scheduled = false;
    if (eqapo_fs::is_plain_directory(dsp)) {
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(dsp, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
        for (const fs::path& e : entries)
            if (!eqapo_fs::remove_tree_no_follow(e) && sys.delete_at_reboot(e)) scheduled = true;
    }
    if (scheduled) {
        sys.delete_at_reboot(dsp);
        results.emplace_back("Equalizer APO: se quit\xC3\xB3 la configuraci\xC3\xB3n de QV Audio. El motor de pasos "
                             "estaba en uso: se borra solo al reiniciar la PC.");
    } else {
        eqapo_fs::remove_tree_no_follow(dsp);
        results.emplace_back("Equalizer APO: se quit\xC3\xB3 la configuraci\xC3\xB3n de QV Audio (Equalizer APO se queda).");
    }
}

}  // namespace

void run_uninstaller_with(const std::string& given_root, const UninstallSystem& sys) {
    // Every step below works on the absolute folder: a relative root would
    // point the deletion at the command file's own working folder.
    std::string root = given_root;
    if (auto full = sys.full_path(utf8_path(given_root))) root = path_utf8(*full);
    const std::string bare = strip_trailing_backslashes(root);
    const fs::path root_path = utf8_path(root);

    // Only a folder that holds the program, and never one whose deletion
    // would take the user's or the system's folders with it.
    switch (check_uninstall_root(root, sys.is_regular_file(root_path / "qvaudio.exe"), sys.protected_folders())) {
    case RootVerdict::no_program:
        sys.info_box("No encontr\xC3\xA9 qvaudio.exe en esta carpeta. Abre el desinstalador desde la carpeta de QV Audio.",
                     kUninstallCaption);
        return;
    case RootVerdict::unsafe_folder:
        sys.info_box("QV Audio est\xC3\xA1 en " + bare + ", una carpeta que no se puede borrar entera (la ra\xC3\xADz de "
                     "un disco o una carpeta de Windows o de tus documentos). Mueve QV Audio a una carpeta propia y "
                     "desinst\xC3\xA1lalo desde all\xC3\xAD.",
                     kUninstallCaption);
        return;
    case RootVerdict::ok:
        break;
    }
    if (!sys.confirm(uninstall_confirm_text(root))) return;
    sys.log("Desinstalaci\xC3\xB3n de QV Audio: empieza.");

    // The running instance, then everything else started from the folder.
    if (auto inst = read_json_file(root_path / "data" / "instancia.json"); inst && inst->is_object()) {
        if (auto it = inst->find("pid"); it != inst->end() && it->is_number_integer() &&
                                          (it->is_number_unsigned() || it->get<std::int64_t>() >= 0)) {
            const auto pid = static_cast<std::uint32_t>(it->get<std::uint64_t>());
            if (pid != sys.own_pid()) sys.end_instance(pid, bare + "\\qvaudio.exe");
        }
    }
    sys.end_install_processes(bare);
    sys.sleep(std::chrono::milliseconds(1500));

    std::vector<std::string> results;
    remove_from_eqapo(sys, results);

    // A relative ProgramData would name a "QVAudio" in whatever folder is
    // current.
    if (auto program_data = sys.program_data ? sys.program_data() : std::nullopt;
        program_data && program_data->is_absolute())
        eqapo_fs::remove_tree_no_follow(*program_data / "QVAudio");

    const JsonValue off = sys.autostart_disable();
    if (!(off.is_object() && off.contains("ok") && off["ok"] == true)) {
        std::string msg;
        if (off.is_object())
            if (auto it = off.find("msg"); it != off.end() && it->is_string()) msg = it->get<std::string>();
        // The line is the only word the user gets of it: never without a reason.
        if (strip_white_space(msg).empty())
            msg = "No se pudo quitar el inicio con Windows: no se supo por qu\xC3\xA9.";
        results.push_back(msg);
    }

    (void)sys.powershell({"-NoProfile", "-Command", shortcut_removal_script(bare)});

    bool written = false;
    fs::path command_file;
    const std::optional<fs::path> tools = sys.system_folder();
    // Without the system folder the file could only name its tools by a
    // bare name: none is written.
    if (auto temp = sys.temp_folder(); temp && tools) {
        // The file cmd runs with administrator rights lies in a folder made
        // for it under a name nobody can guess, which only administrators
        // may write: a file or link planted under a known name in the
        // temporary folder is never written through or run, and no program
        // of the user rewrites the file while the final message waits or
        // while cmd reads it line by line.
        const MadeFolder own = make_private_folder(*temp, "qva_desinstalar_", FolderAccess::admin_write);
        command_file = own.path / std::string(kUninstallCommandFile);
        written = !own.error && !write_file_bytes(command_file, uninstall_command_file(bare, path_utf8(*tools)));
    }
    const std::string final_text = uninstall_final_text(results, written, bare);
    sys.log("Desinstalaci\xC3\xB3n de QV Audio terminada; se borra la carpeta de la app.");
    sys.info_box(final_text, kUninstallCaption);
    if (written) (void)sys.start_cmd(command_file, *tools);
}

void run_uninstaller(const std::string& root) { run_uninstaller_with(root, system_uninstall()); }

}  // namespace qva
