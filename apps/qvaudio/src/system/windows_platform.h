// WindowsPlatform: the real AudioPlatform. Core Audio lists and probes run on
// the "qva-com" AudioWorker and are remembered in the ProbeCache; Equalizer
// APO detection and diagnosis read the registry on the caller's thread; the
// meter, hotkeys, push-to-talk key and the plug-in's shared block have their
// own records. Every Windows call sits behind a seam, so the same class runs
// natively against fakes in tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio_platform.h"
#include "audio_worker.h"
#include "endpoints.h"
#include "eqapo_registry.h"
#include "platform_clock.h"
#include "probe_cache.h"
#include "process_starter.h"

#include "hotkeys.h"
#include "mic_meter.h"
#include "ptt.h"
#include "voz_shm_access.h"

namespace qva {

struct WindowsPlatformSeams {
    std::shared_ptr<CoreAudioSeam> audio;  // used on the worker thread only
    std::shared_ptr<RegistryReader> registry;
    std::shared_ptr<ProcessStarter> starter;
    std::shared_ptr<const MonoClock> clock = steady_mono_clock();
    // The Program Files known folder.
    std::function<std::optional<std::string>()> program_files;
    std::function<bool(const std::string&)> is_folder = folder_exists_utf8;
    std::function<bool(const std::string&)> path_exists = path_exists_utf8;
    // Loads a plug-in file to check it (LoadLibraryExW + VSTPluginMain).
    std::function<std::optional<std::string>(const std::string&)> check_vst_dll;
    std::function<void(const std::string&)> shell_open;
    // How long a caller waits for the worker's answer, asked at each request
    // (tests shorten it only while they make a job hang).
    std::function<std::chrono::milliseconds()> job_timeout = [] { return kAudioJobTimeout; };
    // Left empty: the real ones of each record.
    std::optional<MeterEnv> meter_env;
    std::shared_ptr<HotkeyOs> hotkey_os;
    std::optional<PttEnv> ptt_env;
    VozBlockOpener voz_opener;
};

class WindowsPlatform final : public AudioPlatform {
public:
    WindowsPlatform(std::shared_ptr<JobSender> jobs, std::filesystem::path data_dir, WindowsPlatformSeams seams);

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
    std::optional<MixFormat> mix_format_job(const std::string& endpoint_id, std::string& error);
    std::int64_t mix_field(const char* kind, const std::string& endpoint_id, std::int64_t fallback,
                           bool channels);
    EqapoLocator locator() const;

    const std::shared_ptr<JobSender> jobs_;
    const std::filesystem::path data_dir_;
    const WindowsPlatformSeams seams_;
    ProbeCache cache_;
    std::shared_ptr<MicMeterState> meter_;
    HotkeyTable hotkeys_;
    PttSlot ptt_;
    VozShmSlot voz_;
};

#ifdef _WIN32
// The real seams: COM Core Audio, the registry, CreateProcessW, the Program
// Files known folder, LoadLibraryExW, ShellExecuteW.
WindowsPlatformSeams windows_seams();

// Starts "qva-com" and makes the platform on it (start-up in normal mode).
std::shared_ptr<AudioPlatform> make_windows_platform(const std::filesystem::path& data_dir);
#endif

}  // namespace qva
