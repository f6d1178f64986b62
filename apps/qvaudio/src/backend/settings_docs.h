// The three settings documents of the data folder: estado.json (settings
// state), preferencias.json (preferences) and historial.json (undo history):
// their defaults, reading over the defaults, the start-up migration and the
// repair of the settings state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "backend.h"

namespace qva {

// A calibration profile holds at most this many points (the page measures 6
// or 11): fitting them costs the square of their number, under the state lock.
inline constexpr std::size_t kMaxCalibrationPoints = 64;

JsonValue default_state_document();
JsonValue default_preferences_document();
JsonValue default_history_document();

enum class DocumentFile {
    missing,   // no file: the defaults, nothing to keep
    read,      // read and merged over the defaults
    unusable,  // present but unreadable, not UTF-8, malformed or not an object
};

struct DocumentLoad {
    JsonValue doc;
    DocumentFile file = DocumentFile::missing;
};

// The file's object merged over a copy of the defaults (one level deep).
DocumentLoad read_json_over_defaults(const std::filesystem::path& path, const JsonValue& defaults);
JsonValue load_json_over_defaults(const std::filesystem::path& path, const JsonValue& defaults);

// A document file that could not be used is moved aside before anything is
// saved over it: to NAME.bad, or NAME.bad.1, .2, ... when older ones exist.
// Returns the new path, or none when the move failed. Logs either way.
std::optional<std::filesystem::path> set_aside_unusable(const std::filesystem::path& path);

// First half of the start-up migration: loads the three documents from the
// data folder (moving unusable ones aside) and migrates old keys; a stored
// calibration profile with too many points keeps its first ones (logged).
// Saves nothing.
LoadedDocuments load_documents(const std::filesystem::path& data_dir);

// Second half, with the Backend built and its state lock held: default
// output device, spatial route repair and normalisation; saves estado.json
// only when the route was repaired or the normalisation changed something.
void migrate_after_build(Backend& backend, BackendState& state);

// Repairs the settings state in place; true when anything changed.
bool normalize_state_document(JsonValue& doc);

// The ten band gains of base's curve plus the offsets, limited to -12..12.
JsonValue absolute_band_gains(const JsonValue& snapshot, const JsonValue& base, const JsonValue& offsets);

// Saves a document whole; on failure logs the reason and answers it.
std::optional<std::string> save_document_reporting(const std::filesystem::path& path, const JsonValue& doc);
inline bool save_document(const std::filesystem::path& path, const JsonValue& doc) {
    return !save_document_reporting(path, doc).has_value();
}

} // namespace qva
