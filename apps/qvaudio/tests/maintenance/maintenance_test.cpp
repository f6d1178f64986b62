// The start-up maintenance pass over a temporary install folder with fake
// tools: the shortcut marker, the task re-pointing and the former version's
// leftovers.
#include <gtest/gtest.h>

#include "startup_maintenance.h"
#include "value_test_util.h"

namespace qva {
namespace {

namespace fs = std::filesystem;
using value_test::read_all;
using value_test::TempDir;
using value_test::write_all;

struct Rig {
    TempDir dir;
    fs::path root = dir.path() / "QV Audio";
    std::vector<std::vector<std::string>> ps_calls, st_calls;
    RunResult ps_answer{0, ""}, st_answer{1, "ERROR: no task"};
    JsonValue enable_answer = JsonValue({{"ok", true}, {"msg", "QV Audio se abrir\xC3\xA1 en la bandeja."}});
    int enabled = 0;
    std::vector<std::string> logs;

    Rig() { fs::create_directories(root / "data"); }
    MaintenanceEnv env() {
        MaintenanceEnv e;
        e.root = root;
        e.powershell = [this](const std::vector<std::string>& a) {
            ps_calls.push_back(a);
            return ps_answer;
        };
        e.schtasks = [this](const std::vector<std::string>& a) {
            st_calls.push_back(a);
            return st_answer;
        };
        e.autostart_enable = [this] {
            ++enabled;
            return enable_answer;
        };
        e.autostart_exe_path = [this] { return path_utf8(root / "qvaudio.exe"); };
        e.log = [this](std::string_view t) { logs.emplace_back(t); };
        return e;
    }
    void file(const fs::path& rel, std::string_view text = "x") {
        fs::create_directories((root / rel).parent_path());
        write_all(root / rel, text);
    }
    bool has(const fs::path& rel) const { return fs::exists(fs::symlink_status(root / rel)); }
};

TEST(MaintenanceShortcuts, ScriptRunsUntilItSucceedsOnce) {
    Rig rig;
    // No script: nothing runs, nothing is logged.
    run_startup_maintenance(rig.env());
    EXPECT_TRUE(rig.ps_calls.empty());
    EXPECT_TRUE(rig.logs.empty());

    rig.file("scripts/accesos.ps1");
    rig.ps_answer = {1, "  " + std::string(300, 'e') + "\n"};
    run_startup_maintenance(rig.env());
    ASSERT_EQ(rig.ps_calls.size(), 1u);
    EXPECT_EQ(rig.ps_calls[0], (std::vector<std::string>{"-File", path_utf8(rig.root / "scripts" / "accesos.ps1"),
                                                         "-SoloExistentes"}));
    EXPECT_EQ(rig.logs, std::vector<std::string>{"Accesos directos: no se pudieron actualizar (" + std::string(200, 'e') + ")"});
    EXPECT_FALSE(rig.has("data/accesos_icono.txt"));

    rig.ps_answer = {0, ""};
    run_startup_maintenance(rig.env());
    EXPECT_EQ(read_all(rig.root / "data" / "accesos_icono.txt"), "qvaudio_rojo.ico|exe");
    // Done: a marker with a line break still counts; other text does not.
    rig.file("data/accesos_icono.txt", "qvaudio_rojo.ico|exe\r\n");
    run_startup_maintenance(rig.env());
    EXPECT_EQ(rig.ps_calls.size(), 2u);
    rig.file("data/accesos_icono.txt", "qvaudio.ico|exe");
    run_startup_maintenance(rig.env());
    EXPECT_EQ(rig.ps_calls.size(), 3u);
}

TEST(MaintenanceTask, OnlyThisFoldersStaleTaskIsRepointed) {
    const std::string root = "C:\\Program Files\\QV Audio & Co";
    const std::string exe = root + "\\qvaudio.exe";
    struct Case {
        std::string xml;
        bool repoint;
    };
    // schtasks writes UTF-16: every other byte of an ASCII text is NUL.
    auto utf16ish = [](std::string_view s) {
        std::string out;
        for (char c : s) out += std::string(1, c) + '\0';
        return out;
    };
    const Case cases[] = {
        {"<Command>C:\\Program Files\\QV Audio &amp; Co\\qvaudio.exe</Command>", false},
        {"<Command>wscript.exe</Command><Arguments>\"c:\\program files\\qv audio &amp; co\\QV Audio.vbs\"</Arguments>", true},
        {"<Command>pythonw.exe</Command><WorkingDirectory>C:\\Program Files\\QV Audio &amp; Co</WorkingDirectory>", true},
        {utf16ish("<WorkingDirectory>C:\\Program Files\\QV Audio &amp; Co</WorkingDirectory>"), true},
        {"<Command>D:\\Otro\\qvaudio.exe</Command><WorkingDirectory>D:\\Otro</WorkingDirectory>", false},
        {"<WorkingDirectory>C:\\Program Files\\QV Audio &amp; Co 2</WorkingDirectory>", false},
    };
    for (const auto& c : cases) EXPECT_EQ(task_needs_repointing(c.xml, root + "\\", exe), c.repoint) << c.xml;

    Rig rig;
    rig.st_answer = {0, "<Exec><Command>wscript.exe</Command><WorkingDirectory>" + path_utf8(rig.root) +
                            "</WorkingDirectory></Exec>"};
    run_startup_maintenance(rig.env());
    EXPECT_EQ(rig.st_calls.at(0), (std::vector<std::string>{"/Query", "/TN", "QV Audio", "/XML"}));
    EXPECT_EQ(rig.enabled, 1);
    EXPECT_EQ(rig.logs, std::vector<std::string>{
                            "Inicio con Windows: la tarea se apunt\xC3\xB3 a qvaudio.exe (QV Audio se abrir\xC3\xA1 en la bandeja.)"});
}

TEST(MaintenanceLegacy, FormerVersionFilesGoAndWhatStillServesStays) {
    Rig rig;
    for (const char* f : {"app.py", "QV Audio.vbs", "Iniciar con consola (diagnostico).bat", "__pycache__/a.pyc",
                          "qa/PARTY_URL.TXT", "qa/clave_actualizaciones.pub", "qa/prueba.py", "qa/sub/x",
                          "data/__pycache__/b.pyc", "data/actualizacion/paquete.ZIP", "data/actualizacion/updater.py",
                          "data/actualizacion/__pycache__/c.pyc", "data/actualizacion/estado.json",
                          "data/actualizacion/actualizacion.log", "data/actualizacion/resultado.json",
                          "data/demo/actualizacion/old.zip"})
        rig.file(f);
    // Without qvaudio.exe (a development layout) nothing is removed.
    run_startup_maintenance(rig.env());
    EXPECT_TRUE(rig.has("app.py"));
    EXPECT_TRUE(rig.logs.empty());

    rig.file("qvaudio.exe", "MZ");
    // The task could not be re-pointed and the shortcuts were not updated
    // (no script): app.py and the launcher stay.
    rig.st_answer = {0, "<WorkingDirectory>" + path_utf8(rig.root) + "</WorkingDirectory>"};
    rig.enable_answer = JsonValue({{"ok", false}, {"msg", "No se pudo"}});
    run_startup_maintenance(rig.env());
    EXPECT_TRUE(rig.has("app.py"));
    EXPECT_TRUE(rig.has("QV Audio.vbs"));
    for (const char* gone : {"Iniciar con consola (diagnostico).bat", "__pycache__", "qa/prueba.py", "qa/sub",
                             "data/__pycache__", "data/actualizacion/paquete.ZIP", "data/actualizacion/updater.py",
                             "data/actualizacion/__pycache__", "data/demo/actualizacion/old.zip"})
        EXPECT_FALSE(rig.has(gone)) << gone;
    for (const char* kept : {"qa/PARTY_URL.TXT", "qa/clave_actualizaciones.pub", "data/actualizacion/estado.json",
                             "data/actualizacion/actualizacion.log", "data/actualizacion/resultado.json"})
        EXPECT_TRUE(rig.has(kept)) << kept;
    EXPECT_NE(std::find(rig.logs.begin(), rig.logs.end(),
                        "Limpieza de la versi\xC3\xB3n en Python: se quit\xC3\xB3 " + path_utf8(rig.root / "qa" / "prueba.py")),
              rig.logs.end());

    // Both mended: the rest goes; qa stays while it holds kept files.
    rig.st_answer = {1, ""};
    rig.file("scripts/accesos.ps1");
    run_startup_maintenance(rig.env());
    EXPECT_FALSE(rig.has("app.py"));
    EXPECT_FALSE(rig.has("QV Audio.vbs"));
    EXPECT_TRUE(rig.has("qa"));
    fs::remove(rig.root / "qa" / "PARTY_URL.TXT");
    fs::remove(rig.root / "qa" / "clave_actualizaciones.pub");
    run_startup_maintenance(rig.env());
    EXPECT_FALSE(rig.has("qa"));
}

// A task query that did not start or hung says nothing of the task, which
// may still start the former version's script: app.py stays (and nothing is
// re-pointed) until a start whose query answers. "No such task" is an answer.
TEST(MaintenanceLegacy, AnUnansweredTaskQueryKeepsTheFormerScript) {
    struct Case {
        RunResult query;
        bool app_py_stays;
    } cases[] = {
        {{-1, "schtasks.exe no respondi\xC3\xB3 en 20 s y se detuvo.", true}, true},
        {{-1, "El sistema no encuentra el archivo especificado. (os error 2)"}, true},
        {{1, "ERROR: The system cannot find the file specified."}, false},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.file("qvaudio.exe", "MZ");
        rig.file("scripts/accesos.ps1");
        rig.file("app.py");
        rig.st_answer = c.query;
        run_startup_maintenance(rig.env());
        EXPECT_EQ(rig.has("app.py"), c.app_py_stays) << c.query.output;
        EXPECT_EQ(rig.enabled, 0) << c.query.output;
    }
}

TEST(MaintenanceLegacy, LinksAreRemovedAsLinksNeverEntered) {
    Rig rig;
    rig.file("qvaudio.exe", "MZ");
    const fs::path outside = rig.dir.path() / "outside";
    fs::create_directories(outside / "sub");
    write_all(outside / "precious.py", "keep");
    write_all(outside / "sub" / "deep.zip", "keep");
    // A link named like a leftover folder, and qa and the update folder
    // themselves as links: what they point to is never listed or deleted.
    std::error_code ec;
    fs::create_directory_symlink(outside, rig.root / "__pycache__", ec);
    if (ec) GTEST_SKIP() << "no directory links here: " << ec.message();
    fs::create_directory_symlink(outside, rig.root / "qa", ec);
    fs::create_directory_symlink(outside, rig.root / "data" / "actualizacion", ec);
    ASSERT_FALSE(ec) << ec.message();
    run_startup_maintenance(rig.env());
    EXPECT_FALSE(rig.has("__pycache__"));
    EXPECT_TRUE(rig.has("qa"));
    EXPECT_EQ(read_all(outside / "precious.py"), "keep");
    EXPECT_EQ(read_all(outside / "sub" / "deep.zip"), "keep");
}

}  // namespace
}  // namespace qva

