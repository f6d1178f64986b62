// The signed check, the download and the dry-run installation against a
// loopback update server of the test's own (Python: an Ed25519 key made per
// run, a manifest signed over its canonical bytes, a package zip).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "backend_fakes.h"
#include "sha.h"
#include "sys.h"
#include "update_actions.h"
#include "update_check.h"
#include "update_state.h"
#include "test_files.h"

namespace qva {
namespace {

using test::Rig;

using qvtest::read_all;
using qvtest::write_all;

// Runs the Python helper to its end and returns the status from system, 0 for success. The single
// quotes keep blanks and text such as "<p>" from the shell, so an argument must not contain a
// single quote itself.
int run_fixture(const std::vector<std::string>& args) {
    std::string cmd = "/usr/bin/python3 '" QVA_UPDATE_FIXTURE "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    return std::system(cmd.c_str());
}

// One server per test over its own folder.
class UpdateServer {
public:
    // Starts the server as a child process and waits for its port file, up to 6000 times 10 ms.
    // The child chooses the port, so no address can be built before that file exists.
    explicit UpdateServer(std::filesystem::path root) : root_(std::move(root)) {
        std::filesystem::create_directories(root_);
        const auto portfile = root_ / "_port";
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/bin/python3", "python3", QVA_UPDATE_FIXTURE, "serve", root_.c_str(), portfile.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only if the exec failed. _exit ends the child without running the exit
            // handlers or flushing the buffers it inherited from the test process.
            _exit(127);
        }
        for (int i = 0; i < 6000 && !std::filesystem::exists(portfile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        port_ = read_all(portfile);
    }
    // The wait after the signal collects the child and makes sure it has ended before its folder
    // is deleted.
    ~UpdateServer() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + port_ + "/" + std::string(path); }
    // Compares whole log lines, so "version.json" does not count a request for
    // "/hold/version.json".
    int hits(std::string_view path) const {
        std::istringstream in(read_all(root_ / "_hits.log"));
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line == "/" + std::string(path);
        return n;
    }
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    pid_t pid_ = -1;
    std::string port_;
};

// Ties a backend on a temporary root to a server whose site folder lies under the same root. The
// order of the members matters: site and install are built from rig, and the server, declared
// later, is destroyed before the folder it serves.
class UpdateFlow : public ::testing::Test {
protected:
    Rig rig;
    std::filesystem::path site = rig.dir.path() / "site";
    // The backend's root doubles as the installation folder, so the key file and the updater's
    // "actualizacion" folder both live directly in it.
    std::filesystem::path install = rig.dir.path();
    std::unique_ptr<UpdateServer> server;
    std::string package_sha;

    void SetUp() override {
        server = std::make_unique<UpdateServer>(site);
        // Lets an installation run through download and unpacking without replacing the program;
        // without it the tests could not expect qvaudio.exe to stay "old".
        setenv("QV_UPD_DRY_RUN", "1", 1);
        write_all(install / "qvaudio.exe", "old");
        ASSERT_EQ(0, run_fixture({"pack", (site / "pkg.zip").string(), "qvaudio.exe=new program", "ui/index.html=<p>"}));
        // Computed from the packed bytes, so the default manifest describes the package exactly
        // and a test spoils just the field it is about.
        auto digest = qvu::sha256(read_all(site / "pkg.zip"));
        package_sha = qvu::hex_lower(digest);
    }
    void TearDown() override {
        // The environment belongs to the whole process, so these values would otherwise reach the
        // next test.
        unsetenv("QV_UPDATE_URL");
        unsetenv("QV_UPD_DRY_RUN");
    }

