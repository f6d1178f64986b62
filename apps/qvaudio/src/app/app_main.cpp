#include "app_main.h"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app_log.h"
#include "app_tray.h"
#include "backend.h"
#include "backend_startup.h"
#include "demo_platform.h"
#include "input_thread.h"
#include "overlay_start.h"
#include "quit.h"
#include "routes.h"
#include "program_wiring.h"
#include "session_token.h"
#include "startup_maintenance.h"
#include "sys.h"
#include "thread_start.h"
#include "tray.h"
#include "ui_window.h"
#include "uninstall.h"
#include "update_actions.h"

namespace qva {

namespace {

std::string decimal(std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Show requests from the page, the tray and a second start: any web page can
// ask through GET /api/show, so requests that arrive while one is handled or
// just after it are dropped, and only handled ones reach the log.
ShowRequests g_show_requests;

void show_ui_requested() {
    g_show_requests.run([] {
        log_line("Mostrando la ventana de QV Audio.");
        show_or_open_ui_window();
    });
}

}  // namespace

TrayHooks program_tray_hooks(std::function<void()> show_ui, std::function<void()> quit) {
    QuitWindowHooks quit_hooks = quit_window_hooks();
    quit_hooks.tray_started = qvsuite::tray_started;
    quit_hooks.close_tray_window = qvsuite::close_tray_window;
    quit_hooks.close_ui_window = close_ui_window;
    set_quit_window_hooks(std::move(quit_hooks));
    TrayHooks hooks;
    hooks.name = std::string(kAppName);
    hooks.version = std::string(kAppVersion);
    hooks.show_ui = std::move(show_ui);
    hooks.hide_ui = hide_ui_window;
    hooks.window_open = ui_window_visible;
    hooks.start_window_watcher = [](const std::string& name, std::function<bool()> window_open) {
        WatcherHooks watcher_hooks{qvsuite::set_tray_window_visible,
                                   [](const std::string& title, const std::string& text) {
                                       qvsuite::show_balloon(title, text);
                                   }};
        start_detached_thread([name, window_open, watcher_hooks] { window_watcher(name, window_open, watcher_hooks); });
    };
    hooks.quit = std::move(quit);
    return hooks;
}

std::vector<std::uint16_t> http_port_candidates(std::uint16_t start_port) {
    std::vector<std::uint16_t> ports;
    const std::uint32_t end = std::min<std::uint32_t>(std::uint32_t{start_port} + 20, 65535);
    for (std::uint32_t p = start_port; p < end; ++p)
        if (p != 0) ports.push_back(static_cast<std::uint16_t>(p));
    return ports;
}

std::optional<BoundServer> bind_http_server(std::uint16_t start_port, const ServerLimits& limits) {
    for (std::uint16_t p : http_port_candidates(start_port))
        if (auto server = HttpServer::bind(p, limits)) return BoundServer{server, p};
    return std::nullopt;
}

std::string ports_busy_log_line(std::uint16_t start_port) {
    return "No se pudo abrir el servidor local de QV Audio (puertos " + decimal(start_port) + "\xE2\x80\x93" +
           decimal(std::uint64_t{start_port} + 19) + " ocupados).";
}

std::optional<std::string> empty_route_slots_line(const RouteHandlers& handlers) {
    const auto empty = empty_route_slots(handlers);
    if (empty.empty()) return std::nullopt;
    std::string names;
    for (std::string_view name : empty) names += (names.empty() ? "" : ", ") + std::string(name);
    return "No se pudo iniciar QV Audio: rutas sin manejador (" + names + ").";
}

std::uint16_t choose_start_port(const StartOptions& options, const JsonValue& app_config) {
    if (options.port) return *options.port;
    return app_config_port(app_config);
}

std::string load_index_page(const std::filesystem::path& root, std::string_view token) {
    std::string bytes;
    std::string error;
    if (auto e = read_file_bytes(root / "ui" / "index.html", bytes)) error = file_error_display(*e);
    else if (!utf8_valid(bytes)) error = "stream did not contain valid UTF-8";
    if (!error.empty())
        return "<!doctype html><meta charset='utf-8'><title>QV Audio</title><p>QV Audio: no se encontró "
               "ui/index.html (" + error + "). Vuelve a descargar la app.</p>";
    replace_all(bytes, "__TOKEN__", token);
    replace_all(bytes, "__VERSION__", kAppVersion);
    return bytes;
}

std::vector<std::string> banner_lines(std::uint16_t port, bool demo) {
    std::string rule(60, '=');
    std::string second = "  QV Audio v" + std::string(kAppVersion) + " en marcha";
    if (demo) second += "  [DEMO]";
    return {rule, second, "  Compilación " + build_number() + " \xC2\xB7 " + std::string(kBuildDate),
            "  Interfaz: http://127.0.0.1:" + decimal(port) + "/", rule};
}

std::filesystem::path prepare_demo_eqapo(const std::filesystem::path& data_dir, bool seed_config) {
    std::filesystem::path folder = data_dir / "demo_equalizerapo" / "config";
    (void)create_folders(folder);
    std::filesystem::path config = folder / "config.txt";
    std::error_code ec;
    if (seed_config && !std::filesystem::exists(config, ec))
        (void)write_file_bytes(config, "Preamp: -6 dB\r\nInclude: example.txt\r\n");
    return folder;
}

namespace {

// Single-instance probe: true when a running instance took over.
bool hand_over_to_running_instance(const std::filesystem::path& root) {
    auto doc = read_json_file(instance_file_path(root));
    if (!doc || !doc->is_object()) return false;
    auto it = doc->find("port");
    if (it == doc->end() || !it->is_number_unsigned()) return false;
    std::uint64_t port = it->get<std::uint64_t>();
    if (port < 1 || port > 65535) return false;
    auto page = loopback_get(static_cast<std::uint16_t>(port), "/", std::chrono::milliseconds(1500));
    if (!page || page->find("QV Audio") == std::string::npos) return false;
    if (!loopback_get(static_cast<std::uint16_t>(port), "/api/show", std::chrono::milliseconds(2000))) {
        set_ui_url("http://127.0.0.1:" + decimal(port) + "/");
        show_or_open_ui_window();
    }
    return true;
}

}  // namespace

int app_main(const std::vector<std::string>& args) {
    // The update library's apply step is a mode of its own.
    if (auto request = read_apply_request(args)) {
        (void)apply_update(*request);
        return 0;
    }
    StartOptions options = read_start_options(args);
    if (!options.demo && !options.version) {
        if (auto refusal = normal_start_refusal()) {
            write_stderr_line(*refusal);
            return 2;
        }
    }
    // The root folder, and the log trimmed before anything is written to it.
    const std::filesystem::path& root = app_root();
    trim_log(root);
    // --version prints and ends.
    if (options.version) {
        log_line(version_line());
        write_stdout_line(version_line());
        return 0;
    }
    // --uninstall asks for administrator rights first.
    if (options.uninstall) {
        if (!options.no_elevate && !process_is_admin() && relaunch_elevated({"--uninstall", "--no-elevate"})) return 0;
        run_uninstaller(path_utf8(root));
        return 0;
    }
    // The routes' handlers, all of them set: a slot that a change left empty
    // ends the program here, before anything starts, rather than failing the
    // first request that reaches it.
    auto handlers = std::make_shared<const RouteHandlers>(program_route_handlers());
    if (auto unwired = empty_route_slots_line(*handlers)) {
        log_line(*unwired);
        write_stderr_line(*unwired);
        return 1;
    }
    // config.json and the program's name for the windows.
    AppConfig config = load_app_config(root);
    set_app_name(std::string(kAppName));
    // A normal start hands over to a running instance, else asks for
    // administrator rights (Equalizer APO's configuration needs them).
    if (!options.demo) {
        if (hand_over_to_running_instance(root)) return 0;
        if (!options.no_elevate && !process_is_admin()) {
            auto relaunch = args_without_no_elevate(args);
            relaunch.push_back("--no-elevate");
            if (relaunch_elevated(relaunch)) return 0;
            log_line("Aviso: sin permisos de administrador no se puede escribir la configuración de Equalizer APO.");
        }
    }
    // The data folder and the platform: the simulation in demo mode.
    std::filesystem::path data_dir = root / "data";
    if (options.demo) data_dir /= "demo";
    (void)create_folders(data_dir);
    AudioPlatformPtr platform;
    if (options.demo) {
        auto noeq = env_text("QVA_DEMO_NOEQ");
        platform = std::make_shared<DemoPlatform>(prepare_demo_eqapo(data_dir, !noeq || noeq->empty()));
    } else {
        platform = make_system_platform(data_dir);
    }
    // The backend with its documents, history and audio chain.
    auto backend = start_backend(root, data_dir, config, platform, program_audio_chain());
    set_global_backend(backend);
    // The hotkeys and push-to-talk key (the cleanup thread joins here once built).
    program_startup_hooks(*backend);
    // One apply now, then the start-up retries on their own thread.
    startup_apply_once(*backend);
    std::weak_ptr<Backend> weak = backend;
    start_named_thread("qva-startup", [weak] {
        startup_apply_loop(weak, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
    });
    // The update check, when enabled, idle and the last one is over a day old.
    set_update_quit_hook([] { quit_app(); });
    if (!start_update_check_at_start(*backend)) std::_Exit(1);
    // The party overlay (not in demo mode) waits up to 3 s for its window; a
    // host thread that cannot start at all ends the program.
    if (!backend->platform().is_demo() && !start_overlay(*backend)) std::_Exit(1);
    // The session token of the page.
    auto token = make_session_token();
    if (!token) {
        // Without randomness any local program could guess the token.
        log_line("No se pudo generar la clave de sesión de QV Audio.");
        info_box("No se pudo generar la clave de sesión de QV Audio.", "QV Audio");
        app_shutdown(*backend);
        return 0;
    }
    // The first port to try, the page with its token, and the show and quit
    // callbacks of the routes.
    std::uint16_t start_port = choose_start_port(options, config);
    std::string page = load_index_page(root, *token);
    auto show_ui = std::make_shared<const std::function<void()>>(show_ui_requested);
    auto quit = std::make_shared<const std::function<void()>>([] { quit_app(); });
    // The local web service on the first free port.
    auto fail_to_serve = [&] {
        log_line(ports_busy_log_line(start_port));
        info_box("No se pudo abrir el servidor local de QV Audio (puertos ocupados).", "QV Audio");
        app_shutdown(*backend);
        return 0;
    };
    auto bound = bind_http_server(start_port);
    if (!bound) return fail_to_serve();
    // The request loop on its own thread.
    auto context = std::make_shared<RequestContext>();
    context->token = *token;
    context->index_page = std::move(page);
    context->backend = backend;
    context->show_ui = show_ui;
    context->quit = quit;
    context->port = bound->port;
    context->root = root;
    context->handlers = handlers;
    std::shared_ptr<const RequestContext> shared_context = context;
    auto server = bound->server;
    if (!start_named_thread("qva-http", [server, shared_context] { request_loop(server, shared_context); }))
        return fail_to_serve();
    // The page's address, for the UI window.
    set_ui_url("http://127.0.0.1:" + decimal(bound->port) + "/");
    // The instance file, which a second normal start reads to hand over.
    if (!options.demo) {
        JsonValue inst = JsonValue::object();
        inst["port"] = bound->port;
        inst["pid"] = current_process_id();
        inst["version"] = std::string(kAppVersion);
        (void)write_json_atomic(instance_file_path(root), inst);
    }
    // The banner.
    for (const auto& line : banner_lines(bound->port, options.demo)) log_line(line);
    write_stdout_line("QV Audio en marcha: " + ui_url());
    // The UI window opens on a thread of its own, so that start-up goes on;
    // a program that cannot start it ends at once.
    if (!options.no_window && !options.startup && !qvsuite::start_detached(open_window_thread))
        exit_after_failed_start();
    // Without --demo: the maintenance pass on a thread of its own (a thread
    // that cannot start ends the program), then the tray unless config.json
    // switches it off.
    if (!options.demo && !qvsuite::start_detached(startup_maintenance)) exit_after_failed_start();
    if (!options.demo && app_config_tray(config))
        start_tray(*backend, root, options.startup, program_tray_hooks(show_ui_requested, [] { quit_app(); }));
    if (!qvsuite::tray_supported())
        log_line("En este sistema no hay bandeja ni overlay de QV Audio: solo existen en Windows.");
    // The main thread then waits: the quit sequence ends the process.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace qva
