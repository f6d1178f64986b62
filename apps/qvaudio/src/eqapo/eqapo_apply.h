// apply_eqapo: the one routine through which a settings state reaches the
// sound of the machine. It asks the platform about Equalizer APO and the
// output device, prepares what the configuration points to (plug-in copies,
// the head-response set, rendered rooms), takes the one-time backup of
// config.txt, makes config.txt include qvaudio.txt, and replaces qvaudio.txt.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "audio_chain.h"
#include "state_view.h"
#include "sys.h"

namespace qva {

class Backend;
struct BackendState;

struct EqapoOptions {
    // The program's version text (the include file writes "v" before it).
    std::string version = kStateVersion;
    // Step of the running microphone diagnosis (0 when none runs). Empty:
    // the process-wide diagnosis record, read under its own lock.
    std::function<int()> diag_step;
    // The pause after a refused replacement of the include file.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Renames a file over another (the system's replacing rename by default).
    std::function<std::optional<FileError>(const std::filesystem::path&, const std::filesystem::path&)> move;
};

inline constexpr int kIncludeMoveAttempts = 5;
inline constexpr std::chrono::milliseconds kIncludeMovePause{100};

inline constexpr std::string_view kEqapoMissing = "Equalizer APO no est\xC3\xA1 instalado.";
inline constexpr std::string_view kHrirMissing =
    "Faltan los archivos de QV Spatial (carpeta hrir). Vuelve a instalar QV Audio.";
inline constexpr std::string_view kEqapoBusy = "Equalizer APO est\xC3\xA1 ocupado; intenta de nuevo.";

// The caller holds the Backend state lock; `state` is the state it guards.
EqapoApplyResult apply_eqapo(Backend& backend, BackendState& state, const EqapoOptions& options);

}  // namespace qva
