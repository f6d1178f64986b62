// The updater's shared record of one data folder: what the last check found,
// where a download or installation stands, what the user dismissed and the
// outcome of the last apply step; its check record file and the status
// object the page reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json_value.h"

namespace qva {

class Backend;

inline constexpr std::uint64_t kDownloadCeiling = 256ull * 1024 * 1024;
inline constexpr std::chrono::steady_clock::duration kDownloadDeadline = std::chrono::minutes(30);

struct UpdateState {
    // Fixed at creation.
    std::filesystem::path data_dir;
    std::filesystem::path install_dir;
    std::string running_version;
    JsonValue result;  // last apply result, else null
    bool dry_run = false;

    // Monotonic clock of the party block and of the download's deadline
    // (tests put their own in place).
    std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
    // Bounds of one download: the most bytes taken when the manifest declares
    // no size, and the time the whole download may take.
    std::uint64_t download_ceiling = kDownloadCeiling;
    std::chrono::steady_clock::duration download_deadline = kDownloadDeadline;

    std::mutex mu;
    // Under mu.
    std::string phase = "idle";
    std::string msg;
    JsonValue last_check = 0;
    JsonValue latest;
    JsonValue dismissed;
    std::uint32_t pct = 0;
    // True only when a check of this process run verified the signature of
    // the document `latest` came from: a `signed` flag read back from the
    // check record file is never trusted on its own, and the installation
    // fetches and verifies the document again while this is false.
    bool verified_in_run = false;
};

using UpdateStatePtr = std::shared_ptr<UpdateState>;

// The record of the Backend's data folder, made on first use.
UpdateStatePtr update_state_for_root(Backend& backend);
// The same by folders (start-up and tests); the install folder is used only
// when the entry is made.
UpdateStatePtr update_state_for(const std::filesystem::path& data_dir, const std::filesystem::path& install_dir);
// Registry key of a data folder: its components, separators and a trailing
// separator not counted.
std::string update_registry_key(const std::filesystem::path& data_dir);

// The phases during which a download or an installation is under way.
bool update_phase_running(std::string_view phase);

void set_update_phase(UpdateState& state, std::string_view phase, std::optional<std::uint32_t> pct,
                      std::string_view msg);
// Writes <data>/actualizacion/estado.json; failures are ignored. Takes the
// lock itself.
void save_update_state(UpdateState& state);
JsonValue update_status_json(UpdateState& state, Backend& backend);
// The update_check preference: true when absent or null, else a copy.
JsonValue config_update_check(Backend& backend);
// Members of `extra` set in `base` when both are objects.
JsonValue merge_json_maps(JsonValue base, const JsonValue& extra);

std::filesystem::path update_folder(const UpdateState& state);

// Release notes as HTML for the page: each paragraph of the markup escaped.
std::string release_notes_html(std::string_view markup);

// The longest text of a stored apply result that reaches the page, in bytes.
inline constexpr std::size_t kStoredTextLimit = 1000;

inline constexpr std::string_view kPartyBlockedText = "Sal del party antes de actualizar.";

}  // namespace qva
