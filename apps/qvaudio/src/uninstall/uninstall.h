// The uninstaller (qvaudio --uninstall): ends the program's processes, takes
// its configuration out of Equalizer APO, removes its shared folder, its
// start-up task and its shortcuts, and leaves a command file that deletes
// the install folder once the program has ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_value.h"
#include "process_run.h"

namespace qva {

inline constexpr std::string_view kUninstallCaption = "Desinstalar QV Audio";
inline constexpr std::string_view kUninstallCommandFile = "qvaudio_desinstalar.cmd";

// ---- Texts and decisions (portable)

// The root without its trailing backslashes.
std::string strip_trailing_backslashes(std::string_view root);

// The five paragraphs of the confirmation.
std::string uninstall_confirm_text(std::string_view root);

// The command file that deletes the install folder: UTF-8, CR LF after every
// line. cmd reads a batch file in the console's code page, so the file first
// switches it to UTF-8; "%" in a path is written "%%" so that no variable is
// expanded inside it. cmd runs it with administrator rights and looks for a
// bare program name in its current folder first: chcp and ping are named by
// their full path in `system_folder`. At its end it deletes itself and the
// folder made for it.
std::string uninstall_command_file(std::string_view root, std::string_view system_folder);

// The command line that runs the command file: cmd (by its full path) with
// "/d", which skips the AutoRun command of the user's registry, and "/v:off",
// which keeps off the delayed expansion that registry can switch on for every
// cmd: with it a "!" of the install path would vanish, so that rmdir names
// another folder, and "!NAME!" would expand from the environment. The
// doubled quotes survive cmd's own quote removal whatever the path holds.
std::string uninstall_cmd_line(std::string_view cmd, std::string_view command_file);

// Where the command file's folder is made. The user may rename or delete
// any entry of the user's temporary folder, however the entry's own list
// reads, and so swap the folder for one holding another file between its
// writing and cmd's last line; in the Windows folder's Temp users may add
// entries but neither rename nor delete those of others. With administrator
// rights that folder or none (no command file then: the user deletes the
// install folder by hand); without them the program has no more rights than
// the user's other programs, and the user's temporary folder serves.
std::optional<std::filesystem::path> command_file_folder(bool administrator,
                                                         const std::optional<std::filesystem::path>& windows_temp,
                                                         const std::optional<std::filesystem::path>& user_temp);

// The PowerShell script that removes the program's shortcuts pointing into
// the install folder.
std::string shortcut_removal_script(std::string_view root);

// config.txt without the program's include and marker lines, with the lines
// the program switched off switched on again.
std::string filter_config_text(std::string_view text);
// Whether the filtered text differs from the text read (line ends and
// leading byte-order marks of the read text not counted).
bool config_text_changed(std::string_view read_text, std::string_view filtered);

// The final message.
std::string uninstall_final_text(const std::vector<std::string>& results, bool command_file_written,
                                 std::string_view root);

// Why a folder must not be uninstalled from.
enum class RootVerdict { ok, no_program, unsafe_folder };
// `root` (absolute) holds qvaudio.exe as a file of its own (`program_file`);
// it is unsafe when it is a drive or share root, or one of the `protected`
// folders (the user's and the system's shell folders) or a folder above one.
RootVerdict check_uninstall_root(std::string_view root, bool program_file, const std::vector<std::string>& protected_folders);

// Whether a process image lies inside the install folder, and whether a
// python process runs the former version's script from it.
bool image_in_install_folder(std::string_view image_path, std::string_view root);
// Whether a process image is the program file `program` (the same path up to
// "/" for "\" and the case of ASCII letters).
bool image_is_program(std::string_view image_path, std::string_view program);
bool runs_former_script(std::string_view process_name, std::string_view command_line, std::string_view root);

// ---- The sequence over its surroundings

struct UninstallSystem {
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> full_path;
    std::function<bool(const std::filesystem::path&)> is_regular_file;
    std::function<std::vector<std::string>()> protected_folders;
    // The yes/no question; true only for Yes.
    std::function<bool(std::string_view text)> confirm;
    std::function<void(std::string_view text, std::string_view caption)> info_box;
    std::function<void(std::string_view text)> log;
    std::function<std::uint32_t()> own_pid;
    // Ends the process `pid` only when its image is `program`. The pid comes
    // from an instance file that may be stale, and a pid is reused: the
    // check and the end go through one handle of the process.
    std::function<void(std::uint32_t pid, const std::string& program)> end_instance;
    // The UI window's browsers and every other process run from the install
    // folder (never this one).
    std::function<void(const std::string& root)> end_install_processes;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::optional<JsonValue>()> eqapo_paths;
    std::function<bool(const std::filesystem::path&)> delete_at_reboot;
    // The system's ProgramData folder (none when unknown).
    std::function<std::optional<std::filesystem::path>()> program_data;
    std::function<JsonValue()> autostart_disable;
    std::function<RunResult(const std::vector<std::string>&)> powershell;
    // Where the command file's folder is made: with administrator rights the
    // Windows folder's Temp, whose entries users cannot rename or delete (none
    // when it cannot be used), else the user's temporary folder.
    std::function<std::optional<std::filesystem::path>()> temp_folder;
    // The system folder (GetSystemDirectoryW): the command file's tools lie
    // there, and cmd runs there rather than in a folder the user can write.
    std::function<std::optional<std::filesystem::path>()> system_folder;
    // Starts cmd.exe on the command file in `folder` (no window, no wait);
    // false when it could not start.
    std::function<bool(const std::filesystem::path& command_file, const std::filesystem::path& folder)> start_cmd;
};

// The running system's surroundings.
UninstallSystem system_uninstall();

void run_uninstaller(const std::string& root);
void run_uninstaller_with(const std::string& root, const UninstallSystem& sys);

// MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT; true when it was accepted.
bool delete_at_reboot(const std::filesystem::path& path);

}  // namespace qva
