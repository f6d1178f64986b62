// Test doubles for the backend tests: an audio chain that answers success
// (with factory-example lines) or a failure text and records its calls, and a
// platform whose devices and answers a test sets up field by field.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio_chain.h"
#include "backend.h"
#include "backend_values.h"
#include "effective_settings.h"
#include "json_value.h"
#include "test_files.h"

namespace qva::test {

// Lets backend tests run a real Backend with no audio hardware and no Equalizer APO. Rig ties the
// pieces together: it fills the platform with two render devices, prepares the settings documents
// and hands everything to Backend::create. A test then changes public fields of the two doubles,
// drives the backend, and reads the counters and recorded arguments. The doubles also meet each
// other: an apply on the chain asks the backend's platform for channels and rate, so values set
// there end up in the BackendState.
class FakeChain : public AudioChain {
public:
    // Next answers: failure when set, else success with these lines.
    std::optional<std::string> fail_with;
    std::vector<std::string> disabled_lines;

    int apply_calls = 0;
    int remove_calls = 0;
    std::vector<JsonValue> applied_states;  // state_doc at each apply
    // Holds the arguments of the latest removal in parameter order: config folder, config.txt,
    // include file, backup folder. Each call overwrites the one before.
    std::vector<std::filesystem::path> removed;

    // The call is counted and its state recorded before the failure check, so failed applies show
    // up too. A failure, or a state without a chosen device, leaves the last_* fields as they
    // were.
    EqapoApplyResult apply_eqapo(Backend& backend, BackendState& state) override {
        ++apply_calls;
        applied_states.push_back(state.state_doc);
        if (fail_with) return EqapoApplyResult::failure(*fail_with);
        // As the real routine does before it writes config.txt.
        if (auto id = chosen_device_id(state.state_doc)) {
            const JsonValue& route = json_get_or_null(state.state_doc, "sp_route");
            state.last_device = json_get_or_null(state.state_doc, "device");
            // The "windows" route fixes two channels without asking the platform. With
            // channels[id] = 8, that route gives 2 and leaves channel_calls alone, while another
            // route, or one that is missing or not a string, gives 8 and adds one call.
            state.last_channels = (route.is_string() && route.get<std::string>() == "windows")
                                      ? 2
                                      : backend.platform().device_channels(*id);
            state.last_rate = backend.platform().device_sample_rate(*id);
        }
        return EqapoApplyResult::success(disabled_lines);
    }

    std::optional<std::string> remove_integration(const std::filesystem::path& config_dir,
                                                  const std::filesystem::path& config_txt,
                                                  const std::filesystem::path& include_file,
                                                  const std::filesystem::path& backup_dir) override {
        ++remove_calls;
        removed = {config_dir, config_txt, include_file, backup_dir};
        return std::nullopt;
    }
};

// Only channel_calls is atomic. The other fields have no lock, so changing them while another
// thread queries the platform is a data race.
class FakePlatform : public AudioPlatform {
public:
    JsonValue render = JsonValue::array();
    JsonValue capture = JsonValue::array();
    bool render_fails = false;
    bool capture_fails = false;
    std::map<std::string, std::int64_t> channels;  // default 2
    std::map<std::string, std::int64_t> rates;     // default 48000
    std::optional<JsonValue> paths;                // eqapo_paths
    JsonValue spatial_on = nullptr;                // "on" of spatial_sound_state
    int hw71 = kNo71;
    bool demo = false;
    std::atomic<int> channel_calls{0};

