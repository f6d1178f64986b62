// DemoPlatform: fixed tables and the four QVA_DEMO_* variables.
#include <gtest/gtest.h>

#include <cstdlib>

#include "demo_platform.h"
#include "json_text.h"

using namespace qva;

namespace {

struct Env {
    std::map<std::string, std::string> vars;
    DemoPlatform::EnvReader reader() {
        return [this](const char* n) -> std::optional<std::string> {
            auto it = vars.find(n);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    }
};

const std::filesystem::path kConfig = std::filesystem::path("root") / "data" / "demo" / "demo_equalizerapo" / "config";
const std::string kRender1 = "{0.0.0.00000000}.{6f1c2e7a-3b0d-4a9e-9d2c-0a1b2c3d4e5f}";
const std::string kRender2 = "{0.0.0.00000000}.{9a8b7c6d-1111-4222-8333-444455556666}";
const std::string kRender3 = "{0.0.0.00000000}.{11112222-3333-4444-5555-666677778888}";
const std::string kMic1 = "{0.0.1.00000000}.{a1b2c3d4-0000-4000-8000-00000000mic1}";
const std::string kMic2 = "{0.0.1.00000000}.{a1b2c3d4-0000-4000-8000-00000000mic2}";
const std::string kCable = "{0.0.1.00000000}.{11112222-3333-4444-5555-6666777799aa}";

}  // namespace

TEST(DemoPlatform, DefaultsWithoutVariables) {
    Env env;
    DemoPlatform p(kConfig, env.reader());
    EXPECT_TRUE(p.is_demo());
    EXPECT_TRUE(p.can_deploy_plugins());

    auto render = p.device_list("render");
    ASSERT_TRUE(render.ok());
    EXPECT_EQ(json_compact(render.items),
              "[{\"id\":\"" + kRender1 + "\",\"name\":\"Audífonos (HyperX Cloud III)\",\"default\":true},"
              "{\"id\":\"" + kRender2 + "\",\"name\":\"Altavoces (Realtek(R) Audio)\",\"default\":false},"
              "{\"id\":\"" + kRender3 + "\",\"name\":\"CABLE Input (VB-Audio Virtual Cable)\",\"default\":false}]");
    auto capture = p.device_list("capture");
    EXPECT_EQ(json_compact(capture.items),
              "[{\"id\":\"" + kMic1 + "\",\"name\":\"Micrófono (HyperX Cloud III)\",\"default\":true},"
              "{\"id\":\"" + kMic2 + "\",\"name\":\"Micrófono (Realtek Audio)\",\"default\":false},"
              "{\"id\":\"" + kCable + "\",\"name\":\"CABLE Output (VB-Audio Virtual Cable)\",\"default\":false,\"comm\":false}]");
    // Every other flow text gives the render list.
    for (const char* flow : {"", "Capture", "x"}) EXPECT_EQ(json_compact(p.device_list(flow).items), json_compact(render.items));

    EXPECT_EQ(json_compact(p.spatial_sound_state(kRender1)), R"({"on":true,"objects":15})");
    auto paths = p.eqapo_paths();
    ASSERT_TRUE(paths.has_value());
    // install is the parent of the config folder, both as text.
    EXPECT_EQ((*paths)["install"].get<std::string>(), kConfig.parent_path().string());
    EXPECT_EQ((*paths)["config"].get<std::string>(), kConfig.string());

    EXPECT_EQ(p.supports_71(kRender1), kNo71);
    EXPECT_EQ(p.supports_71(kRender2), kHas71);
    EXPECT_EQ(p.supports_71(kRender3), kNo71);
}

TEST(DemoPlatform, VariableMatrix) {
    struct Case {
        const char* var;
        std::optional<std::string> value;
        std::function<void(DemoPlatform&)> check;
    };
    auto wsp = [](bool on) {
        return [on](DemoPlatform& p) {
            EXPECT_EQ(json_compact(p.spatial_sound_state("any")), on ? R"({"on":true,"objects":15})" : R"({"on":false,"objects":0})");
        };
    };
    auto eq = [](bool present) { return [present](DemoPlatform& p) { EXPECT_EQ(p.eqapo_paths().has_value(), present); }; };
    auto hw71 = [](int other) {
        return [other](DemoPlatform& p) {
            EXPECT_EQ(p.supports_71(kRender1), other);
            EXPECT_EQ(p.supports_71("no id at all"), other);
            EXPECT_EQ(p.supports_71(kRender2), kHas71);
        };
    };
    auto cable = [](bool dflt) {
        return [dflt](DemoPlatform& p) {
            auto c = p.device_list("capture").items;
            EXPECT_EQ(c[0]["default"], true);
            EXPECT_EQ(c[2]["default"], dflt);
            EXPECT_EQ(c[2]["comm"], false);
        };
    };
    const std::vector<Case> cases = {
        {"QVA_DEMO_WSP", std::nullopt, wsp(true)},   {"QVA_DEMO_WSP", "1", wsp(true)},
        {"QVA_DEMO_WSP", "0", wsp(false)},           {"QVA_DEMO_WSP", "true", wsp(false)},
        {"QVA_DEMO_WSP", "", wsp(false)},            {"QVA_DEMO_WSP", " 1", wsp(false)},
        {"QVA_DEMO_NOEQ", std::nullopt, eq(true)},   {"QVA_DEMO_NOEQ", "", eq(true)},
        {"QVA_DEMO_NOEQ", "0", eq(false)},           {"QVA_DEMO_NOEQ", "1", eq(false)},
        {"QVA_DEMO_HW71", std::nullopt, hw71(kNo71)}, {"QVA_DEMO_HW71", "1", hw71(kHas71)},
        {"QVA_DEMO_HW71", "true", hw71(kNo71)},      {"QVA_DEMO_HW71", "", hw71(kNo71)},
        {"QVA_DEMO_CABLEMIC", std::nullopt, cable(false)}, {"QVA_DEMO_CABLEMIC", "", cable(false)},
        {"QVA_DEMO_CABLEMIC", "0", cable(true)},     {"QVA_DEMO_CABLEMIC", "si", cable(true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.var) + "=" + c.value.value_or("(unset)"));
        Env env;
        if (c.value) env.vars[c.var] = *c.value;
        DemoPlatform p(kConfig, env.reader());
        c.check(p);
    }
}

TEST(DemoPlatform, VariablesAreReadAtEveryCall) {
    Env env;
    DemoPlatform p(kConfig, env.reader());
    EXPECT_TRUE(p.eqapo_paths().has_value());
    env.vars["QVA_DEMO_NOEQ"] = "1";
    EXPECT_FALSE(p.eqapo_paths().has_value());
}

TEST(DemoPlatform, PerDeviceAnswers) {
    Env env;
    DemoPlatform p(kConfig, env.reader());
    for (const auto& [id, ch] : std::vector<std::pair<std::string, int>>{
             {kRender1, 2}, {kRender2, 8}, {kRender3, 8}, {kMic1, 2}, {kMic2, 2}, {kCable, 8}, {"nothing", 2}}) {
        EXPECT_EQ(p.device_channels(id), ch) << id;
        EXPECT_EQ(p.device_sample_rate(id), 48000) << id;
    }
    EXPECT_EQ(p.device_guid(kRender1), "{6f1c2e7a-3b0d-4a9e-9d2c-0a1b2c3d4e5f}");
    EXPECT_EQ(p.device_guid(kMic1), "{demo}");
    EXPECT_EQ(p.device_guid(kMic2), "{demo}");
    EXPECT_EQ(p.device_guid(""), "{demo}");
    EXPECT_EQ(p.device_guid("{0.0.0.00000000}.{AAAAAAAA-0000-0000-0000-000000000001}{BBBBBBBB-0000-0000-0000-00000000000C}"),
              "{bbbbbbbb-0000-0000-0000-00000000000c}");
}

TEST(DemoPlatform, FixedAnswersAndDroppedCallbacks) {
    Env env;
    DemoPlatform p(kConfig, env.reader());
    int fired = 0;
    auto hk = std::make_shared<const std::function<void()>>([&] { ++fired; });
    HotkeyAnswer a = p.set_hotkey("preset_next", "Ctrl+Alt+P", hk);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.message, "Atajo: Ctrl+Alt+P");
    EXPECT_EQ(p.set_hotkey("ab", "", hk).message, "Atajo: ");
    EXPECT_EQ(hk.use_count(), 1);  // nothing kept
    auto ptt = std::make_shared<const std::function<void(bool)>>([&](bool) { ++fired; });
    EXPECT_TRUE(p.set_ptt_key("nonsense key", ptt));
    EXPECT_EQ(ptt.use_count(), 1);
    p.clear_hotkeys();
    EXPECT_EQ(fired, 0);

