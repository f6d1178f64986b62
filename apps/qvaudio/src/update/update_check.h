// The update check: fetch the update document, verify the Ed25519 signature
// of its manifest with the product's update key, validate the manifest and
// record the outcome in the UpdateState. Never downloads or installs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update_state.h"

namespace qva {

// The update-signing key built into the program: none in this build, so the
// key file decides.
inline constexpr std::string_view kBuiltinUpdateKey = "";
inline constexpr std::string_view kUpdateKeyFile = "clave_actualizaciones.pub";
inline constexpr std::size_t kUpdateBodyLimit = 200'000;

// The key of an install folder: the built-in text, else the key file in the
// install folder, else in its "qa" subfolder; none when none decodes.
std::optional<std::array<std::uint8_t, 32>> load_update_key(const std::filesystem::path& install_dir);

// The document address: QV_UPDATE_URL when set and not empty, else the site's.
std::string update_document_url();

// "QVAudio/<version> (actualizaciones)" and no-cache, the headers of the
// check and of the download.
std::string update_user_agent(std::string_view running_version);

// The reason a body is not valid UTF-8, in the reader's words; none when valid.
std::optional<std::string> utf8_error_text(std::string_view bytes);

// What one fetch of the update document gave: the reason it was refused
// (empty when it was not), whether a document arrived, whether its signature
// was verified, and the record and phase a valid document gives.
struct CheckOutcome {
    std::string reason;
    bool received = false;
    bool verified = false;
    std::optional<JsonValue> record;
    std::string phase;
    std::string msg;
};

// Fetches, verifies and validates the update document; touches no state.
CheckOutcome fetch_update_document(const UpdateState& state);
// Records an outcome: last_check when a document arrived, latest and whether
// it was verified when a record was built, and phase and msg when
// `set_phase` holds and no installation owns the phase. Then saves.
void commit_update_check(UpdateState& state, const CheckOutcome& outcome, bool set_phase);

// One check; every failure ends as phase "error".
void update_check_worker(UpdateState& state);
void update_check_thread(UpdateStatePtr state);

}  // namespace qva
