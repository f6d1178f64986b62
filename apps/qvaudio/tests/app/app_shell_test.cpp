// Command line, port search and the start-up and quit pieces that can run
// inside a test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "app_log.h"
#include "app_main.h"
#include "autostart.h"
#include "autostart_actions.h"
#include "backend.h"
#include "backend_fakes.h"
#include "backend_startup.h"
#include "command_line.h"
#include "demo_platform.h"
#include "json_text.h"
#include "manual_pdf.h"
#include "net.h"
#include "own_folders.h"
#include "program_wiring.h"
#include "routes.h"
#include "quit.h"
#include "process_run.h"
#include "sys.h"
#include "test_files.h"
#include "voz_diag.h"
#include "test_wait.h"
#include "web_test_support.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace qva {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, SplitsByRuntimeRules) {
    struct Case {
        const char* line;
        Args want;
    };
    const Case cases[] = {
        {R"("C:\Program Files\QV\qvaudio.exe" --demo)", {R"(C:\Program Files\QV\qvaudio.exe)", "--demo"}},
        {R"(qvaudio.exe   a	b  )", {"qvaudio.exe", "a", "b"}},
        {R"(p "a b" c)", {"p", "a b", "c"}},
        {R"(p a"b c"d)", {"p", "ab cd"}},
        {R"(p "a""b")", {"p", "a\"b"}},
        {R"(p a\\\"b)", {"p", "a\\\"b"}},     // 2n+1 backslashes: n and a literal quote
        {R"(p a\\"b c")", {"p", "a\\b c"}},   // 2n: n and the quote opens
        {R"(p a\b\\c)", {"p", "a\\b\\\\c"}},  // backslashes without a quote are literal
        {R"(p "")", {"p", ""}},
        {R"("C:\a b\p.exe"x y)", {R"(C:\a b\p.exe)", "x", "y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_command_line(c.line), c.want) << c.line;
}

TEST(CommandLine, PortOption) {
    struct Case {
        Args args;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {{"--port=", "--demo"}, std::nullopt},
        {{"--demo", "--port"}, std::nullopt},
        {{"--port", "abc"}, std::nullopt},
        {{"--port", "-1"}, std::nullopt},
        {{"--port", "70000"}, std::nullopt},
        {{"--port", "9000", "--port", "9001"}, 9000},
        {{"--port", "x", "--port=9001"}, 9001},
        {{"--port=+9000"}, 9000},
        {{"--port", "0", "--port", "9002"}, 9002},
        {{"--port", "0"}, std::nullopt},
        {{"--port", "--port", "9003"}, 9003},  // the failed value is read again as an argument
        {{"--PORT", "9000", "-port", "9000"}, std::nullopt},
        {{"--port", "65535"}, 65535},
    };
    for (const auto& c : cases) EXPECT_EQ(read_start_options(c.args).port, c.port) << ::testing::PrintToString(c.args);
}

TEST(CommandLine, FlagsAndApplyRequest) {
    auto o = read_start_options({"x", "--startup", "--Demo", "--version", "--uninstall", "--no-elevate"});
    EXPECT_TRUE(o.startup && o.no_window && o.version && o.uninstall && o.no_elevate);
    EXPECT_FALSE(o.demo);

    auto r = read_apply_request({"--apply-update", "SRC", "DST", "4242", "--version", "2.0.84", "--quiet"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->source, "SRC");
    EXPECT_EQ(r->install, "DST");
    EXPECT_EQ(r->pid, 4242u);
    EXPECT_EQ(r->version, "2.0.84");
    EXPECT_EQ(r->from, "");
    EXPECT_TRUE(r->quiet);
    EXPECT_FALSE(r->no_relaunch);
    EXPECT_EQ(read_apply_request({"--apply-update", "SRC", "DST"})->pid, 0u);
    EXPECT_EQ(read_apply_request({"--apply-update", "S", "D", "4294967296"})->pid, 0u);
    EXPECT_EQ(read_apply_request({"--apply-update", "S", "D", "--from-version", "1.0", "--version"})->from, "1.0");
    EXPECT_FALSE(read_apply_request({"--apply-update", "SRC"}));
    EXPECT_FALSE(read_apply_request({"--demo"}));

    EXPECT_EQ(args_without_no_elevate({"--no-elevate", "--port", "1", "--no-elevate"}), (Args{"--port", "1"}));
    EXPECT_EQ(version_line(), "QV Audio v2.0.83 (compilación 83, 2026-12-04)");
}

// Finds `n` consecutive free ports and holds them.
std::vector<net::SocketHandle> hold_ports(std::uint16_t& base, int n) {
    for (std::uint16_t start = 42100; start < 60000; start += 97) {
        std::vector<net::SocketHandle> held;
        for (int i = 0; i < n; ++i) {
            auto s = net::listen_loopback(static_cast<std::uint16_t>(start + i), 4);
            if (!s) break;
            held.push_back(*s);
        }
        if (static_cast<int>(held.size()) == n) {
            base = start;
            return held;
        }
        for (auto s : held) net::close_socket(s);
    }
    return {};
}

TEST(PortSearch, TwentyBusyPortsBindNothing) {
    std::uint16_t base = 0;
    auto held = hold_ports(base, 20);
    ASSERT_EQ(held.size(), 20u);
    EXPECT_FALSE(bind_http_server(base));
    // The 21st port is not tried.
    net::close_socket(held.back());
    held.pop_back();
    auto bound = bind_http_server(base);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->port, base + 19);
    for (auto s : held) net::close_socket(s);
    EXPECT_EQ(ports_busy_log_line(8775), "No se pudo abrir el servidor local de QV Audio (puertos 8775\xE2\x80\x93" "8794 ocupados).");
    EXPECT_EQ(ports_busy_log_line(65530), "No se pudo abrir el servidor local de QV Audio (puertos 65530\xE2\x80\x93" "65549 ocupados).");
}

// Which ports are tried, without binding any: a test must not count on
// fixed ports being free on this machine.
TEST(PortSearch, TwentyPortsFromTheStartNeverZeroNor65535) {
    auto range = [](std::uint16_t first, std::uint16_t last) {
        std::vector<std::uint16_t> r;
        for (std::uint32_t p = first; p <= last; ++p) r.push_back(static_cast<std::uint16_t>(p));
        return r;
    };
    struct Case {
        std::uint16_t start;
        std::vector<std::uint16_t> tried;
    };
    const Case cases[] = {
        {8775, range(8775, 8794)},
        {65515, range(65515, 65534)},
        {65530, range(65530, 65534)},  // 65535 is never tried
        {65535, {}},
        {0, range(1, 19)},
    };
    for (const Case& c : cases) EXPECT_EQ(http_port_candidates(c.start), c.tried) << c.start;
}

TEST(StartUp, StartPortAndBanner) {
    JsonValue config = default_app_config();
    StartOptions o;
    EXPECT_EQ(choose_start_port(o, config), 8775);
    config["port"] = 8000;
    EXPECT_EQ(choose_start_port(o, config), 8000);
    config["port"] = "8000";
    EXPECT_EQ(choose_start_port(o, config), 8775);
    o.port = 9100;
    EXPECT_EQ(choose_start_port(o, config), 9100);

    auto lines = banner_lines(8775, true);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], std::string(60, '='));
    EXPECT_EQ(lines[1], "  QV Audio v2.0.83 en marcha  [DEMO]");
    EXPECT_EQ(lines[2], "  Compilación 83 · 2026-12-04");
    EXPECT_EQ(lines[3], "  Interfaz: http://127.0.0.1:8775/");
    EXPECT_EQ(banner_lines(1, false)[1], "  QV Audio v2.0.83 en marcha");
}

