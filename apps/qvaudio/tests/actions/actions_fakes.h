// Test doubles of the action tests: a platform whose microphone, shared
// block, hotkey and push-to-talk answers a test scripts, on top of the
// backend tests' fake platform and chain.
#pragma once

#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "backend_fakes.h"
#include "json_file.h"
#include "json_reader.h"

namespace qva::test {

class ScriptedPlatform : public FakePlatform {
public:
    // Shared block: the status to answer (none: no block) and what was asked.
    std::optional<JsonValue> status;
    std::vector<std::optional<std::uint64_t>> rec_requests;
    std::vector<std::uint64_t> keepalives;
    std::optional<VozRecording> recording;
    std::vector<bool> recording_asks;

    // Level meter: the function answers each call (default: no level).
    std::function<MicLevelReading(const std::string&)> level;
    int level_calls = 0;

    // Hotkeys and push-to-talk.
    std::map<std::string, HotkeyAnswer> hotkey_answers;  // default ok
    std::map<std::string, std::string> bound;           // action -> combination
    std::map<std::string, HotkeyCallback> hotkey_callbacks;
    bool ptt_accepts = true;
    std::vector<std::string> ptt_keys;
    PttCallback ptt_callback;

    std::vector<std::string> opened;
    bool selector_opens = true;
    std::optional<std::string> dll_error;

    std::optional<JsonValue> voz_status(std::uint64_t keepalive, std::optional<std::uint64_t> rec) override {
        keepalives.push_back(keepalive);
        rec_requests.push_back(rec);
        return status;
    }
    std::optional<VozRecording> voz_recording(bool after) override {
        recording_asks.push_back(after);
        return recording;
    }
    MicLevelReading mic_level(const std::string& id) override {
        ++level_calls;
        return level ? level(id) : MicLevelReading{};
    }
    HotkeyAnswer set_hotkey(const std::string& action, const std::string& combination, HotkeyCallback cb) override {
        bound[action] = combination;
        if (!hotkey_callbacks.count(action)) hotkey_callbacks[action] = cb;  // the platform keeps the first
        auto it = hotkey_answers.find(action);
        return it == hotkey_answers.end() ? HotkeyAnswer{true, ""} : it->second;
    }
    bool set_ptt_key(const std::string& key, PttCallback cb) override {
        ptt_keys.push_back(key);
        if (!ptt_callback) ptt_callback = cb;
        return ptt_accepts;
    }
    void shell_open(const std::string& target) override { opened.push_back(target); }
    bool open_eqapo_selector(const JsonValue&) override { return selector_opens; }
    std::optional<std::string> check_vst_dll(const std::string&) override { return dll_error; }

    void add_capture(const std::string& id, const std::string& name, bool is_default) {
        JsonValue o = JsonValue::object();
        o["id"] = id;
        o["name"] = name;
        o["default"] = is_default;
        capture.push_back(std::move(o));
    }
};

// The backend rig with the scripted platform in place of the plain fake.
struct ActionsRig : Rig {
    std::shared_ptr<ScriptedPlatform> pf = std::make_shared<ScriptedPlatform>();

    ActionsRig() {
        pf->render = platform->render;
        BackendInit init;
        init.install_dir = dir.path();
        init.data_dir = dir.path();
        init.platform = pf;
        init.chain = chain;
        {
            auto guard = backend->lock_state();
            init.documents.state_doc = guard->state_doc;
            init.documents.prefs_doc = guard->prefs_doc;
            init.documents.history_doc = guard->history_doc;
        }
        backend = Backend::create(std::move(init));
        backend->set_clock([this] { return clock; });
    }

    // The document as saved on disk (null when never saved).
    JsonValue saved(const std::filesystem::path& file) const {
        auto doc = load_json_document(file);
        return doc ? *doc : JsonValue();
    }
    JsonValue saved_state() const { return saved(backend->state_path()); }
    JsonValue saved_prefs() const { return saved(backend->prefs_path()); }
    JsonValue events() { return JsonValue(backend->events().events_after(0)); }
};

// The values_strictly_equal check with the two texts in the failure message.
inline ::testing::AssertionResult same_json(const JsonValue& a, const JsonValue& b) {
    if (values_strictly_equal(a, b)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << json_compact(a) << " != " << json_compact(b);
}

// Parses a JSON text with the program's reader (tests write expected values as text).
inline JsonValue J(const std::string& text) {
    auto v = parse_json_document_lenient(text);
    if (!v) ADD_FAILURE() << "bad JSON in test: " << text;
    return v ? *v : JsonValue();
}

} // namespace qva::test
