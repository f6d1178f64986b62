// The update flow under Windows against the loopback server that
// update_flow_wine.sh prepared: the signed check, a document changed after
// signing, and the dry-run installation through the WinHTTP client.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "backend_fakes.h"
#include "sys.h"
#include "update_actions.h"
#include "update_check.h"
#include "update_state.h"
#include "test_files.h"

namespace qva {
namespace {

namespace fs = std::filesystem;

using qvtest::read_all;
using qvtest::write_all;

// Runs a check and an installation against real HTTP answers and judges them by the status object
// and the files left in the rig's folder. The check runs in the test's own thread, while the
// installation is started through an action and polled until it ends. An installation works from
// what the check before it found, so check() comes first.
class WineFlow : public ::testing::Test {
protected:
    test::Rig rig;
    std::string base = env_text("QVA_FLOW_BASE").value_or("");
    fs::path site = utf8_path(env_text("QVA_FLOW_SITE").value_or(""));

    void SetUp() override {
        ASSERT_FALSE(base.empty()) << "run through update_flow_wine.sh";
        _putenv_s("QV_UPD_DRY_RUN", "1");
        fs::copy_file(site / "clave_actualizaciones.pub", rig.dir.path() / "clave_actualizaciones.pub");
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // test reads it.
        std::ofstream(rig.dir.path() / "qvaudio.exe") << "old";
    }
    JsonValue check(const std::string& doc) {
        _putenv_s("QV_UPDATE_URL", (base + "/" + doc).c_str());
        update_check_worker(*update_state_for_root(*rig.backend));
        return update_status_get(*rig.backend);
    }
    JsonValue install_and_wait() {
        handle_update_action(*rig.backend, JsonValue{{"action", "install"}});
        // 6000 rounds of 10 ms give the installation at least 60 seconds; after that a null value
        // is returned instead of a status.
        for (int i = 0; i < 6000; ++i) {
            JsonValue s = update_status_get(*rig.backend);
            // "installing" is also the phase while work is under way, so only 100 percent counts
            // as the end.
            if ((s["phase"] == "installing" && s["pct"] == 100) || s["phase"] == "error") return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return nullptr;
    }
};

TEST_F(WineFlow, SignedCheckAndDryRunInstallation) {
    JsonValue s = check("good.json");
    EXPECT_EQ(s["msg"], "Hay una versión nueva: v2.0.84");
    EXPECT_EQ(s["can_install"], true);
    s = install_and_wait();
    EXPECT_EQ(s["phase"], "installing") << s["msg"];
    EXPECT_EQ(read_all(rig.dir.path() / "actualizacion" / "nuevo" / "qvaudio.exe"), "new program");
    EXPECT_EQ(read_all(rig.dir.path() / "qvaudio.exe"), "old");
}

TEST_F(WineFlow, TamperedDocumentAndWrongDigestAreRefused) {
    JsonValue s = check("tampered.json");
    EXPECT_EQ(s["msg"],
              "No se pudo buscar actualizaciones: la firma de la actualización no es válida; no se instalará nada");
    s = check("wrong.json");
    // The check accepts this document; the digest can only be compared once the archive has been
    // downloaded.
    EXPECT_EQ(s["can_install"], true);
    s = install_and_wait();
    EXPECT_EQ(s["msg"],
              "No se pudo actualizar: el archivo descargado no coincide con el publicado (SHA-256 distinto)");
    EXPECT_FALSE(fs::exists(rig.dir.path() / "actualizacion" / "QVAudio_v2.0.84.zip.part"));
}

}  // namespace
}  // namespace qva