    // Must be called after the package is packed, since size and digest come from it. The same
    // version text goes into the manifest and its one change entry.
    JsonValue manifest(std::string version = "2.0.84") {
        return JsonValue{{"app", "qvaudio"},
                         {"version", version},
                         {"url", server->url("pkg.zip")},
                         {"size", std::filesystem::file_size(site / "pkg.zip")},
                         {"sha256", package_sha},
                         {"changes", JsonValue::array({JsonValue{{"version", version}, {"md", "Novedades"}}})}};
    }
    // Signs the manifest, places the key file in the install folder and
    // points the check at the document.
    void publish(const JsonValue& m, bool tamper = false) {
        // A test that wants another address or an edited document has to set it after this call,
        // which rewrites version.json and the address every time it succeeds.
        write_all(site / "manifest.json", json_compact(m));
        std::vector<std::string> args{"sign", site.string(), (site / "manifest.json").string(),
                                      (site / "version.json").string()};
        if (tamper) args.push_back("tamper");
        ASSERT_EQ(0, run_fixture(args));
        // Overwrites because several tests publish more than once; it also brings back a key that
        // was removed from the install folder.
        std::filesystem::copy_file(site / "clave_actualizaciones.pub", install / "clave_actualizaciones.pub",
                                   std::filesystem::copy_options::overwrite_existing);
        setenv("QV_UPDATE_URL", server->url("version.json").c_str(), 1);
    }
    // The tests rely on this being the state that the backend's own actions use: what they set
    // here is seen by the next install request.
    UpdateStatePtr state() { return update_state_for_root(*rig.backend); }
    // Runs the worker on the calling thread, so the outcome is settled when the status is read.
    JsonValue check() {
        update_check_worker(*state());
        return update_status_get(*rig.backend);
    }
    JsonValue wait_installation_ends() { return wait_installation_ends(*rig.backend); }
    // Polls for about a minute and returns null if nothing ended. A dry run has no later phase, so
    // success is "installing" at 100, while the same phase at a lower percentage is still under
    // way.
    static JsonValue wait_installation_ends(Backend& backend) {
        for (int i = 0; i < 6000; ++i) {
            JsonValue s = update_status_get(backend);
            std::string phase = s["phase"];
            if ((phase == "installing" && s["pct"] == 100) || phase == "error") return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return nullptr;
    }
};

TEST_F(UpdateFlow, SignedNewerVersionIsAvailableAndInstallable) {
    publish(manifest());
    JsonValue s = check();
    EXPECT_EQ(s["phase"], "available");
    EXPECT_EQ(s["msg"], "Hay una versión nueva: v2.0.84");
    EXPECT_EQ(s["available"], true);
    EXPECT_EQ(s["can_install"], true);
    EXPECT_EQ(s["latest"]["signed"], true);
    EXPECT_EQ(s["latest"]["changes"][0]["notes_html"], "<p>Novedades</p>");
    // Seconds since 1970: anything above 1.0e9 is a real clock time, not an unset value.
    EXPECT_GT(s["last_check"].get<double>(), 1.0e9);
    // The check record on disk holds exactly its three members.
    auto saved = read_json_file(rig.dir.path() / "actualizacion" / "estado.json");
    ASSERT_TRUE(saved);
    EXPECT_EQ(test::keys_of(*saved), (std::vector<std::string>{"last_check", "latest", "dismissed"}));
}

TEST_F(UpdateFlow, RefusedDocumentsGiveTheirReasons) {
    // The cases share one server and one state, so each prepare sets up its document or address
    // anew: "not found" leaves the address on status/404 until the next publish.
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string msg;
    };
    const std::string prefix = "No se pudo buscar actualizaciones: ";
    std::vector<Case> cases{
        {"changed after signing", [&] { publish(manifest(), true); },
         prefix + "la firma de la actualización no es válida; no se instalará nada"},
        {"not found", [&] { setenv("QV_UPDATE_URL", server->url("status/404").c_str(), 1); },
         prefix + "HTTP Error 404"},
        {"byte-order mark",
         [&] {
             publish(manifest());
             // The mark is added after signing, and the message is a parser error at column 1: the
             // text is refused before its signature matters.
             write_all(site / "version.json", "\xEF\xBB\xBF" + read_all(site / "version.json"));
         },
         prefix + "expected value at line 1 column 1"},
        {"over 200,000 bytes",
         [&] {
             publish(manifest());
             std::string doc = read_all(site / "version.json");
             // Inserted before the closing brace, so the document stays valid JSON but grows past
             // the limit. The reader stops at 200,000 bytes, in the middle of the padding, which
             // is why the message speaks of an unfinished string at that column.
             doc.insert(doc.size() - 1, ",\"pad\":\"" + std::string(250'000, 'x') + "\"");
             write_all(site / "version.json", doc);
         },
         prefix + "EOF while parsing a string at line 1 column 200000"},
        {"not ours",
         [&] {
             JsonValue m = manifest();
             // This document is signed correctly, so only the name can refuse it. The comparison
             // is exact: "qvaudio" passes and "QVAudio" does not.
             m["app"] = "QVAudio";
             publish(m);
         },
         prefix + "la actualización publicada no es de QV Audio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        JsonValue s = check();
        EXPECT_EQ(s["phase"], "error");
        EXPECT_EQ(s["msg"], c.msg);
        EXPECT_EQ(s["can_install"], false);
    }
}

TEST_F(UpdateFlow, ChangesAreCutToTwelveNewerEntries) {
    JsonValue m = manifest("2.0.120");
    JsonValue changes = JsonValue::array();
    // The installed version's own entry comes first, so a plain cut to twelve would keep it; it
    // has to be filtered out before the cut.
    changes.push_back(JsonValue{{"version", "2.0.83"}, {"md", "actual"}});
    // Twenty entries, 2.0.120 down to 2.0.101. The first twelve end at 2.0.109, and comparing by
    // number matters, since as text "2.0.120" sorts before "2.0.83".
    for (int v = 120; v > 100; --v) changes.push_back(JsonValue{{"version", "2.0." + std::to_string(v)}, {"md", "x"}});
    m["changes"] = changes;
    publish(m);
    JsonValue s = check();
    ASSERT_EQ(s["latest"]["changes"].size(), 12u);
    EXPECT_EQ(s["latest"]["changes"][0]["version"], "2.0.120");
    EXPECT_EQ(s["latest"]["changes"][11]["version"], "2.0.109");
}

TEST_F(UpdateFlow, WithoutKeyAnUnsignedDocumentIsNeverInstallable) {
    publish(manifest());
    // Removed after publishing, because publish copies the key. The document still carries a good
    // signature, but with nothing to check it against it counts as unsigned.
    std::filesystem::remove(install / "clave_actualizaciones.pub");
    JsonValue s = check();
    EXPECT_EQ(s["available"], true);
    EXPECT_EQ(s["latest"]["signed"], false);
    EXPECT_EQ(s["can_install"], false);
    JsonValue r = handle_update_action(*rig.backend, JsonValue{{"action", "install"}});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["msg"], std::string(kNotInstallableText));
    // The refusal comes before any request for the package, not after a wasted download.
    EXPECT_EQ(server->hits("pkg.zip"), 0);
}

TEST_F(UpdateFlow, DryRunDownloadsOnceVerifiesAndUnpacks) {
    publish(manifest());
    // Needed first: it records the version that the install request acts on.
    check();
    JsonValue first = handle_update_action(*rig.backend, JsonValue{{"action", "install"}});
    // Answered with ok although an installation is already running. The hit count further down
    // shows that it joined that one and started no second download.
    JsonValue second = handle_update_action(*rig.backend, JsonValue{{"action", "install"}});
    EXPECT_EQ(first["ok"], true);
    EXPECT_EQ(second["ok"], true);
    JsonValue s = wait_installation_ends();
    EXPECT_EQ(s["phase"], "installing");
    EXPECT_EQ(s["pct"], 100);
    const auto upd = rig.dir.path() / "actualizacion";
    EXPECT_EQ(read_all(upd / "nuevo" / "qvaudio.exe"), "new program");
    EXPECT_TRUE(std::filesystem::exists(upd / "QVAudio_v2.0.84.zip"));
    // The download is written under the ".part" name and carries its final name once complete, so
    // a file without the suffix is a whole one.
    EXPECT_FALSE(std::filesystem::exists(upd / "QVAudio_v2.0.84.zip.part"));
    // A third request while the dry run holds its phase starts nothing either.
    EXPECT_EQ(handle_update_action(*rig.backend, JsonValue{{"action", "install"}})["ok"], true);
    // Gives a wrongly started download time to reach the server's log before the hits are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server->hits("pkg.zip"), 1);
    EXPECT_EQ(read_all(install / "qvaudio.exe"), "old");
}

TEST_F(UpdateFlow, WrongDigestFailsAndLeavesNoPartialFile) {
    JsonValue m = manifest();
    // A well-formed digest that is not the package's. The manifest is signed with it, so the check
    // succeeds and only the comparison after the download can fail.
    m["sha256"] = std::string(64, '0');
    publish(m);
    check();
    handle_update_action(*rig.backend, JsonValue{{"action", "install"}});
    JsonValue s = wait_installation_ends();
    EXPECT_EQ(s["phase"], "error");
    EXPECT_EQ(s["msg"],
              "No se pudo actualizar: el archivo descargado no coincide con el publicado (SHA-256 distinto)");
    EXPECT_EQ(s["pct"], 0);
    const auto upd = rig.dir.path() / "actualizacion";
    EXPECT_FALSE(std::filesystem::exists(upd / "QVAudio_v2.0.84.zip.part"));
    EXPECT_FALSE(std::filesystem::exists(upd / "QVAudio_v2.0.84.zip"));
    // The digest is compared before unpacking, so nothing of the refused package reaches this
    // folder.
    EXPECT_FALSE(std::filesystem::exists(upd / "nuevo"));
}

TEST_F(UpdateFlow, UpperCaseDigestMatchesAndUnsafeVersionIsRefused) {
    JsonValue m = manifest();
    std::string upper = package_sha;
    // toupper is undefined for negative values, hence the step through unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    m["sha256"] = upper;
    publish(m);
    check();
    handle_update_action(*rig.backend, JsonValue{{"action", "install"}});
    EXPECT_EQ(wait_installation_ends()["phase"], "installing");

    // A version text that would leave the updater's folder never names a file.
    Rig other;
    auto st = update_state_for_root(*other.backend);
    {
        // Fills the state by hand as a successful check would. With the signed and verified marks
        // set, the version text is the only thing left to refuse. The lock is confined to this
        // block, so it is released before update_install works on the same state.
        std::lock_guard lock(st->mu);
        st->latest = manifest("2.0.84/../../x");
        st->latest["signed"] = true;
        st->verified_in_run = true;
    }
    update_install(st);
    std::lock_guard lock(st->mu);
    EXPECT_EQ(st->phase, "error");
    EXPECT_EQ(st->msg, "No se pudo actualizar: versión no válida");
}

TEST_F(UpdateFlow, CheckEndingDuringInstallationKeepsItsPhase) {
    publish(manifest());
    // The server holds the document back until the test lets it go, so the
    // installation takes over while the check is surely under way.
    setenv("QV_UPDATE_URL", server->url("hold/version.json").c_str(), 1);
    auto st = state();
    {
        std::lock_guard lock(st->mu);
        st->phase = "idle";
    }
    // The thread captures its own copy of the state pointer by value.
    std::thread checker([st] { update_check_worker(*st); });
    bool took_over = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!took_over && std::chrono::steady_clock::now() < until) {
        {
            // The phase is read and replaced under one lock, so the check cannot change it in
            // between. The test plays the part of the installation here.
            std::lock_guard lock(st->mu);
            if (st->phase == "checking") {
                st->phase = "downloading";
                st->msg = "Descargando\u2026";
                took_over = true;
            }
        }
        if (!took_over) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Written even when the loop ran out of time: a check still held by the server would otherwise
    // keep join waiting.
    write_all(site / "_release", "");
    checker.join();
    // Looked at only after the join, because leaving the test with a joinable thread would end the
    // whole program.
    EXPECT_TRUE(took_over);
    EXPECT_EQ(server->hits("hold/version.json"), 1);
    std::lock_guard lock(st->mu);
    // The document announces a newer version, yet the finished check must not put "available" over
    // a running download.
    EXPECT_EQ(st->phase, "downloading");
    EXPECT_EQ(st->msg, "Descargando\u2026");
}

// The check's outcomes one by one: the message, and whether the time of the
// last check and the last record change. Only a document that arrived moves
// the time; only a valid one replaces the record.
TEST_F(UpdateFlow, CheckOutcomesAndWhatTheyKeep) {
    publish(manifest());  // the key file and a first signed document
    const std::string prefix = "No se pudo buscar actualizaciones: ";
    const std::string bad_signature = prefix + "la firma de la actualización no es válida; no se instalará nada";
    // Returns a function that runs later, inside the loop, so key and value are captured by copy;
    // a reference to them would be dead by then.
    auto signed_with = [&](const char* key, JsonValue value) {
        return [this, key, value] {
            JsonValue m = manifest();
            m[key] = value;
            publish(m);
        };
    };
    // Writes over version.json without signing and leaves key and address alone. These cases
    // therefore need the address to point at version.json still, and stand before the one that
    // moves it to status/503.
    auto document = [&](JsonValue doc) { return [this, doc] { write_all(site / "version.json", json_compact(doc)); }; };
    // 128 hex digits are 64 bytes, the length of an Ed25519 signature, so these cases fail for
    // their manifest and not for the form of the signature.
    const std::string zeros(128, '0');
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string phase;
        std::string msg;
        // False when the fetch fails, and also when the signature is a number or not hex. A
        // missing or short signature is told as an invalid one and does move the time.
        bool time_moves;
        bool record_replaced;
    };
    // "2.0.9" counts as older than 2.0.83 because the parts are compared as numbers; as text, 9
    // would sort after 8.
    std::vector<Case> cases{
        {"no manifest", document(JsonValue{{"sig", zeros}}), "error", prefix + "respuesta sin versión", true, false},
        {"manifest as text", document(JsonValue{{"manifest", "x"}, {"sig", zeros}}), "error",
         prefix + "'str' object has no attribute 'get'", true, false},
        {"short signature", document(JsonValue{{"manifest", manifest()}, {"sig", "abcd"}}), "error", bad_signature,
         true, false},
        {"no signature", document(JsonValue{{"manifest", manifest()}}), "error", bad_signature, true, false},
        {"signature as number", document(JsonValue{{"manifest", manifest()}, {"sig", 5}}), "error",
         prefix + "fromhex() argument must be str, not int", false, false},
        {"signature not hex", document(JsonValue{{"manifest", manifest()}, {"sig", "zz"}}), "error",
         prefix + "non-hexadecimal number found in fromhex() arg at position 0", false, false},
        {"changes as object", signed_with("changes", JsonValue{{"a", 1}}), "error",
         prefix + "'str' object has no attribute 'get'", true, false},
        {"changes as number", signed_with("changes", 5), "error", prefix + "'int' object is not iterable", true,
         false},
        {"changes entry not an object", signed_with("changes", JsonValue::array({1})), "error",
         prefix + "'int' object has no attribute 'get'", true, false},
        {"service answers 503", [this] { setenv("QV_UPDATE_URL", server->url("status/503").c_str(), 1); }, "error",
         prefix + "HTTP Error 503", false, false},
        {"same version", [this] { publish(manifest("2.0.83")); }, "uptodate", "Ya tienes la versión más reciente.",
         true, true},
        {"older version", [this] { publish(manifest("2.0.9")); }, "uptodate", "Ya tienes la versión más reciente.",
         true, true},
        {"newer version", [this] { publish(manifest("2.0.84")); }, "available", "Hay una versión nueva: v2.0.84",
         true, true},
    };
    auto st = state();
    // The extra "mark" member is in no published manifest, so an equal record afterwards is surely
    // the one placed here.
    const JsonValue before{{"version", "2.0.80"}, {"mark", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(st->mu);
            // Each case starts from the same state, whatever the last one left. The 7 is a time no
            // real clock gives, so an unchanged value is easy to tell from a new one.
            st->phase = "idle";
            st->last_check = 7;
            st->latest = before;
        }
        c.prepare();
        update_check_worker(*st);
        std::lock_guard lock(st->mu);
        EXPECT_EQ(st->phase, c.phase);
        EXPECT_EQ(st->msg, c.msg);
        if (c.time_moves) EXPECT_GT(st->last_check.get<double>(), 1.0e9);
        else EXPECT_EQ(st->last_check, 7);
        // Both sides are truth values: the record may equal the old one exactly when the case says
        // it is not replaced.
        EXPECT_EQ(st->latest == before, !c.record_replaced);
    }
}

// The download of a verified package, failing in each way it can: each
// failure is told, and no part file of ours is left behind.
TEST_F(UpdateFlow, DownloadFailuresAreToldAndLeaveNoPartFile) {
    const auto upd = rig.dir.path() / "actualizacion";
    const auto part = upd / "QVAudio_v2.0.84.zip.part";
    // Used by the last case, which needs a body much larger than the small package.
    write_all(site / "big.bin", std::string(200'000, 'x'));
    const auto package_size = std::filesystem::file_size(site / "pkg.zip");
    auto st = state();
    struct Case {
        std::string name;
        std::function<void(JsonValue&)> edit;  // of the manifest
        std::function<void()> prepare;         // of the folder and the state
        // Without the common opening "No se pudo actualizar: ", which the loop adds.
        std::string msg;
    };
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<Case> cases{
        {"not found", [&](JsonValue& m) { m["url"] = server->url("missing.zip"); }, [] {}, "HTTP Error 404"},
        {"digest with blanks", [&](JsonValue& m) { m["sha256"] = " " + package_sha + " "; }, [] {},
         "el archivo descargado no coincide con el publicado (SHA-256 distinto)"},
        {"more bytes than declared", [&](JsonValue& m) { m["size"] = package_size - 1; }, [] {},
         "el servidor envió más de los " + std::to_string(package_size - 1) + " bytes publicados"},
        {"no size and more than the ceiling", [](JsonValue& m) { m.erase("size"); },
         [&] { st->download_ceiling = package_size - 1; },
         "el archivo pasa del máximo de " + std::to_string(package_size - 1) + " bytes"},
        {"whole download past its deadline", [](JsonValue&) {},
         [&] {
             // The clock below advances two minutes per call: the first reading gives t0 and the
             // second t0 + 2 min, already past this one-minute limit, so no real time is spent
             // waiting.
             st->download_deadline = std::chrono::minutes(1);
             // Shared and atomic, because copies of the clock function must go on with one count
             // and may be called from the installation's thread.
             auto calls = std::make_shared<std::atomic<int>>(0);
             st->monotonic = [t0, calls] { return t0 + std::chrono::minutes(2) * (*calls)++; };
         },
         "la descarga tardó más de 1 min"},
        {"part file cannot be made", [](JsonValue&) {},
         [&] { write_all(part / "not ours", "x"); }, "Is a directory (os error 21)"},
        {"disk full at the last flush", [](JsonValue&) {},
         [&] { std::filesystem::create_symlink("/dev/full", part); }, "No space left on device (os error 28)"},
        {"disk full while writing",
         [&](JsonValue& m) {
             // 200,000 bytes are enough for the full disk to show while data is still arriving;
             // the small package of the case before meets it at the last flush. The declared size
             // matches the body, so the size check does not fail first.
             m["url"] = server->url("big.bin");
             m["size"] = 200'000;
         },
         [&] { std::filesystem::create_symlink("/dev/full", part); }, "No space left on device (os error 28)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JsonValue m = manifest();
        c.edit(m);
        publish(m);
        {
            std::lock_guard lock(st->mu);
            st->phase = "idle";
        }
        // Comes before prepare, so that changed limits, clock and part file meet only the
        // download. It also leaves the updater's folder in place, which create_symlink needs.
        check();
        c.prepare();
        // ok means only that the request was accepted; the failure shows later, in the phase.
        EXPECT_EQ(handle_update_action(*rig.backend, JsonValue{{"action", "install"}})["ok"], true);
        JsonValue s = wait_installation_ends();
        EXPECT_EQ(s["phase"], "error");
        EXPECT_EQ(s["msg"], "No se pudo actualizar: " + c.msg);
        EXPECT_EQ(s["pct"], 0);
        if (c.name == "part file cannot be made") {
            // Here the part name is a folder holding a file the updater did not write, so it has
            // to survive. The test then removes it itself, for the check below and the next case.
            EXPECT_TRUE(std::filesystem::exists(part / "not ours"));
            std::filesystem::remove_all(part);
        }
        // Looks at the link itself. A plain exists would follow it to /dev/full and judge the
        // target instead.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(part)));
        EXPECT_FALSE(std::filesystem::exists(upd / "nuevo"));
        // The state is shared by the cases, so limits and clock go back to normal before the next
        // one.
        st->download_ceiling = kDownloadCeiling;
        st->download_deadline = kDownloadDeadline;
        st->monotonic = [] { return std::chrono::steady_clock::now(); };
    }
}

// A size that is missing, negative or fractional is no size: the download is
// bounded by the ceiling only and goes through.
TEST_F(UpdateFlow, UnusableSizeIsNoBound) {
    auto st = state();
    for (JsonValue size : {JsonValue(nullptr), JsonValue(-1), JsonValue(1.5)}) {
        SCOPED_TRACE(json_compact(size));
        JsonValue m = manifest();
        m["size"] = size;
        publish(m);
        {
            std::lock_guard lock(st->mu);
            // The round before ended in "installing", a phase in which a new install request
            // starts nothing.
            st->phase = "idle";
        }
        check();
        handle_update_action(*rig.backend, JsonValue{{"action", "install"}});
        JsonValue s = wait_installation_ends();
        EXPECT_EQ(s["phase"], "installing") << s["msg"];
        // Cleared so that each round unpacks into an absent folder.
        std::filesystem::remove_all(rig.dir.path() / "actualizacion" / "nuevo");
    }
}

// After a restart the check record says a signed version is waiting, but no
// check of this run has verified it: it is installable, and the installation
// fetches and verifies the document again before it downloads anything.
TEST_F(UpdateFlow, RestartedRunVerifiesAgainBeforeInstalling) {
    publish(manifest());
    check();
    // Kept as text and written under a fresh root in each case: that is what a restarted program
    // finds on disk.
    const std::string record = read_all(rig.dir.path() / "actualizacion" / "estado.json");
    const std::string prefix = "No se pudo actualizar: ";
    struct Case {
        std::string name;
        // The parameter is the restarted root and hides the fixture's member of the same name.
        // publish still copies the key to the fixture's folder, so it cannot bring back a key
        // removed here.
        std::function<void(const std::filesystem::path& install)> prepare;
        std::string phase;
        std::string msg;
        // How many package requests the case adds, not a total.
        int downloads;
    };
    std::vector<Case> cases{
        {"document unchanged", [](const std::filesystem::path&) {}, "installing",
         "Instalando: QV Audio se cerrará y volverá a abrir en unos segundos\u2026", 1},
        {"document altered since", [&](const std::filesystem::path&) { publish(manifest(), true); }, "error",
         prefix + "la firma de la actualización no es válida; no se instalará nada", 0},
        {"newer version published since", [&](const std::filesystem::path&) { publish(manifest("2.0.85")); }, "error",
         prefix + "la versión publicada ahora es v2.0.85; vuelve a intentarlo", 0},
        {"no key any more",
         [&](const std::filesystem::path& install) {
             publish(manifest());
             std::filesystem::remove(install / "clave_actualizaciones.pub");
         },
         "error", prefix + "la actualización no tiene una firma comprobada", 0},
        {"service down", [&](const std::filesystem::path&) { setenv("QV_UPDATE_URL", server->url("status/503").c_str(), 1); },
         "error", prefix + "HTTP Error 503", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new backend with its own root starts with no memory of a verified check.
        Rig after;
        const auto install = after.dir.path();
        // Must be on disk before the status is first asked for, since the waiting version comes
        // from this record.
        write_all(install / "actualizacion" / "estado.json", record);
        write_all(install / "qvaudio.exe", "old");
        std::filesystem::copy_file(site / "clave_actualizaciones.pub", install / "clave_actualizaciones.pub");
        // Puts the unaltered 2.0.84 document back after a case that changed it. The key copied
        // just before still fits, as signing again keeps the same key.
        publish(manifest());
        JsonValue s = update_status_get(*after.backend);
        EXPECT_EQ(s["available"], true);
        EXPECT_EQ(s["can_install"], true);
        c.prepare(install);
        // Counted after prepare, because the server's log runs on through all cases and only the
        // difference belongs to this installation.
        const int documents = server->hits("version.json");
        const int downloads = server->hits("pkg.zip");
        EXPECT_EQ(handle_update_action(*after.backend, JsonValue{{"action", "install"}})["ok"], true);
        s = wait_installation_ends(*after.backend);
        EXPECT_EQ(s["phase"], c.phase);
        EXPECT_EQ(s["msg"], c.msg);
        // With the service down the request goes to status/503, so the document's own count does
        // not move.
        EXPECT_EQ(server->hits("version.json"), documents + (c.name == "service down" ? 0 : 1));
        EXPECT_EQ(server->hits("pkg.zip"), downloads + c.downloads);
        if (c.downloads == 0) {
            EXPECT_FALSE(std::filesystem::exists(install / "actualizacion" / "QVAudio_v2.0.84.zip.part"));
        }
        setenv("QV_UPDATE_URL", server->url("version.json").c_str(), 1);
    }
    // The newer version the installation found is now the one offered, verified.
    Rig after;
    write_all(after.dir.path() / "actualizacion" / "estado.json", record);
    write_all(after.dir.path() / "qvaudio.exe", "old");
    std::filesystem::copy_file(site / "clave_actualizaciones.pub", after.dir.path() / "clave_actualizaciones.pub");
    publish(manifest("2.0.85"));
    // This request ends in an error, because the record names 2.0.84 and the server now has
    // 2.0.85. The document it fetched and verified nevertheless takes the old record's place.
    handle_update_action(*after.backend, JsonValue{{"action", "install"}});
    wait_installation_ends(*after.backend);
    JsonValue s = update_status_get(*after.backend);
    EXPECT_EQ(s["latest"]["version"], "2.0.85");
    EXPECT_EQ(s["can_install"], true);
    EXPECT_EQ(update_state_for_root(*after.backend)->verified_in_run, true);
}

}  // namespace
}  // namespace qva
