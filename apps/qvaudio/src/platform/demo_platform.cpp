/*
 * Answers the platform questions from constants, so callers get plausible devices without audio
 * hardware. The ids made up in device_list come back as input to later calls: device_channels and
 * supports_71 look for GUID fragments in them, so the tables and the markers must change together.
 * An environment reader handed to the constructor supplies the switches. The object holds no state
 * that changes, so its calls need no order and the two clear methods have nothing to do.
 */
#include "demo_platform.h"

#include <cstdio>
#include <cstdlib>

#include "endpoints.h"
#include "eqapo_registry.h"
#include "sys.h"

namespace qva {

namespace {

// First GUID group of the Realtek speakers' id. The cable marker below occurs in both the playback
// and the recording id of the cable.
const char* kMarker2ndRender = "9a8b7c6d";
const char* kMarkerCable = "11112222";

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

DemoPlatform::DemoPlatform(std::filesystem::path config_dir, EnvReader env)
    : config_dir_(std::move(config_dir)), env_(std::move(env)) {}

DemoPlatform::EnvReader DemoPlatform::process_env_reader() {
    return [](const char* name) { return env_text(name); };
}

// An empty value counts as unset, but other text counts as set, so "0" also answers true.
bool DemoPlatform::env_nonempty(const char* name) const {
    auto v = env_(name);
    return v && !v->empty();
}

bool DemoPlatform::is_demo() { return true; }
bool DemoPlatform::can_deploy_plugins() { return true; }

ListAnswer DemoPlatform::device_list(const std::string& flow) {
    JsonValue list = JsonValue::array();
    // Text other than "capture" gets the playback table, whereas flow_from_text in endpoints.cpp
    // treats unknown text as capture.
    if (flow == "capture") {
        list.push_back(endpoint_info("{0.0.1.00000000}.{a1b2c3d4-0000-4000-8000-00000000mic1}",
                                     "Micrófono (HyperX Cloud III)", true));
        list.push_back(endpoint_info("{0.0.1.00000000}.{a1b2c3d4-0000-4000-8000-00000000mic2}",
                                     "Micrófono (Realtek Audio)", false));
        list.push_back(endpoint_info("{0.0.1.00000000}.{11112222-3333-4444-5555-6666777799aa}",
                                     "CABLE Output (VB-Audio Virtual Cable)", env_nonempty("QVA_DEMO_CABLEMIC"),
                                     false));
    } else {
        list.push_back(endpoint_info("{0.0.0.00000000}.{6f1c2e7a-3b0d-4a9e-9d2c-0a1b2c3d4e5f}",
                                     "Audífonos (HyperX Cloud III)", true));
        list.push_back(endpoint_info("{0.0.0.00000000}.{9a8b7c6d-1111-4222-8333-444455556666}",
                                     "Altavoces (Realtek(R) Audio)", false));
        list.push_back(endpoint_info("{0.0.0.00000000}.{11112222-3333-4444-5555-666677778888}",
                                     "CABLE Input (VB-Audio Virtual Cable)", false));
    }
    return ListAnswer::of(std::move(list));
}

void DemoPlatform::clear_probe_cache() {}

std::int64_t DemoPlatform::device_channels(const std::string& id) {
    // The || binds tighter than ?:, so either marker gives 8 channels; the headphones match
    // neither and get 2.
    return contains(id, kMarker2ndRender) || contains(id, kMarkerCable) ? 8 : 2;
}

std::int64_t DemoPlatform::device_sample_rate(const std::string&) { return 48000; }

std::optional<std::string> DemoPlatform::device_guid(const std::string& id) {
    auto g = last_guid_lower(id);
    // The fallback means the answer has a value even for an id without a GUID.
    return g ? *g : std::string("{demo}");
}

std::optional<JsonValue> DemoPlatform::eqapo_paths() {
    if (env_nonempty("QVA_DEMO_NOEQ")) return std::nullopt;
    // For "demo_equalizerapo/config" the parent is "demo_equalizerapo"; a bare "config" has no
    // parent and stands in for it.
    const std::filesystem::path parent = config_dir_.has_parent_path() ? config_dir_.parent_path() : config_dir_;
    return eqapo_paths_json(path_utf8(parent), path_utf8(config_dir_));
}

JsonValue DemoPlatform::eqapo_diagnose(const std::string&) { return true; }

std::optional<std::string> DemoPlatform::eqapo_selector_path(const JsonValue&) {
    return std::string("DeviceSelector.exe");
}

bool DemoPlatform::open_eqapo_selector(const JsonValue&) { return true; }

JsonValue DemoPlatform::spatial_sound_state(const std::string&) {
    auto v = env_("QVA_DEMO_WSP");
    // Unset means on, so only a value other than "1", the empty text included, gives the off state
    // with 0 objects.
    const bool on = !v || *v == "1";
    return spatial_sound_state_json(on, on ? 15 : 0);
}

int DemoPlatform::supports_71(const std::string& id) {
    // The Realtek speakers support 7.1 whatever the environment says; other ids need QVA_DEMO_HW71
    // to be exactly "1". The cable can therefore report 8 channels and still answer kNo71.
    if (contains(id, kMarker2ndRender)) return kHas71;
    auto v = env_("QVA_DEMO_HW71");
    return v && *v == "1" ? kHas71 : kNo71;
}

ListAnswer DemoPlatform::spatial_formats() {
    return ListAnswer::of(spatial_format_list(true, false));
}

// The callback is dropped, so a key registered here reports success but does not fire.
HotkeyAnswer DemoPlatform::set_hotkey(const std::string&, const std::string& combination, HotkeyCallback) {
    return HotkeyAnswer{true, "Atajo: " + combination};
}

bool DemoPlatform::set_ptt_key(const std::string&, PttCallback) { return true; }

std::optional<JsonValue> DemoPlatform::voz_status(std::uint64_t, std::optional<std::uint64_t>) {
    return std::nullopt;
}

std::optional<VozRecording> DemoPlatform::voz_recording(bool) { return std::nullopt; }

std::optional<std::string> DemoPlatform::check_vst_dll(const std::string&) { return std::nullopt; }

MicLevelReading DemoPlatform::mic_level(const std::string&) { return MicLevelReading{}; }

void DemoPlatform::shell_open(const std::string& target) {
    // Without a console the write fails; that is fine.
    const std::string line = "(demo) abrir " + target + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Flushing shows the line at once even when stdout is a pipe, where it would otherwise wait in
    // the buffer.
    std::fflush(stdout);
}

void DemoPlatform::clear_hotkeys() {}

}  // namespace qva