TEST(StartUp, IndexPagePlaceholdersAndFallback) {
    auto root = webtest::fresh_dir("index");
    std::string page = load_index_page(root, "tok");
    EXPECT_TRUE(page.starts_with("<!doctype html><meta charset='utf-8'><title>QV Audio</title><p>QV Audio: no se encontró ui/index.html ("));
    EXPECT_TRUE(page.ends_with("). Vuelve a descargar la app.</p>"));
    EXPECT_NE(page.find(" (os error "), std::string::npos);
    EXPECT_EQ(page.find("tok"), std::string::npos);

    std::filesystem::create_directories(root / "ui");
    std::ofstream(root / "ui" / "index.html", std::ios::binary) << "t=__TOKEN__ v=__VERSION__ t2=__TOKEN__ __TOKEN_";
    EXPECT_EQ(load_index_page(root, "__TOKEN__x"), "t=__TOKEN__x v=2.0.83 t2=__TOKEN__x __TOKEN_");
    std::ofstream(root / "ui" / "index.html", std::ios::binary) << "bad \xff byte";
    EXPECT_NE(load_index_page(root, "t").find("(stream did not contain valid UTF-8)"), std::string::npos);
    std::filesystem::remove_all(root);
}

TEST(StartUp, DemoEqualizerApoFolder) {
    auto data = webtest::fresh_dir("demoeq");
    auto folder = prepare_demo_eqapo(data, true);
    EXPECT_EQ(folder, data / "demo_equalizerapo" / "config");
    std::string text;
    ASSERT_FALSE(read_file_bytes(folder / "config.txt", text));
    EXPECT_EQ(text, "Preamp: -6 dB\r\nInclude: example.txt\r\n");
    std::ofstream(folder / "config.txt", std::ios::binary) << "mine";
    prepare_demo_eqapo(data, true);
    ASSERT_FALSE(read_file_bytes(folder / "config.txt", text));
    EXPECT_EQ(text, "mine");  // an existing file is the user's
    auto other = webtest::fresh_dir("demoeq_noeq");
    EXPECT_FALSE(std::filesystem::exists(prepare_demo_eqapo(other, false) / "config.txt"));
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(other);
}

