// The uninstaller's texts and decisions, and its whole sequence over fake
// surroundings on a temporary install folder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <tuple>

#include "uninstall.h"
#include "value_test_util.h"

namespace qva {
namespace {

namespace fs = std::filesystem;
using value_test::read_all;
using value_test::TempDir;
using value_test::write_all;

std::string fixture(const char* name) { return read_all(qvtest::host_path(QV_TEST_DATA_DIR) / "uninstall" / name); }

TEST(UninstallCommandFile, GoldenTextsForPlainQuotedPercentAndNonAsciiRoots) {
    const std::pair<const char*, std::string> cases[] = {
        {"cmd_plain.cmd", "C:\\QVAudio"},
        {"cmd_blanks_quotes.cmd", "C:\\Program Files\\QV Audio (O'Brien) & \xE2\x80\x98" "beta\xE2\x80\x99"},
        {"cmd_percent.cmd", "C:\\Juegos\\100%PATH% QV"},
        {"cmd_nonascii.cmd", "C:\\Users\\Jos\xC3\xA9\\M\xC3\xBAsica \xE9\x9F\xB3\xE5\xA3\xB0"},
    };
    for (const auto& [file, root] : cases) {
        const std::string want = fixture(file);
        ASSERT_FALSE(want.empty()) << file;
        EXPECT_EQ(uninstall_command_file(root, "C:\\WINDOWS\\system32"), want) << file;
        // A root with trailing backslashes gives the same file.
        EXPECT_EQ(uninstall_command_file(root + "\\\\", "C:\\WINDOWS\\system32"), want) << file;
    }
}

// cmd runs the file with administrator rights and looks for a bare program
// name in its current folder first: chcp and ping appear only by their full
// path in the system folder given, quoted for cmd like the root.
TEST(UninstallCommandFile, OutsideProgramsOnlyByTheirFullPathInTheSystemFolder) {
    struct Case {
        std::string system_folder, quoted;
    };
    const Case cases[] = {
        {"C:\\Windows\\System32", "\"C:\\Windows\\System32\\"},
        {"C:\\Windows\\System32\\", "\"C:\\Windows\\System32\\"},
        {"D:\\Win 100%PATH% (x86) & co\\System32", "\"D:\\Win 100%%PATH%% (x86) & co\\System32\\"},
    };
    for (const auto& c : cases) {
        const std::string text = uninstall_command_file("C:\\QV Audio", c.system_folder);
        std::string lower = text;
        for (char& ch : lower)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        for (const auto& [tool, file, count] : {std::tuple{"chcp", "chcp.com\" ", 1}, std::tuple{"ping", "ping.exe\" ", 2}}) {
            int seen = 0;
            for (std::size_t at = lower.find(tool); at != std::string::npos; at = lower.find(tool, at + 1), ++seen) {
                ASSERT_GE(at, c.quoted.size()) << tool << " bare in:\n" << text;
                EXPECT_EQ(text.substr(at - c.quoted.size(), c.quoted.size() + std::string(file).size()), c.quoted + file)
                    << tool << " not by its full path in:\n" << text;
            }
            EXPECT_EQ(seen, count) << tool << " in:\n" << text;
        }
    }
}

// cmd runs the file with administrator rights: the user's registry may set
// an AutoRun command and switch delayed expansion on for every cmd. With it a
// "!" of the install path vanishes and rmdir names another folder, so both
// are switched off on the command line itself, before the file is read.
TEST(UninstallCommandFile, CmdStartsWithoutAutoRunAndDelayedExpansion) {
    EXPECT_EQ(uninstall_cmd_line("C:\\Windows\\System32\\cmd.exe",
                                 "C:\\Windows\\Temp\\qva_desinstalar_x!y\\qvaudio_desinstalar.cmd"),
              "\"C:\\Windows\\System32\\cmd.exe\" /d /v:off /c "
              "\"\"C:\\Windows\\Temp\\qva_desinstalar_x!y\\qvaudio_desinstalar.cmd\"\"");
}

// With administrator rights the command file's folder lies in the Windows
// folder's Temp or nowhere: the user's temporary folder, whose entries the
// user may rename and replace, never serves as a fallback.
TEST(UninstallCommandFile, AnAdministratorsCommandFileNeverFallsBackToTheUsersTemp) {
    const fs::path windows_temp = "C:\\Windows\\Temp", user_temp = "C:\\Users\\u\\AppData\\Local\\Temp";
    struct Case {
        bool admin;
        std::optional<fs::path> windows, user, want;
    };
    const Case cases[] = {
        {true, windows_temp, user_temp, windows_temp},
        {true, std::nullopt, user_temp, std::nullopt},
        {false, windows_temp, user_temp, user_temp},
        {false, windows_temp, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(command_file_folder(c.admin, c.windows, c.user), c.want)
            << "admin " << c.admin << " windows " << c.windows.has_value() << " user " << c.user.has_value();
}

TEST(UninstallShortcuts, RootIsQuotedForPowerShell) {
    const std::string s = shortcut_removal_script("C:\\x';Remove-Item C:\\ -Recurse;'\\");
    EXPECT_NE(s.find("$r = 'C:\\x'';Remove-Item C:\\ -Recurse;'''.ToLower();"), std::string::npos) << s;
    EXPECT_EQ(s.rfind("$w = New-Object -ComObject WScript.Shell; $r = '", 0), 0u);
}

TEST(UninstallConfig, ProgramLinesGoAndSwitchedOffLinesComeBack) {
    const std::string marker = "# --- QV Audio (no borres esta l\xC3\xADnea si quieres que QV Audio funcione) ---";
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        // Only the program's lines: nothing stays.
        {"\n" + marker + "\nInclude: qvaudio.txt\n", ""},
        // Factory lines switched off by the program come back.
        {"# (desactivado por QV Audio) Preamp: -6 dB\n  # (desactivado por QV Audio) Include: example.txt  \n\n" +
             marker + "\nInclude: qvaudio.txt\n",
         "Preamp: -6 dB\nInclude: example.txt\n"},
        // The include line in any case and blanks, the marker anywhere in a
        // line; other lines untouched (blanks kept), trailing blank lines cut.
        {"Device: x\n  INCLUDE: QVAUDIO.TXT \n  Preamp: 1 dB \n\nfoo " + marker + "\n\n\n", "Device: x\n  Preamp: 1 dB \n"},
        // Only the one empty line before the marker goes.
        {"A\n\n\n" + marker + "\nB\n", "A\n\nB\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(filter_config_text(c.in), c.out) << c.in;
    // A file without the program's lines is left as it is: CR LF and a
    // byte-order mark do not count as changes.
    const std::string mine = "\xEF\xBB\xBFPreamp: -6 dB\r\nInclude: example.txt\r\n";
    EXPECT_FALSE(config_text_changed(mine, filter_config_text("Preamp: -6 dB\nInclude: example.txt\n")));
    EXPECT_TRUE(config_text_changed("A\n" + marker + "\n", filter_config_text("A\n" + marker + "\n")));
}

TEST(UninstallRoot, RefusesRootsWhoseDeletionTakesMoreThanTheProgram) {
    const std::vector<std::string> protected_folders = {"C:\\Users\\ana", "C:\\Users\\ana\\Desktop",
                                                        "C:\\Users\\ana\\Downloads", "C:\\Program Files", "C:\\Windows"};
    struct Case {
        std::string root;
        bool program;
        RootVerdict want;
    };
    const Case cases[] = {
        {"C:\\Program Files\\QV Audio", true, RootVerdict::ok},
        {"C:\\Users\\ana\\Downloads\\QV Audio\\", true, RootVerdict::ok},
        {"C:\\Program Files\\QV Audio", false, RootVerdict::no_program},
        {"C:\\", true, RootVerdict::unsafe_folder},
        {"d:", true, RootVerdict::unsafe_folder},
        {"\\\\server\\share\\", true, RootVerdict::unsafe_folder},
        {"\\\\?\\C:\\", true, RootVerdict::unsafe_folder},
        {"c:\\users\\ana\\desktop\\", true, RootVerdict::unsafe_folder},
        {"C:/Users/ana/Downloads", true, RootVerdict::unsafe_folder},
        {"C:\\Users", true, RootVerdict::unsafe_folder},  // above a protected folder
        {"C:\\Program Files", true, RootVerdict::unsafe_folder},
        {"C:\\Users\\anabel", true, RootVerdict::ok},  // a neighbour's name, not a parent
    };
    for (const auto& c : cases) EXPECT_EQ(check_uninstall_root(c.root, c.program, protected_folders), c.want) << c.root;
}

TEST(UninstallProcesses, InstallFolderAndFormerScriptMatches) {
    EXPECT_TRUE(image_in_install_folder("C:\\QV Audio\\dsp\\helper.exe", "c:\\qv audio\\"));
    EXPECT_FALSE(image_in_install_folder("C:\\QV Audio 2\\qvaudio.exe", "C:\\QV Audio"));
    EXPECT_TRUE(runs_former_script("Python.exe", "python \"C:\\QV Audio\\APP.PY\"", "C:\\QV Audio"));
    EXPECT_FALSE(runs_former_script("pythonw.exe", "pythonw C:\\Other\\app.py", "C:\\QV Audio"));
    EXPECT_FALSE(runs_former_script("node.exe", "node C:\\QV Audio\\app.py", "C:\\QV Audio"));
    // The instance file's pid is ended only when it runs the installed program.
    EXPECT_TRUE(image_is_program("c:\\qv audio\\QVAUDIO.EXE", "C:\\QV Audio\\qvaudio.exe"));
    EXPECT_TRUE(image_is_program("C:/QV Audio/qvaudio.exe", "C:\\QV Audio\\qvaudio.exe"));
    EXPECT_FALSE(image_is_program("C:\\QV Audio\\dsp\\helper.exe", "C:\\QV Audio\\qvaudio.exe"));
    EXPECT_FALSE(image_is_program("C:\\Games\\game.exe", "C:\\QV Audio\\qvaudio.exe"));
    EXPECT_FALSE(image_is_program("C:\\QV Audio\\qvaudio.exe.bak", "C:\\QV Audio\\qvaudio.exe"));
}

// The whole run over fakes: an install folder, an Equalizer APO folder and
// a temporary folder inside one test folder.
struct Rig {
    TempDir dir;
    fs::path root = dir.path() / "QV Audio";
    fs::path config = dir.path() / "EqualizerAPO" / "config";
    fs::path temp = dir.path() / "tmp";
    fs::path program_data = dir.path() / "ProgramData";
    fs::path system = dir.path() / "Windows" / "System32";
    std::vector<std::string> boxes, logs, ended, ps_args;
    std::vector<std::pair<std::uint32_t, std::string>> killed;
    std::vector<fs::path> at_reboot;
    std::optional<fs::path> started, started_in;
    bool answer_yes = true;
    bool eqapo = true;
    JsonValue off = JsonValue({{"ok", true}, {"msg", "x"}});
    std::function<bool(const fs::path&)> reboot = [](const fs::path&) { return true; };

    Rig() {
        fs::create_directories(root / "data");
        fs::create_directories(config);
        fs::create_directories(temp);
        write_all(root / "qvaudio.exe", "MZ");
    }
    UninstallSystem sys() {
        UninstallSystem s;
        s.full_path = [](const fs::path& p) { return std::optional<fs::path>(p); };
        s.is_regular_file = [](const fs::path& p) { return fs::is_regular_file(p); };
        s.protected_folders = [this] { return std::vector<std::string>{path_utf8(dir.path())}; };
        s.confirm = [this](std::string_view t) {
            boxes.emplace_back(t);
            return answer_yes;
        };
        s.info_box = [this](std::string_view t, std::string_view c) { boxes.push_back(std::string(c) + "|" + std::string(t)); };
        s.log = [this](std::string_view t) { logs.emplace_back(t); };
        s.own_pid = [] { return 77u; };
        s.end_instance = [this](std::uint32_t pid, const std::string& program) { killed.emplace_back(pid, program); };
        s.end_install_processes = [this](const std::string& r) { ended.push_back(r); };
        s.sleep = [](std::chrono::milliseconds) {};
        s.eqapo_paths = [this]() -> std::optional<JsonValue> {
            if (!eqapo) return std::nullopt;
            return JsonValue({{"install", "x"}, {"config", path_utf8(config)}});
        };
        s.delete_at_reboot = [this](const fs::path& p) {
            at_reboot.push_back(p);
            return reboot(p);
        };
        s.program_data = [this] { return std::optional<fs::path>(program_data); };
        s.autostart_disable = [this] { return off; };
        s.powershell = [this](const std::vector<std::string>& a) {
            ps_args = a;
            return RunResult{0, ""};
        };
        s.temp_folder = [this] { return std::optional<fs::path>(temp); };
        s.system_folder = [this] { return std::optional<fs::path>(system); };
        s.start_cmd = [this](const fs::path& f, const fs::path& folder) {
            started = f;
            started_in = folder;
            return true;
        };
        return s;
    }
};

const std::string kMarker = "# --- QV Audio (no borres esta l\xC3\xADnea si quieres que QV Audio funcione) ---";

TEST(UninstallRun, RemovesTheProgramFromEqualizerApoAndLeavesTheCommandFile) {
    Rig rig;
    const std::string root = path_utf8(rig.root);
    write_all(rig.root / "data" / "instancia.json", R"({"port": 8775, "pid": 4242, "version": "2.0.83"})");
    // The backup holds config.txt as it was before the program; the apply
    // switched a factory line off and appended its own lines.
    fs::create_directories(rig.root / "data" / "respaldo_equalizerapo");
    write_all(rig.root / "data" / "respaldo_equalizerapo" / "config_original.txt", "Preamp: -6 dB\r\nInclude: example.txt\r\n");
    write_all(rig.config / "config.txt", "Preamp: -6 dB\r\n# (desactivado por QV Audio) Include: example.txt\r\n\r\n" +
                                             kMarker + "\r\nInclude: qvaudio.txt\r\n");
    write_all(rig.config / "qvaudio.txt", "x");
    write_all(rig.config / "qvaudio.txt.tmp", "x");
    write_all(rig.config / "config.txt.qva", "x");
    write_all(rig.config / "example.txt", "keep");
    fs::create_directories(rig.config / "qvaudio_hrir" / "set");
    write_all(rig.config / "qvaudio_hrir" / "set" / "a.wav", "x");
    fs::create_directories(rig.config / "qvaudio_dsp");
    write_all(rig.config / "qvaudio_dsp" / "qvdyn_0123abcd.dll", "x");
    fs::create_directories(rig.program_data / "QVAudio");
    write_all(rig.program_data / "QVAudio" / "rec.wav", "x");
    // A link inside the head-response folder leads outside: never entered.
    fs::create_directories(rig.dir.path() / "outside");
    write_all(rig.dir.path() / "outside" / "precious.txt", "keep");
    std::error_code link_error;  // systems without directory links skip this part
    fs::create_directory_symlink(rig.dir.path() / "outside", rig.config / "qvaudio_hrir" / "link", link_error);

    write_all(rig.temp / "qvaudio_desinstalar.cmd", "planted");

    run_uninstaller_with(root, rig.sys());

    ASSERT_EQ(rig.killed.size(), 1u);
    EXPECT_EQ(rig.killed[0].first, 4242u);
    EXPECT_EQ(rig.killed[0].second, root + "\\qvaudio.exe");
    EXPECT_EQ(rig.ended, std::vector<std::string>{root});
    EXPECT_EQ(read_all(rig.config / "config.txt"), "Preamp: -6 dB\r\nInclude: example.txt\r\n");
    EXPECT_EQ(read_all(rig.config / "config.txt"),
              read_all(rig.root / "data" / "respaldo_equalizerapo" / "config_original.txt"));
    for (const char* gone : {"qvaudio.txt", "qvaudio.txt.tmp", "config.txt.qva", "qvaudio_hrir", "qvaudio_dsp"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(rig.config / gone))) << gone;
    EXPECT_EQ(read_all(rig.config / "example.txt"), "keep");
    EXPECT_EQ(read_all(rig.dir.path() / "outside" / "precious.txt"), "keep");
    EXPECT_FALSE(fs::exists(rig.program_data / "QVAudio"));
    EXPECT_TRUE(fs::exists(rig.program_data));
    ASSERT_EQ(rig.ps_args.size(), 3u);
    EXPECT_EQ(rig.ps_args[2], shortcut_removal_script(root));
    // The command file, in a folder made for it in the temporary folder; the
    // install folder is left to it. What someone put under the file's name
    // in the temporary folder is neither written through nor run. cmd runs
    // in the system folder, where the user can plant no program for it to
    // find before the system's own.
    ASSERT_TRUE(rig.started);
    const fs::path cmd = *rig.started;
    EXPECT_EQ(cmd.filename(), "qvaudio_desinstalar.cmd");
    EXPECT_EQ(cmd.parent_path().parent_path(), rig.temp);
    EXPECT_EQ(path_utf8(cmd.parent_path().filename()).rfind("qva_desinstalar_", 0), 0u) << cmd;
    EXPECT_EQ(read_all(cmd), uninstall_command_file(root, path_utf8(rig.system)));
    EXPECT_EQ(rig.started_in, rig.system);
    EXPECT_EQ(read_all(rig.temp / "qvaudio_desinstalar.cmd"), "planted");

    EXPECT_TRUE(fs::exists(rig.root / "qvaudio.exe"));
    EXPECT_EQ(rig.logs, (std::vector<std::string>{"Desinstalaci\xC3\xB3n de QV Audio: empieza.",
                                                  "Desinstalaci\xC3\xB3n de QV Audio terminada; se borra la carpeta de la app."}));
    ASSERT_EQ(rig.boxes.size(), 2u);
    EXPECT_EQ(rig.boxes[0], uninstall_confirm_text(root));
    EXPECT_EQ(rig.boxes[1],
              "Desinstalar QV Audio|" +
                  uninstall_final_text({"Equalizer APO: se quit\xC3\xB3 la configuraci\xC3\xB3n de QV Audio (Equalizer APO se queda)."},
                                       true, root));
}

TEST(UninstallRun, StopsBeforeAnyChangeWithoutProgramOrConfirmation) {
    {
        Rig rig;
        fs::remove(rig.root / "qvaudio.exe");
        fs::create_directory(rig.root / "qvaudio.exe");  // a folder of that name is not the program
        run_uninstaller_with(path_utf8(rig.root), rig.sys());
        EXPECT_EQ(rig.boxes, (std::vector<std::string>{"Desinstalar QV Audio|No encontr\xC3\xA9 qvaudio.exe en esta carpeta. "
                                                       "Abre el desinstalador desde la carpeta de QV Audio."}));
        EXPECT_TRUE(rig.logs.empty());
    }
    {
        Rig rig;
        rig.answer_yes = false;
        write_all(rig.config / "config.txt", kMarker + "\nInclude: qvaudio.txt\n");
        run_uninstaller_with(path_utf8(rig.root), rig.sys());
        EXPECT_EQ(rig.boxes.size(), 1u);
        EXPECT_TRUE(rig.logs.empty());
        EXPECT_TRUE(rig.ended.empty());
        EXPECT_EQ(read_all(rig.config / "config.txt"), kMarker + "\nInclude: qvaudio.txt\n");
    }
    {
        // The program placed straight into a protected folder: refused.
        Rig rig;
        write_all(rig.dir.path() / "qvaudio.exe", "MZ");
        run_uninstaller_with(path_utf8(rig.dir.path()), rig.sys());
        ASSERT_EQ(rig.boxes.size(), 1u);
        EXPECT_NE(rig.boxes[0].find("no se puede borrar entera"), std::string::npos) << rig.boxes[0];
        EXPECT_TRUE(rig.logs.empty());
        EXPECT_TRUE(rig.ended.empty());
    }
}

TEST(UninstallRun, FailuresBecomeLinesOfTheFinalMessage) {
    Rig rig;
    const std::string root = path_utf8(rig.root);
    // Our own pid in the instance file is not ended.
    write_all(rig.root / "data" / "instancia.json", R"({"pid": 77})");
    // config.txt cannot be read (a folder of that name): the failure line,
    // and nothing else in the configuration folder is touched.
    fs::create_directory(rig.config / "config.txt");
    write_all(rig.config / "qvaudio.txt", "x");
    rig.off = JsonValue({{"ok", false}, {"msg", "No se pudo quitar el inicio con Windows: denegado"}});
    UninstallSystem s = rig.sys();
    s.temp_folder = [] { return std::optional<fs::path>(); };
    run_uninstaller_with(root, s);
    EXPECT_TRUE(rig.killed.empty());
    EXPECT_TRUE(fs::exists(rig.config / "qvaudio.txt"));
    ASSERT_EQ(rig.boxes.size(), 2u);
    const std::string& fin = rig.boxes[1];
    EXPECT_NE(fin.find("Equalizer APO: no se pudo quitar la configuraci\xC3\xB3n de QV Audio ("), std::string::npos) << fin;
    EXPECT_NE(fin.find("). Abre " + path_utf8(rig.config) + "\\config.txt y borra la l\xC3\xADnea \xC2\xABInclude: qvaudio.txt\xC2\xBB."),
              std::string::npos) << fin;
    EXPECT_NE(fin.find("\nNo se pudo quitar el inicio con Windows: denegado\n"), std::string::npos) << fin;
    EXPECT_TRUE(fin.ends_with("\n\nBorra a mano la carpeta " + root + ".")) << fin;
    EXPECT_FALSE(rig.started);
}

// Without the system folder the command file could name its tools only by
// a bare name: none is written, and the user deletes the folder by hand.
TEST(UninstallRun, WithoutTheSystemFolderNoCommandFileIsWritten) {
    Rig rig;
    const std::string root = path_utf8(rig.root);
    UninstallSystem s = rig.sys();
    s.system_folder = [] { return std::optional<fs::path>(); };
    run_uninstaller_with(root, s);
    EXPECT_FALSE(rig.started);
    EXPECT_TRUE(fs::is_empty(rig.temp));
    ASSERT_EQ(rig.boxes.size(), 2u);
    EXPECT_TRUE(rig.boxes[1].ends_with("\n\nBorra a mano la carpeta " + root + ".")) << rig.boxes[1];
}

// A ProgramData the system does not give, or not as an absolute path,
// names no folder: nothing relative to the current folder is deleted. A
// start-up task that could not be removed is reported with a reason even
// when none came with the failure.
TEST(UninstallRun, UnknownProgramDataIsSkippedAndTheTaskFailureHasAReason) {
    for (const std::optional<fs::path>& program_data : {std::optional<fs::path>(), std::optional<fs::path>(fs::path()),
                                                        std::optional<fs::path>(fs::path("."))}) {
        Rig rig;
        const fs::path cwd = rig.dir.path() / "cwd";
        fs::create_directories(cwd / "QVAudio");
        write_all(cwd / "QVAudio" / "precious.txt", "keep");
        rig.off = JsonValue({{"ok", false}, {"msg", ""}});
        UninstallSystem s = rig.sys();
        s.program_data = [program_data] { return program_data; };
        const fs::path before = fs::current_path();
        fs::current_path(cwd);
        run_uninstaller_with(path_utf8(rig.root), s);
        fs::current_path(before);
        const std::string shown = program_data ? "'" + path_utf8(*program_data) + "'" : "none";
        EXPECT_EQ(read_all(cwd / "QVAudio" / "precious.txt"), "keep") << shown;
        ASSERT_EQ(rig.boxes.size(), 2u);
        const std::string prefix = "\nNo se pudo quitar el inicio con Windows: ";
        const std::size_t at = rig.boxes[1].find(prefix);
        ASSERT_NE(at, std::string::npos) << rig.boxes[1];
        EXPECT_NE(rig.boxes[1].substr(at + prefix.size(), 1), "\n") << rig.boxes[1];
    }
}

TEST(UninstallRun, WithoutEqualizerApoThereIsNothingToRemoveThere) {
    Rig rig;
    rig.eqapo = false;
    run_uninstaller_with(path_utf8(rig.root), rig.sys());
    EXPECT_NE(rig.boxes[1].find("\n\nEqualizer APO no est\xC3\xA1 instalado: nada que quitar ah\xC3\xAD.\n\n"), std::string::npos);
}

}  // namespace
}  // namespace qva