    EXPECT_EQ(p.eqapo_diagnose("anything"), JsonValue(true));
    EXPECT_EQ(p.eqapo_selector_path(JsonValue()), "DeviceSelector.exe");
    EXPECT_TRUE(p.open_eqapo_selector(JsonValue::object()));
    EXPECT_FALSE(p.voz_status(1, 2).has_value());
    EXPECT_FALSE(p.voz_recording(true).has_value());
    EXPECT_FALSE(p.check_vst_dll("C:\\nowhere\\x.dll").has_value());
    MicLevelReading m = p.mic_level(kMic1);
    EXPECT_FALSE(m.level.has_value());
    EXPECT_FALSE(m.error.has_value());
    auto f = p.spatial_formats();
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(json_compact(f.items),
              R"([{"id":"sonic","name":"Windows Sonic para auriculares","installed":true,"free":true,"app":""},)"
              R"({"id":"dolby","name":"Dolby Atmos for Headphones","installed":true,"free":false,"app":"Dolby Access"},)"
              R"({"id":"dts","name":"DTS Headphone:X","installed":false,"free":false,"app":"DTS Sound Unbound"}])");

    testing::internal::CaptureStdout();
    p.shell_open("C:\\Users\\x\\carpeta");
    p.clear_probe_cache();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "(demo) abrir C:\\Users\\x\\carpeta\n");
}

TEST(DemoPlatform, ProcessEnvironmentReader) {
    auto read = DemoPlatform::process_env_reader();
#ifndef _WIN32
    setenv("QVA_TEST_DEMO_VAR", "1", 1);
    EXPECT_EQ(read("QVA_TEST_DEMO_VAR"), "1");
    setenv("QVA_TEST_DEMO_VAR", "", 1);
    EXPECT_EQ(read("QVA_TEST_DEMO_VAR"), "");
    setenv("QVA_TEST_DEMO_VAR", "\xff\xfe", 1);  // not valid Unicode: absent
    EXPECT_FALSE(read("QVA_TEST_DEMO_VAR").has_value());
    unsetenv("QVA_TEST_DEMO_VAR");
#else
    _wputenv_s(L"QVA_TEST_DEMO_VAR", L"s\u00ed");
    EXPECT_EQ(read("QVA_TEST_DEMO_VAR"), "s\xC3\xAD");
    _wputenv_s(L"QVA_TEST_DEMO_VAR", L"");
#endif
    EXPECT_FALSE(read("QVA_TEST_DEMO_VAR").has_value());
}
