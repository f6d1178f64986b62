// AudioPlatform: the one door from the rest of qvaudio to the machine —
// Windows audio endpoints and their probes, Equalizer APO's installation and
// diagnosis, global hotkeys and the push-to-talk key, the microphone meter,
// the microphone plug-in's shared block, plug-in file checks and the shell.
//
// Two implementations: WindowsPlatform (real work, Core Audio on the
// "qva-com" worker) and DemoPlatform (simulated, used by --demo and on
// Linux). Callers hold one std::shared_ptr<AudioPlatform> and never learn
// which one they have, except through is_demo().
//
// Every operation may be called from any thread at any time; none throws.
// Texts are UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json_text.h"

namespace qva {

using JsonValue = ::JsonValue;

// Shared callables handed to set_hotkey / set_ptt_key. The platform keeps the
// first callback given for an action; later ones are dropped.
using HotkeyCallback = std::shared_ptr<const std::function<void()>>;
using PttCallback = std::shared_ptr<const std::function<void(bool key_down)>>;

// A list answer (device_list, spatial_formats): the array of answer objects,
// or the error text that stands in its place.
struct ListAnswer {
    JsonValue items = JsonValue::array();  // always an array; empty on error
    std::optional<std::string> error;

    bool ok() const { return !error.has_value(); }
    static ListAnswer of(JsonValue array) {
        ListAnswer a;
        a.items = std::move(array);
        return a;
    }
    static ListAnswer failure(std::string text) {
        ListAnswer a;
        a.error = std::move(text);
        return a;
    }
};

// set_hotkey's answer: whether the action is now as asked, and the Spanish
// message for the user.
struct HotkeyAnswer {
    bool ok = false;
    std::string message;
};

// mic_level's answer: a plain pair, not JSON.
struct MicLevelReading {
    std::optional<double> level;       // dB of the last published peak
    std::optional<std::string> error;  // why the meter could not run
};

// voz_recording's answer: the block's sample rate and one recorded area.
struct VozRecording {
    std::uint32_t rate = 0;
    std::vector<std::int16_t> samples;
};

// ---- Answer objects (JsonValue objects with a fixed key order) -------------

// EndpointInfo: {"id", "name", "default"[, "comm"]}.
inline JsonValue endpoint_info(const std::string& id, const std::string& name, bool is_default,
                               std::optional<bool> comm = std::nullopt) {
    JsonValue o = JsonValue::object();
    o["id"] = id;
    o["name"] = name;
    o["default"] = is_default;
    if (comm) o["comm"] = *comm;
    return o;
}

// SpatialSoundState: {"on": bool or null, "objects": unsigned}.
inline JsonValue spatial_sound_state_json(std::optional<bool> on, std::uint64_t objects) {
    JsonValue o = JsonValue::object();
    if (on)
        o["on"] = *on;
    else
        o["on"] = nullptr;
    o["objects"] = objects;
    return o;
}

// SpatialFormatInfo: {"id", "name", "installed", "free", "app"}.
inline JsonValue spatial_format_info(const std::string& id, const std::string& name, bool installed,
                                     bool free, const std::string& app) {
    JsonValue o = JsonValue::object();
    o["id"] = id;
    o["name"] = name;
    o["installed"] = installed;
    o["free"] = free;
    o["app"] = app;
    return o;
}

// EqapoPaths: {"install": text, "config": text}.
inline JsonValue eqapo_paths_json(const std::string& install, const std::string& config) {
    JsonValue o = JsonValue::object();
    o["install"] = install;
    o["config"] = config;
    return o;
}

// supports_71 answers.
enum : int { kNo71 = 0, kHas71 = 1, kUnknown71 = 2 };

// The 22 operations, in their fixed order.
class AudioPlatform {
public:
    virtual ~AudioPlatform() = default;

    virtual bool is_demo() = 0;
    virtual bool can_deploy_plugins() = 0;
    // flow "render" lists playback endpoints; any other text lists capture.
    virtual ListAnswer device_list(const std::string& flow) = 0;
    virtual void clear_probe_cache() = 0;
    virtual std::int64_t device_channels(const std::string& endpoint_id) = 0;     // 2 when unknown
    virtual std::int64_t device_sample_rate(const std::string& endpoint_id) = 0;  // 48000 when unknown
    virtual std::optional<std::string> device_guid(const std::string& endpoint_id) = 0;
    virtual std::optional<JsonValue> eqapo_paths() = 0;
    // true, false or null (cannot tell).
    virtual JsonValue eqapo_diagnose(const std::string& endpoint_id) = 0;
    virtual std::optional<std::string> eqapo_selector_path(const JsonValue& paths) = 0;
    virtual bool open_eqapo_selector(const JsonValue& paths) = 0;
    virtual JsonValue spatial_sound_state(const std::string& endpoint_id) = 0;
    virtual int supports_71(const std::string& endpoint_id) = 0;  // kNo71, kHas71, kUnknown71
    virtual ListAnswer spatial_formats() = 0;
    virtual HotkeyAnswer set_hotkey(const std::string& action, const std::string& combination,
                                    HotkeyCallback callback) = 0;
    virtual bool set_ptt_key(const std::string& key, PttCallback callback) = 0;
    virtual std::optional<JsonValue> voz_status(std::uint64_t keepalive_ms,
                                                std::optional<std::uint64_t> rec_request) = 0;
    virtual std::optional<VozRecording> voz_recording(bool after) = 0;
    // none: the file loads and exports VSTPluginMain; otherwise why not.
    virtual std::optional<std::string> check_vst_dll(const std::string& path) = 0;
    virtual MicLevelReading mic_level(const std::string& endpoint_id) = 0;
    virtual void shell_open(const std::string& target) = 0;
    virtual void clear_hotkeys() = 0;
};

using AudioPlatformPtr = std::shared_ptr<AudioPlatform>;

}  // namespace qva