    bool is_demo() override { return demo; }
    bool can_deploy_plugins() override { return true; }
    // Any flow other than "render", even a misspelt one, gets the capture answer. A failure flag
    // hides the list without emptying it.
    ListAnswer device_list(const std::string& flow) override {
        if (flow == "render") return render_fails ? ListAnswer::failure("sin lista") : ListAnswer::of(render);
        return capture_fails ? ListAnswer::failure("sin lista") : ListAnswer::of(capture);
    }
    void clear_probe_cache() override {}
    // The id is not checked against the device lists, so an unknown device also reports 2
    // channels.
    std::int64_t device_channels(const std::string& id) override {
        ++channel_calls;
        auto it = channels.find(id);
        return it == channels.end() ? 2 : it->second;
    }
    std::int64_t device_sample_rate(const std::string& id) override {
        auto it = rates.find(id);
        return it == rates.end() ? 48000 : it->second;
    }
    std::optional<std::string> device_guid(const std::string&) override { return std::nullopt; }
    std::optional<JsonValue> eqapo_paths() override { return paths; }
    JsonValue eqapo_diagnose(const std::string&) override { return true; }
    std::optional<std::string> eqapo_selector_path(const JsonValue&) override { return std::string("sel.exe"); }
    bool open_eqapo_selector(const JsonValue&) override { return true; }
    JsonValue spatial_sound_state(const std::string&) override {
        JsonValue o = JsonValue::object();
        o["on"] = spatial_on;
        o["objects"] = 0u;
        return o;
    }
    int supports_71(const std::string&) override { return hw71; }
    ListAnswer spatial_formats() override { return ListAnswer::of(JsonValue::array()); }
    // Registration reports success but drops the callback, so no key press ever arrives through
    // this double.
    HotkeyAnswer set_hotkey(const std::string&, const std::string&, HotkeyCallback) override { return {true, ""}; }
    bool set_ptt_key(const std::string&, PttCallback) override { return true; }
    std::optional<JsonValue> voz_status(std::uint64_t, std::optional<std::uint64_t>) override { return std::nullopt; }
    std::optional<VozRecording> voz_recording(bool) override { return std::nullopt; }
    std::optional<std::string> check_vst_dll(const std::string&) override { return std::nullopt; }
    MicLevelReading mic_level(const std::string&) override { return {}; }
    void shell_open(const std::string&) override {}
    void clear_hotkeys() override {}

    // An earlier default device keeps its flag and repeated ids are not refused, so the caller
    // must pass true at most once for a realistic list.
    void add_render(const std::string& id, const std::string& name, bool is_default) {
        JsonValue o = JsonValue::object();
        o["id"] = id;
        o["name"] = name;
        o["default"] = is_default;
        render.push_back(std::move(o));
    }
};

using qvtest::TempDir;

// A repeated name keeps its last value.
inline JsonValue obj(std::initializer_list<std::pair<const char*, JsonValue>> members) {
    JsonValue o = JsonValue::object();
    for (const auto& [k, v] : members) o[k] = v;
    return o;
}

inline std::vector<std::string> keys_of(const JsonValue& o) {
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
}

} // namespace qva::test

#include "settings_docs.h"

namespace qva::test {

inline constexpr const char* kHeadphones = "{0.0.0.00000000}.{11111111-0000-0000-0000-000000000001}";
inline constexpr const char* kSpeakers = "{0.0.0.00000000}.{22222222-0000-0000-0000-000000000002}";

// A Backend over a fresh data folder, a fake platform with two render
// devices and the fake chain; the settings state is a normalised default
// document with the headphones chosen.
struct Rig {
    // Declared first and so destroyed last: the folder outlives the Rig's own reference to the
    // backend.
    TempDir dir;
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::shared_ptr<FakeChain> chain = std::make_shared<FakeChain>();
    std::shared_ptr<Backend> backend;
    // Time stands still until a test changes this. The quarter second is exact in binary, so
    // equality checks on it are reliable.
    double clock = 1700000000.25;

    Rig() {
        platform->add_render(kHeadphones, "Auriculares (USB)", true);
        platform->add_render(kSpeakers, "Altavoces", false);
        BackendInit init;
        init.install_dir = dir.path();
        init.data_dir = dir.path();
        init.platform = platform;
        init.chain = chain;
        init.documents.state_doc = default_state_document();
        // Chosen before normalising, so that the device goes through the same pass as the
        // defaults.
        init.documents.state_doc["device"] = kHeadphones;
        normalize_state_document(init.documents.state_doc);
        init.documents.prefs_doc = default_preferences_document();
        init.documents.history_doc = default_history_document();
        backend = Backend::create(std::move(init));
        // The lambda keeps the Rig's address, so the Rig must not be moved or copied, and must
        // outlive any use of this clock.
        backend->set_clock([this] { return clock; });
    }
    // The object from lock_state() is a temporary that ends with the return, so the reference is
    // used without its protection.
    JsonValue& state() { return backend->lock_state()->state_doc; }  // only while no one else holds the lock
    JsonValue& history() { return backend->lock_state()->history_doc; }
};

} // namespace qva::test
