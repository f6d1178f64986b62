// DemoPlatform: the simulated AudioPlatform of --demo (and of the Linux
// build). Fixed device tables and four environment variables, read at every
// call: QVA_DEMO_NOEQ, QVA_DEMO_WSP, QVA_DEMO_HW71, QVA_DEMO_CABLEMIC.
// No Core Audio, no registry, no threads; shell_open only prints a line.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "audio_platform.h"

namespace qva {

class DemoPlatform final : public AudioPlatform {
public:
    // Reads one environment variable; none when unset or not valid Unicode.
    using EnvReader = std::function<std::optional<std::string>(const char*)>;

    // config_dir: the simulated Equalizer APO config folder
    // (data/demo/demo_equalizerapo/config).
    explicit DemoPlatform(std::filesystem::path config_dir, EnvReader env = process_env_reader());

    static EnvReader process_env_reader();

    bool is_demo() override;
    bool can_deploy_plugins() override;
    ListAnswer device_list(const std::string& flow) override;
    void clear_probe_cache() override;
    std::int64_t device_channels(const std::string& endpoint_id) override;
    std::int64_t device_sample_rate(const std::string& endpoint_id) override;
    std::optional<std::string> device_guid(const std::string& endpoint_id) override;
    std::optional<JsonValue> eqapo_paths() override;
    JsonValue eqapo_diagnose(const std::string& endpoint_id) override;
    std::optional<std::string> eqapo_selector_path(const JsonValue& paths) override;
    bool open_eqapo_selector(const JsonValue& paths) override;
    JsonValue spatial_sound_state(const std::string& endpoint_id) override;
    int supports_71(const std::string& endpoint_id) override;
    ListAnswer spatial_formats() override;
    HotkeyAnswer set_hotkey(const std::string& action, const std::string& combination,
                            HotkeyCallback callback) override;
    bool set_ptt_key(const std::string& key, PttCallback callback) override;
    std::optional<JsonValue> voz_status(std::uint64_t keepalive_ms,
                                        std::optional<std::uint64_t> rec_request) override;
    std::optional<VozRecording> voz_recording(bool after) override;
    std::optional<std::string> check_vst_dll(const std::string& path) override;
    MicLevelReading mic_level(const std::string& endpoint_id) override;
    void shell_open(const std::string& target) override;
    void clear_hotkeys() override;

private:
    bool env_nonempty(const char* name) const;

    const std::filesystem::path config_dir_;
    const EnvReader env_;
};

}  // namespace qva
