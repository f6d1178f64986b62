// qvaudio's tray: its texts and callbacks over the core library's tray, the
// cached start-with-Windows flag behind the menu's check mark, and the
// balloon that tells the user the program keeps running.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "autostart.h"
#include "tray.h"

namespace qva {

class Backend;

// The program's name and version for the tray's texts, and the callbacks
// the tray runs (each may be empty).
struct TrayHooks {
    std::string name;     // "QV Audio"
    std::string version;  // "2.0.83"
    std::function<void()> show_ui;
    std::function<void()> hide_ui;
    std::function<bool()> window_open;
    std::function<void()> quit;
    // Starts the UI window's watcher (it keeps the menu's show/hide item
    // current) with the program name and window_open.
    std::function<void(const std::string& name, std::function<bool()> window_open)> start_window_watcher;
};

// What start_tray needs of its surroundings (tests put their own in place).
struct TrayStartEnv {
    AutostartOps autostart = system_autostart_ops();
    qvsuite::TrayThreadStarter start_thread = qvsuite::start_detached;
    std::function<void(std::chrono::milliseconds)> sleep;
};

inline constexpr const char* kTrayBalloonTitle = "QV Audio est\xC3\xA1 en la bandeja";
inline constexpr const char* kTrayBalloonBody =
    "Tu audio sigue aplicado aunque cierres la ventana. Doble clic en el \xC3\xAD" "cono para abrirla.";

inline constexpr const char* kAutostartUnknownText =
    "No se pudo saber si QV Audio se abre al iniciar Windows, as\xC3\xAD que no se cambi\xC3\xB3 nada. "
    "Vuelve a intentarlo.";

// The cached start-with-Windows flag; nothing while no query has answered.
std::optional<bool> autostart_flag();
// Sets the flag from the task query's answer, unless a refresh asked later
// has already set it. A query that failed (did not start, hung, or gave no
// boolean) is no answer: the flag keeps what was known.
void refresh_autostart_flag(const AutostartOps& ops);
// The Backend's start-with-Windows listener: refreshes the flag on a
// thread of its own.
void refresh_autostart_flag_async(const AutostartOps& ops,
                                  const qvsuite::TrayThreadStarter& start_thread = qvsuite::start_detached);
// Switches start with Windows, refreshes the flag, and answers the step's
// message (empty when it is not text). When the query after the switch
// fails, a switch that succeeded still tells the state.
std::string set_autostart(bool on, const AutostartOps& ops);
// The tray's item chosen while the state is unknown: asks again and answers
// why nothing was switched.
std::string autostart_unknown(const AutostartOps& ops);

qvsuite::TrayConfig app_tray_config(const std::filesystem::path& root, const TrayHooks& hooks,
                                    const AutostartOps& ops);

// Starts the tray at the end of start-up: flag refresh, the listener, the
// started flag that the quit sequence reads, the tray thread, and after 300 ms the balloon (not with
// --startup).
void start_tray(Backend& backend, const std::filesystem::path& root, bool startup, const TrayHooks& hooks,
                const TrayStartEnv& env = {});

}  // namespace qva
