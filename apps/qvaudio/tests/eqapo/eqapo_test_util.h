// Shared pieces of the Equalizer APO writer's tests: byte-exact file reads
// and writes, the golden include files, and a platform with GUIDs and
// microphones on top of the backend's fake platform.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "backend_fakes.h"
#include "eqapo_apply.h"
#include "sys.h"
#include "value_test_util.h"

namespace qva::test {

using qvtest::read_all;
using qvtest::write_all;

inline std::filesystem::path test_data_dir() { return value_test::data_dir().parent_path() / "eqapo"; }

// A golden include file (LF line ends in the repository).
inline std::string golden(const std::string& name) { return read_all(test_data_dir() / name); }

inline std::string crlf(std::string_view lf_text) {
    std::string out;
    for (char c : lf_text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

inline void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

inline constexpr const char* kOutGuid = "{aaaaaaaa-0000-4000-8000-000000000001}";
inline constexpr const char* kOutId = "{0.0.0.00000000}.{AAAAAAAA-0000-4000-8000-000000000001}";
inline constexpr const char* kMicGuid = "{bbbbbbbb-0000-4000-8000-0000000000c1}";
inline constexpr const char* kMicId = "{0.0.1.00000000}.{BBBBBBBB-0000-4000-8000-0000000000C1}";

// The backend's fake platform with Equalizer APO in a folder of the test,
// the GUIDs of the endpoint ids and one microphone.
class EqapoPlatform : public FakePlatform {
public:
    bool deploy = true;
    bool eqapo_installed = true;
    std::filesystem::path config_dir;

    explicit EqapoPlatform(std::filesystem::path config) : config_dir(std::move(config)) {
        add_render(kOutId, "Auriculares", true);
        JsonValue mic = JsonValue::object();
        mic["id"] = kMicId;
        mic["name"] = "Micro USB";
        mic["default"] = true;
        capture.push_back(mic);
    }
    bool can_deploy_plugins() override { return deploy; }
    std::optional<std::string> device_guid(const std::string& id) override {
        auto open = id.rfind('{');
        if (open == std::string::npos) return std::nullopt;
        std::string g = id.substr(open);
        for (char& c : g) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return g;
    }
    std::optional<JsonValue> eqapo_paths() override {
        if (!eqapo_installed) return std::nullopt;
        return eqapo_paths_json(path_utf8(config_dir.parent_path()), path_utf8(config_dir));
    }
};

// A Backend over a scratch folder: install/ (dsp, hrir), data/, eqapo/config.
struct EqapoRig {
    TempDir dir;
    std::filesystem::path install = dir.path() / "install";
    std::filesystem::path data = dir.path() / "data";
    std::filesystem::path config = dir.path() / "eqapo" / "config";
    std::shared_ptr<EqapoPlatform> platform = std::make_shared<EqapoPlatform>(config);
    std::shared_ptr<Backend> backend;
    EqapoOptions options;
    std::vector<std::chrono::milliseconds> sleeps;
    int diag = 0;

    // The backend's audio chain is a fake unless one is given (the
    // program's own, make_eqapo_chain, to run the whole apply).
    explicit EqapoRig(std::shared_ptr<AudioChain> chain = std::make_shared<FakeChain>()) {
        std::filesystem::create_directories(install);
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(config);
        options.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
        options.diag_step = [this] { return diag; };
        BackendInit init;
        init.install_dir = install;
        init.data_dir = data;
        init.platform = platform;
        init.chain = std::move(chain);
        init.documents.state_doc = default_state_document();
        init.documents.state_doc["device"] = kOutId;
        init.documents.state_doc["active"] = true;
        init.documents.state_doc["preset"] = "plano";
        init.documents.state_doc["dyn_on"] = false;
        init.documents.state_doc["spatial_on"] = false;
        init.documents.prefs_doc = default_preferences_document();
        init.documents.history_doc = default_history_document();
        backend = Backend::create(std::move(init));
    }

    EqapoApplyResult apply() {
        auto guard = backend->lock_state();
        return apply_eqapo(*backend, *guard, options);
    }
    void set(const std::string& key, JsonValue v) { backend->lock_state()->state_doc[key] = std::move(v); }
    std::string include_text() const { return read_all(config / "qvaudio.txt"); }
    std::string config_text() const { return read_all(config / "config.txt"); }
};

}  // namespace qva::test