TEST(LoopbackGet, WholeAnswerOrNothing) {
    webtest::ServerLoop s([](std::unique_ptr<HttpRequest> r) {
        r->respond(200, {{"Content-Type", "text/html"}}, "<title>QV Audio</title> " + r->url() + " \xff");
    });
    auto got = loopback_get(s.port(), "/api/show", std::chrono::milliseconds(1500));
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(got->ends_with("<title>QV Audio</title> /api/show \xEF\xBF\xBD"));
    std::uint16_t closed_port = 0;
    {
        auto tmp = HttpServer::bind(0);
        closed_port = tmp->port();
    }
    EXPECT_FALSE(loopback_get(closed_port, "/", std::chrono::milliseconds(300)));
}


TEST(Quit, InstanceFileOnlyOfThisProcessAndShutdownStopsOverlay) {
    auto root = webtest::fresh_dir("quit");
    auto data = root / "data";
    auto backend = start_backend(root, data / "demo", default_app_config(),
                                 std::make_shared<DemoPlatform>(data / "demo" / "eq"), std::make_shared<webtest::OkChain>());
    OverlayLink link;
    link.stop_flag = std::make_shared<std::atomic<bool>>(false);
    backend->set_overlay_link(link);
    set_global_backend(backend);
    ASSERT_EQ(global_backend(), backend);

    auto file = instance_file_path(root);
    struct Case {
        const char* json;
        bool removed;
    };
    const Case cases[] = {
        {R"({"port":8775,"pid":4242,"version":"2.0.83"})", true},
        {R"({"port":8775,"pid":4243,"version":"2.0.83"})", false},
        {R"({"port":8775,"pid":4242.0})", false},
        {R"({"port":8775})", false},
        {R"([4242])", false},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << c.json;
        std::vector<std::string> steps;
        QuitEnvironment env;
        env.backend = global_backend();
        VozDiagRecord idle;  // the process's record stays open for the tests after this one
        env.voz_diag = &idle;
        env.instance_file = file;
        env.pid = 4242;
        env.sleep = [&steps](std::chrono::milliseconds d) { steps.push_back("sleep " + std::to_string(d.count())); };
        env.exit_process = [&steps](int code) { steps.push_back("exit " + std::to_string(code)); };
        quit_sequence(env);
        EXPECT_EQ(std::filesystem::exists(file), !c.removed) << c.json;
        EXPECT_EQ(steps, (std::vector<std::string>{"sleep 400", "exit 0"}));
    }
    EXPECT_TRUE(link.stop_flag->load());
    EXPECT_FALSE(backend->overlay_link());
    app_shutdown(*backend);  // a second run finds nothing to stop
    std::filesystem::remove_all(root);
}