namespace qva {
namespace {

// The installed shortcut script: ASCII (Windows PowerShell reads a script
// without byte-order mark in the ANSI code page), the switch the pass
// passes, the icon the marker names, and an exit code on every way out.
TEST(MaintenanceScript, InstalledShortcutScriptMatchesWhatThePassReliesOn) {
    const std::string s = value_test::read_all(qvtest::host_path(QV_SOURCE_DIR) / "runtime-data" / "scripts" / "accesos.ps1");
    ASSERT_FALSE(s.empty());
    for (unsigned char c : s) ASSERT_TRUE(c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7F)) << int(c);
    EXPECT_NE(s.find("param([switch]$SoloExistentes)"), std::string::npos);
    EXPECT_NE(s.find("'qvaudio.exe'"), std::string::npos);
    EXPECT_NE(s.find("qvaudio_rojo.ico"), std::string::npos);
    EXPECT_NE(s.find("exit 0"), std::string::npos);
    EXPECT_GE(std::count(s.begin(), s.end(), '{'), 1);
    EXPECT_EQ(std::count(s.begin(), s.end(), '{'), std::count(s.begin(), s.end(), '}'));
    EXPECT_EQ(std::count(s.begin(), s.end(), '('), std::count(s.begin(), s.end(), ')'));
}

}  // namespace
}  // namespace qva
