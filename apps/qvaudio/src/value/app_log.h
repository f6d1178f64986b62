// The root folder, the log qvaudio.log and config.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "json_text.h"
#include "sys.h"  // unix_now, read_json_file, program_folder

// The root folder: QVAUDIO_ROOT when set and not empty (taken unchanged),
// else program_folder(). Fixed at first use for the life of the process.
const std::filesystem::path& app_root();

// The root folder rule evaluated now, without caching (start-up uses app_root()).
std::filesystem::path compute_app_root();

// The log file of a root folder: root/data/qvaudio.log (also in demo mode).
std::filesystem::path log_path(const std::filesystem::path& root);

// Appends the text and "\n" to the log of app_root() under the process-wide
// log lock; creates the data folder first; every failure drops the line.
void log_line(std::string_view text);

// log_line for an explicit root folder (same lock).
void log_line_at(const std::filesystem::path& root, std::string_view text);

// At start: a log larger than 524,288 bytes is replaced by
// "[... registro recortado ...]\n" and its last 262,144 bytes.
void trim_log(const std::filesystem::path& root);

// The config.json object: defaults {"port": 8775, "tray": true, "party_url": ""}
// overridden by every member of the file whose key does not begin with "_".
using AppConfig = JsonValue;

// Defaults of AppConfig.
AppConfig default_app_config();

// Reads root/config.json over the defaults; a missing, broken or non-object
// file gives the defaults.
AppConfig load_app_config(const std::filesystem::path& root);

// The start port of AppConfig: "port" when it is an integer from 1 to 65535,
// else 8775 (8000.0, "9000", true all give 8775).
std::uint16_t app_config_port(const AppConfig& config);

// Whether the tray starts: false only when "tray" is the JSON value false.
bool app_config_tray(const AppConfig& config);

// "party_url" when it is a text, else "".
std::string app_config_party_url(const AppConfig& config);