// A thread the program needs that cannot start ends it at once with a
// non-zero code and withdraws its instance file, so that the next start
// does not try to hand over to it.
TEST(Quit, FailedThreadStartEndsWithCodeOneAndNoInstanceFile) {
    auto root = webtest::fresh_dir("failed_start");
    auto file = instance_file_path(root);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << R"({"port":8775,"pid":4242,"version":"2.0.83"})";
    QuitEnvironment env;
    env.instance_file = file;
    env.pid = 4242;
    std::vector<int> exits;
    env.exit_process = [&](int code) { exits.push_back(code); };
    end_after_failed_start(env);
    EXPECT_EQ(exits, std::vector<int>{1});
    EXPECT_FALSE(std::filesystem::exists(file));
    std::filesystem::remove_all(root);
}

// A quit 3.5 s into the microphone check (step 2, "Preamp: -40 dB" on the
// capture stage) writes the normal configuration back before the process
// ends, and the check's thread writes no measuring step after it.
TEST(Quit, EndsARunningMicrophoneCheckAndWritesTheNormalConfiguration) {
    auto root = webtest::fresh_dir("quit_diag");
    auto data = root / "data" / "demo";
    const auto eq = prepare_demo_eqapo(data, true);
    auto backend = start_backend(root, data, default_app_config(), std::make_shared<DemoPlatform>(eq),
                                 program_audio_chain());
    const auto include = eq / "qvaudio.txt";
    auto include_text = [&] {
        std::ifstream in(include, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // The check's sleeps move a clock of the test's; at 3.5 s it is held.
    std::mutex mu;
    std::condition_variable cv;
    long long elapsed_ms = 0;
    bool held = false, released = false;
    std::thread check;
    VozDiagEnv env;
    env.clock = [] { return std::uint64_t{1700000000000}; };
    env.sleep = [&](std::chrono::milliseconds d) {
        std::unique_lock lock(mu);
        elapsed_ms += d.count();
        if (elapsed_ms >= 3500 && !released) {
            held = true;
            cv.notify_all();
            cv.wait(lock, [&] { return released; });
        }
    };
    env.start_thread = [&](std::function<void()> fn) {
        check = std::thread(std::move(fn));
        return true;
    };
    env.log = [](std::string_view) {};
    // The process's own record: the include writer reads its step.
    VozDiagRecord& record = voz_diag_record();
    ASSERT_EQ(voz_diag_post_with(*backend, record, env)["ok"], true);
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
    }
    ASSERT_NE(include_text().find("Preamp: -40 dB"), std::string::npos) << include_text();

    QuitEnvironment quit;
    quit.backend = backend;
    quit.voz_diag = &record;
    quit.instance_file = instance_file_path(root);
    quit.sleep = [](std::chrono::milliseconds) {};
    std::vector<int> exits;
    quit.exit_process = [&](int code) { exits.push_back(code); };
    quit_sequence(quit);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(include_text().find("Preamp: -40 dB"), std::string::npos) << include_text();

    {
        std::lock_guard lock(mu);
        released = true;
    }
    cv.notify_all();
    check.join();
    env.start_thread = [](std::function<void()> fn) {
        fn();
        return true;
    };
    const std::string after = include_text();
    EXPECT_EQ(after.find("Preamp: -40 dB"), std::string::npos) << after;
    EXPECT_EQ(after.find("diagn\xC3\xB3stico"), std::string::npos) << after;
    EXPECT_EQ(voz_diag_step(record), 0);
    // No new check starts while the program ends.
    EXPECT_EQ(voz_diag_post_with(*backend, record, env)["ok"], false);
    std::filesystem::remove_all(root);
}

// The demo may run from an installed copy's folder while the installed
// instance exports the manual: it starts no cleanup, so the live profile
// folder that instance's record names stays, and its own exports keep their
// record in the demo's data folder. The installed instance's own start
// does remove what its record names.
TEST(ProgramWiring, DemoLeavesWhatTheInstalledInstanceMadeAlone) {
    auto root = webtest::fresh_dir("demo_pdf");
    const MadeFolder live = make_private_folder(std::filesystem::temp_directory_path(), kPdfProfilePrefix);
    ASSERT_FALSE(live.error);
    qvtest::write_all(live.path / "Local State", "{}");
    const auto record = root / "data" / "perfil_pdf.json";
    const std::string record_text = json_compact(JsonValue{{"carpeta", path_utf8(live.path)}});
    qvtest::write_all(record, record_text);

    auto demo_data = root / "data" / "demo";
    auto demo = start_backend(root, demo_data, default_app_config(),
                              std::make_shared<DemoPlatform>(demo_data / "demo_equalizerapo" / "config"),
                              std::make_shared<webtest::OkChain>());
    EXPECT_FALSE(startup_cleanup(*demo));
    EXPECT_EQ(system_pdf_seams(demo->data_dir()).profile_record, demo_data / "perfil_pdf.json");
    EXPECT_TRUE(std::filesystem::exists(live.path / "Local State"));
    EXPECT_EQ(qvtest::read_all(record), record_text);

    test::Rig installed;  // a platform that is not the demo, data folder of its own
    qvtest::write_all(installed.backend->data_dir() / "perfil_pdf.json", record_text);
    auto cleanup = startup_cleanup(*installed.backend);
    ASSERT_TRUE(cleanup);
    cleanup();
    EXPECT_FALSE(std::filesystem::exists(live.path));
    EXPECT_FALSE(std::filesystem::exists(installed.backend->data_dir() / "perfil_pdf.json"));
    std::filesystem::remove_all(root);
}

// The program sets every slot itself; start-up names the ones a change
// left empty, and ends on them before the server listens.
TEST(ProgramWiring, EveryRouteSlotHasTheProgramsHandler) {
    RouteHandlers h = program_route_handlers();
    EXPECT_EQ(empty_route_slots(h), std::vector<std::string_view>{});
    EXPECT_EQ(empty_route_slots_line(h), std::nullopt);
    h.start_control = nullptr;
    h.manual = nullptr;
    EXPECT_EQ(empty_route_slots_line(h), "No se pudo iniciar QV Audio: rutas sin manejador (manual, start_control).");
}

#ifndef _WIN32
// A quit while a browser prints the manual ends the browser with everything
// it started: the quit sequence ends the runs under way (on Windows the
// run's job does the same when the process ends).
TEST(Quit, EndsTheProgramsStillRunningUnderTheRunner) {
    auto dir = webtest::fresh_dir("quit_runs");
    const auto pidfile = dir / "pid";
    std::promise<RunResult> done;
    auto result = done.get_future();
    std::thread run([&] {
        done.set_value(run_with_timeout(
            "/bin/sh", {"-c", "sleep 600 & echo $! > '" + pidfile.string() + ".tmp'; mv '" + pidfile.string() +
                                  ".tmp' '" + pidfile.string() + "'; wait"},
            std::chrono::seconds(900)));
    });
    ASSERT_TRUE(qvtest::wait_until([&] { return std::filesystem::exists(pidfile); }, std::chrono::seconds(60)));
    test::Rig rig;
    QuitEnvironment env;
    env.backend = rig.backend;
    VozDiagRecord idle;
    env.voz_diag = &idle;
    env.instance_file = dir / "data" / "instancia.json";
    env.sleep = [](std::chrono::milliseconds) {};
    std::vector<int> exits;
    env.exit_process = [&](int code) { exits.push_back(code); };
    quit_sequence(env);
    EXPECT_EQ(exits, std::vector<int>{0});
    // Ended, not run to its end nor to its limit.
    const bool ended = result.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the run outlived the quit";
    if (!ended) {
        ::kill(static_cast<pid_t>(std::stol(qvtest::read_all(pidfile))), SIGKILL);
        end_running_programs();
    }
    run.join();
    EXPECT_EQ(result.get().code, -1);
    std::filesystem::remove_all(dir);
}

// Waits until every program that this process started in its own process
// group (start_program's children, which nobody waits for) has ended, and so
// has written all it was going to write: what a start would leave behind is
// judged only then.
bool wait_for_started_programs() {
    return qvtest::wait_until([] {
        pid_t ended = 0;
        while ((ended = ::waitpid(0, nullptr, WNOHANG)) > 0) {
        }
        return ended < 0 && errno == ECHILD;
    });
}

std::vector<std::string> sorted_lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Recording stand-ins that append their name and arguments to `log`.
void write_recording_tools(const std::filesystem::path& dir, std::initializer_list<const char*> names,
                           const std::filesystem::path& log) {
    for (const char* name : names) {
        std::filesystem::create_directories((dir / name).parent_path());
        std::ofstream script(dir / name);
        script << "#!/bin/sh\nprintf '%s %s\\n' '" << name << "' \"$*\" >> '" << log.string() << "'\n";
        script.close();
        std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
    }
}

// POST /api/open "sound" and "recording" reach the Control Panel through a
// real child start of the system's control program (here a stand-in put in
// its place); a "control" found on PATH is never run.
TEST(ProgramWiring, ControlPanelItemsStartTheSystemsControl) {
    qvtest::TempDir dir("qva_control");
    const auto log = dir / "args.txt";
    write_recording_tools(dir.path(), {"control", "planted/control"}, log);
    const std::string old_path = env_var("PATH").value_or("");
    setenv("PATH", ((dir / "planted").string() + ":" + old_path).c_str(), 1);
    test::Rig rig;  // a platform that is not the demo
    RouteHandlers h = program_route_handlers();
    // Linux has no system control program: nothing starts, PATH or not, and
    // the reply says the panel did not open.
    EXPECT_EQ(h.start_control(*rig.backend, "mmsys.cpl"), std::string(kControlPanelFailedText));
    set_system_tool_for_tests(SystemTool::control, dir / "control");
    EXPECT_EQ(h.start_control(*rig.backend, "mmsys.cpl"), std::nullopt);
    EXPECT_EQ(h.start_control(*rig.backend, "mmsys.cpl,,1"), std::nullopt);
    set_system_tool_for_tests(SystemTool::control, {});
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(wait_for_started_programs());
    EXPECT_EQ(sorted_lines(log), (std::vector<std::string>{"control mmsys.cpl", "control mmsys.cpl,,1"}));
}

// GET /api/autostart needs no token: a hundred parallel requests to the
// program's own route run one task query of the process's shared cache, a
// real schtasks stand-in that notes each start, and every one of them gets
// its answer.
TEST(ProgramWiring, ParallelAutostartRequestsStartOneProcess) {
    auto dir = webtest::fresh_dir("autostart_flood");
    const auto log = dir / "started.txt";
    const auto tool = dir / "schtasks";
    qvtest::write_all(tool, "#!/bin/sh\necho started >> '" + log.string() + "'\nsleep 0.3\nexit 1\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    set_system_tool_for_tests(SystemTool::schtasks, tool);
    // A clock that stands still: the answer stays young for the whole test.
    shared_autostart_status().set_clock([] { return std::chrono::steady_clock::time_point{}; });
    shared_autostart_status().forget();
    test::Rig rig;  // a platform that is not the demo
    auto ctx = std::make_shared<RequestContext>();
    ctx->token = "0123456789abcdef0123456789abcdef";
    ctx->backend = rig.backend;
    ctx->root = dir;
    ctx->handlers = std::make_shared<const RouteHandlers>(program_route_handlers());
    std::shared_ptr<const RequestContext> shared = ctx;
    std::atomic<int> answered{0};
    {
        webtest::ServerLoop loop([shared](std::unique_ptr<HttpRequest> r) { get_router(*r, shared); });
        std::vector<std::thread> clients;
        for (int i = 0; i < 100; ++i)
            clients.emplace_back([&] {
                auto r = webtest::exchange(loop.port(), "GET /api/autostart HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                auto v = json_parse_strict_value(r.body);
                if (r.status == 200 && v && (*v)["enabled"] == false) ++answered;
            });
        for (auto& t : clients) t.join();
    }
    set_system_tool_for_tests(SystemTool::schtasks, {});
    shared_autostart_status().set_clock(std::chrono::steady_clock::now);
    shared_autostart_status().forget();
    EXPECT_EQ(answered.load(), 100);
    std::ifstream in(log);
    int starts = 0;
    for (std::string line; std::getline(in, line);) ++starts;
    EXPECT_EQ(starts, 1);
    std::filesystem::remove_all(dir);
}

// The demo starts no program: with recording stand-ins in the places of
// control, schtasks and PowerShell and first on PATH, the Control Panel items
// and start with Windows answer plainly that the demo has none, and none of
// the stand-ins runs; the same handlers outside the demo start each of them.
TEST(ProgramWiring, DemoStartsNoProgram) {
    auto dir = webtest::fresh_dir("demo_tools");
    auto tools = dir / "bin";
    auto log = dir / "ran.txt";
    write_recording_tools(tools, {"control", "schtasks", "powershell"}, log);
    set_system_tool_for_tests(SystemTool::control, tools / "control");
    set_system_tool_for_tests(SystemTool::schtasks, tools / "schtasks");
    set_system_tool_for_tests(SystemTool::powershell, tools / "powershell");
    const std::string old_path = env_var("PATH").value_or("");
    setenv("PATH", (tools.string() + ":" + old_path).c_str(), 1);
    auto data = dir / "data" / "demo";
    auto backend = start_backend(dir, data, default_app_config(),
                                 std::make_shared<DemoPlatform>(data / "demo_equalizerapo" / "config"),
                                 std::make_shared<webtest::OkChain>());
    const RouteHandlers handlers = program_route_handlers();
    auto ctx = std::make_shared<RequestContext>();
    ctx->token = "0123456789abcdef0123456789abcdef";
    ctx->backend = backend;
    ctx->root = dir;
    ctx->handlers = std::make_shared<const RouteHandlers>(handlers);
    std::shared_ptr<const RequestContext> shared = ctx;
    {
        webtest::ServerLoop loop([shared](std::unique_ptr<HttpRequest> r) { get_router(*r, shared); });
        auto post = [&](const std::string& path, const std::string& body) {
            return json_parse_strict_value(
                webtest::exchange(loop.port(), "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-token: " + ctx->token +
                                                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)
                    .body);
        };
        for (const char* what : {"sound", "recording"}) {
            auto r = post("/api/open", std::string("{\"what\":\"") + what + "\"}");
            ASSERT_TRUE(r) << what;
            EXPECT_EQ((*r)["ok"], false) << what;
            EXPECT_EQ((*r)["msg"], std::string(kControlPanelDemoText)) << what;
        }
        auto got = json_parse_strict_value(
            webtest::exchange(loop.port(), "GET /api/autostart HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").body);
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)["enabled"], false);
        EXPECT_EQ((*got)["msg"], std::string(kAutostartDemoText));
        for (const char* body : {"{\"on\":true}", "{\"on\":false}"}) {
            auto r = post("/api/autostart", body);
            ASSERT_TRUE(r) << body;
            EXPECT_EQ((*r)["ok"], false) << body;
            EXPECT_EQ((*r)["msg"], std::string(kAutostartDemoText)) << body;
        }
    }
    ASSERT_TRUE(wait_for_started_programs());
    EXPECT_FALSE(std::filesystem::exists(log)) << qvtest::read_all(log);
    // Outside the demo each stand-in runs and is seen: the absence above is
    // not that of a stand-in that cannot run.
    std::filesystem::remove(log);
    test::Rig rig;
    EXPECT_EQ(handlers.start_control(*rig.backend, "mmsys.cpl"), std::nullopt);
    for (bool on : {true, false}) handlers.autostart_set(*rig.backend, JsonValue::object({{"on", on}}));
    ASSERT_TRUE(wait_for_started_programs());
    std::string ran;
    for (const auto& line : sorted_lines(log)) ran += line.substr(0, line.find(' ')) + " ";
    for (const char* tool : {"control ", "powershell ", "schtasks "})
        EXPECT_NE(ran.find(tool), std::string::npos) << tool << "not run: " << ran;
    for (auto tool : {SystemTool::control, SystemTool::schtasks, SystemTool::powershell})
        set_system_tool_for_tests(tool, {});
    setenv("PATH", old_path.c_str(), 1);
    std::filesystem::remove_all(dir);
}
#endif

}  // namespace
}  // namespace qva
