// Start-up of qvaudio: from the command line to a running backend with its
// local web service, in the order the program depends on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_platform.h"
#include "command_line.h"
#include "http_server.h"
#include "json_text.h"

namespace qva {

// The body of the main thread; returns the process exit code.
int app_main(const std::vector<std::string>& args);

// ---- pieces of start-up, separate so they can be tested

// The ports a start from start_port tries, in order: at most 20, never 0
// and never 65535.
std::vector<std::uint16_t> http_port_candidates(std::uint16_t start_port);
// The first of those ports that binds; none when all are taken.
struct BoundServer {
    std::shared_ptr<HttpServer> server;
    std::uint16_t port = 0;
};
std::optional<BoundServer> bind_http_server(std::uint16_t start_port, const ServerLimits& limits = {});
// "No se pudo abrir el servidor local de QV Audio (puertos p–q ocupados)."
std::string ports_busy_log_line(std::uint16_t start_port);

struct RouteHandlers;
// The log line of route handlers that leave slots empty, naming each one;
// none when every slot is set. Start-up ends on it before the server listens.
std::optional<std::string> empty_route_slots_line(const RouteHandlers& handlers);

// --port, else config.json "port", else 8775.
std::uint16_t choose_start_port(const StartOptions& options, const JsonValue& app_config);

// ui/index.html of the root with "__TOKEN__" and "__VERSION__" filled, or
// the fallback page naming the read error.
std::string load_index_page(const std::filesystem::path& root, std::string_view token);

// The five banner lines.
std::vector<std::string> banner_lines(std::uint16_t port, bool demo);

// The demo Equalizer APO folder with its seeded config.txt (unless
// QVA_DEMO_NOEQ is set); returns the folder.
std::filesystem::path prepare_demo_eqapo(const std::filesystem::path& data_dir, bool seed_config);

// The tray's callbacks for the program, and the quit sequence told how to
// find and close the tray.
struct TrayHooks;
TrayHooks program_tray_hooks(std::function<void()> show_ui, std::function<void()> quit);

// ---- platform pieces (app_main_win.cpp / app_main_posix.cpp)

// Sets up the process heap before anything else runs.
void tune_process_heap();
// The program's arguments after its own path, as UTF-8.
std::vector<std::string> process_arguments(int argc, char** argv);
std::uint32_t current_process_id();
// Writes one line to standard output (also from a GUI program whose output
// is redirected).
void write_stdout_line(std::string_view text);
void write_stderr_line(std::string_view text);
bool process_is_admin();
// Why a normal (not demo) start cannot run on this system; nothing when it can.
std::optional<std::string> normal_start_refusal();
// The platform of a normal start: Core Audio and the registry on Windows.
AudioPlatformPtr make_system_platform(const std::filesystem::path& data_dir);

}  // namespace qva
