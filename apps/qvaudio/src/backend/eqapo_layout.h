// Where Equalizer APO's files and the program's files beside them sit: the
// configuration folder with config.txt, the include file and the program's
// plug-in and head-set copies, the backup of config.txt in the data folder,
// and the plug-ins and head sets shipped in the install folder. One place
// names each of them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qva {

class Backend;

inline constexpr std::string_view kConfigFileName = "config.txt";
inline constexpr std::string_view kIncludeFileName = "qvaudio.txt";
inline constexpr std::string_view kPluginFolder = "qvaudio_dsp";
inline constexpr std::string_view kHrirFolder = "qvaudio_hrir";
inline constexpr std::string_view kBackupFolder = "respaldo_equalizerapo";
inline constexpr std::string_view kBackupFileName = "config_original.txt";
// The plug-ins, by the name of their DLL (and of their copies' prefix).
inline constexpr std::string_view kDynPluginName = "qvdyn";
inline constexpr std::string_view kVozPluginName = "qvvoz";

// A plug-in as shipped: <install>/dsp/<name>.dll.
std::filesystem::path shipped_plugin(const std::filesystem::path& install_dir, std::string_view name);

struct EqapoLayout {
    std::filesystem::path config_dir;   // Equalizer APO's configuration folder
    std::filesystem::path install_dir;  // the program's folder
    std::filesystem::path data_dir;     // the program's data folder

    std::filesystem::path config_txt() const { return config_dir / kConfigFileName; }
    std::filesystem::path include_file() const { return config_dir / kIncludeFileName; }
    // Where the include file is written before it replaces the old one.
    std::filesystem::path include_temp() const { return config_dir / (std::string(kIncludeFileName) + ".tmp"); }
    std::filesystem::path backup_dir() const { return data_dir / kBackupFolder; }
    std::filesystem::path backup_file() const { return backup_dir() / kBackupFileName; }
    // The plug-in copies (<name>_<hash8>.dll) and the head-set copies.
    std::filesystem::path plugin_copies() const { return config_dir / kPluginFolder; }
    std::filesystem::path head_copies() const { return config_dir / kHrirFolder; }
    std::filesystem::path head_copy(const std::filesystem::path& head) const { return head_copies() / head; }

    std::filesystem::path plugin_source(std::string_view name) const { return shipped_plugin(install_dir, name); }
    std::filesystem::path head_source(const std::filesystem::path& head) const {
        return install_dir / "hrir" / head;
    }
};

// The layout around the Equalizer APO installation the platform reports;
// none when Equalizer APO is not installed.
std::optional<EqapoLayout> eqapo_layout(Backend& backend);

// Undoes the program's integration through the backend's audio chain: none
// when that worked or Equalizer APO is not installed, else the error text.
std::optional<std::string> remove_eqapo_integration(Backend& backend);

}  // namespace qva
