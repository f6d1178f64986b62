// Equalizer APO detection, registry value decoding, GUID search, the
// selector and the diagnosis with its diag_eqapo.json.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "eqapo_diag.h"
#include "json_file.h"
#include "json_text.h"
#include "platform_fakes.h"
#include "sys.h"
#include "windows_platform.h"

using namespace qva;
using test::reg_dword;
using test::reg_multi;
using test::reg_sz;
using test::utf16le;

namespace {

using test::read_all;
using test::scratch_dir;

RegValue decode(std::uint32_t type, const std::vector<std::uint8_t>& bytes) {
    return reg_value_from_data(type, bytes.data(), bytes.size());
}

const char* kEqKey = "SOFTWARE\\EqualizerAPO";

}  // namespace

TEST(RegistryValues, DecodingByType) {
    using Texts = std::vector<std::string>;
    // Texts: up to the first NUL, or the whole data without one; odd last byte ignored.
    EXPECT_EQ(decode(kRegSz, utf16le(u"abc\0junk")), RegValue(std::string("abc")));
    EXPECT_EQ(decode(kRegSz, utf16le(u"no nul")), RegValue(std::string("no nul")));
    auto odd = utf16le(u"ab");
    odd.push_back(0x41);
    EXPECT_EQ(decode(kRegSz, odd), RegValue(std::string("ab")));
    EXPECT_EQ(decode(kRegExpandSz, utf16le(u"%ProgramFiles%\\x\0")), RegValue(std::string("%ProgramFiles%\\x")));
    EXPECT_EQ(decode(kRegSz, utf16le(u"n\u00f1\xD800z")), RegValue(std::string("n\xC3\xB1\xEF\xBF\xBDz")));
    EXPECT_EQ(decode(kRegSz, {}), RegValue(std::string()));
    // Lists end at the first empty text; a last text without its NUL counts.
    EXPECT_EQ(decode(kRegMultiSz, utf16le(std::u16string(u"a\0\0b\0\0", 6))), RegValue(Texts{"a"}));
    EXPECT_EQ(decode(kRegMultiSz, utf16le(std::u16string(u"a\0bc", 4))), RegValue(Texts{"a", "bc"}));
    EXPECT_EQ(decode(kRegMultiSz, utf16le(std::u16string(u"\0a\0", 3))), RegValue(Texts{}));
    // Integers, little-endian; too short is "other".
    EXPECT_EQ(decode(kRegDword, {0x78, 0x56, 0x34, 0x12}), RegValue(std::uint64_t(0x12345678)));
    EXPECT_EQ(decode(kRegDword, {0xff, 0xff, 0xff, 0xff, 0x01}), RegValue(std::uint64_t(0xffffffff)));
    EXPECT_EQ(decode(kRegDword, {1, 2, 3}), RegValue(RegOther{}));
    EXPECT_EQ(decode(kRegQword, {1, 0, 0, 0, 0, 0, 0, 0x80}), RegValue(std::uint64_t(0x8000000000000001ull)));
    EXPECT_EQ(decode(kRegQword, {1, 0, 0, 0}), RegValue(RegOther{}));
    EXPECT_EQ(decode(kRegBinary, {1, 2}), RegValue(RegOther{}));
}

TEST(RegistryValues, ErrorText) {
    EXPECT_EQ(registry_error_text(2, "The system cannot find the file specified.\r\n"),
              "[WinError 2] The system cannot find the file specified");
    EXPECT_EQ(registry_error_text(5, "Acceso denegado. .. \t"), "[WinError 5] Acceso denegado");
    EXPECT_EQ(registry_error_text(1234, ""), "[WinError 1234] ");
}

TEST(Guids, SearchAndLastLowered) {
    const std::string g1 = "{0123ABCD-0000-4000-8000-00000000aaaa}";
    const std::string g2 = "{FFFFFFFF-1111-2222-3333-444444444444}";
    EXPECT_EQ(find_guids(g1 + g2), (std::vector<std::string>{g1, g2}));
    // Braces around braces: the inner 38 characters.
    const std::string inner = "{" + std::string(36, '-') + "}";
    EXPECT_EQ(find_guids("{" + inner + "}"), (std::vector<std::string>{inner}));
    EXPECT_TRUE(find_guids("{0123ABCD-0000-4000-8000-00000000aaaz}").empty());
    EXPECT_TRUE(find_guids(g1.substr(0, 37)).empty());
    EXPECT_EQ(last_guid_lower("{0.0.1.00000000}." + g2), "{ffffffff-1111-2222-3333-444444444444}");
    EXPECT_FALSE(last_guid_lower("{0.0.1.00000000}.{a1b2c3d4-0000-4000-8000-00000000mic1}").has_value());
    EXPECT_EQ(join_path_text("C:\\A", "b"), "C:\\A\\b");
    EXPECT_EQ(join_path_text("C:\\A\\", "b"), "C:\\A\\b");
    EXPECT_EQ(join_path_text("C:/A/", "b"), "C:/A/b");
    EXPECT_EQ(join_path_text("", "b"), "b");
}

TEST(EqapoPaths, DetectionTable) {
    struct Case {
        const char* name;
        std::vector<RegRawValue> values;
        bool default_folder;  // Program Files\EqualizerAPO exists
        std::optional<std::pair<std::string, std::string>> expected;
    };
    const std::string pf_eq = "D:\\PF\\EqualizerAPO";
    const std::vector<Case> cases = {
        {"install only", {reg_sz("InstallPath", "E:\\EQ")}, false, {{"E:\\EQ", "E:\\EQ\\config"}}},
        {"both", {reg_sz("InstallPath", "E:\\EQ"), reg_sz("ConfigPath", "F:\\cfg")}, false, {{"E:\\EQ", "F:\\cfg"}}},
        {"empty install", {reg_sz("InstallPath", ""), reg_sz("ConfigPath", "F:\\cfg")}, true, {{pf_eq, "F:\\cfg"}}},
        {"list install", {reg_multi("InstallPath", {"E:\\EQ"})}, true, {{pf_eq, pf_eq + "\\config"}}},
        {"list install, no folder", {reg_multi("InstallPath", {"E:\\EQ"})}, false, std::nullopt},
        {"config only, no folder", {reg_sz("ConfigPath", "F:\\cfg")}, false, std::nullopt},
        {"config of type DWORD", {reg_sz("InstallPath", "E:\\EQ"), reg_dword("ConfigPath", 1)}, false, {{"E:\\EQ", "E:\\EQ\\config"}}},
        {"nothing", {}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        auto reg = std::make_shared<test::FakeRegistry>();
        reg->key(RegRoot::LocalMachine, kEqKey).values = c.values;
        std::vector<std::string> asked;
        EqapoLocator where{reg, [] { return std::optional<std::string>("D:\\PF"); },
                           [&](const std::string& p) { asked.push_back(p); return c.default_folder && p == pf_eq; }};
        auto got = read_eqapo_paths(where);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(json_compact(*got), json_compact(eqapo_paths_json(c.expected->first, c.expected->second))) << c.name;
        }
    }
    // Only the 64-bit view is read.
    auto reg = std::make_shared<test::FakeRegistry>();
    reg->key(RegRoot::LocalMachine, kEqKey, kRegView32).values = {reg_sz("InstallPath", "E:\\EQ32")};
    EqapoLocator where{reg, [] { return std::nullopt; }, [](const std::string& p) { return p == "C:\\Program Files\\EqualizerAPO"; }};
    EXPECT_EQ(json_compact(*read_eqapo_paths(where)),
              R"({"install":"C:\\Program Files\\EqualizerAPO","config":"C:\\Program Files\\EqualizerAPO\\config"})");
}

TEST(EqapoPaths, FallbackIgnoresTheProgramFilesVariable) {
    // A user-set %ProgramFiles% must not become the install folder from which
    // an elevated qvaudio starts Equalizer APO's tools.
#ifdef _WIN32
    _wputenv_s(L"ProgramFiles", L"E:\\UserPF");
#else
    setenv("ProgramFiles", "E:\\UserPF", 1);
#endif
    auto reg = std::make_shared<test::FakeRegistry>();
    std::vector<std::string> asked;
    EqapoLocator where{reg, [] { return std::optional<std::string>("D:\\Known"); },
                       [&](const std::string& p) { asked.push_back(p); return true; }};
    auto got = read_eqapo_paths(where);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ((*got)["install"], "D:\\Known\\EqualizerAPO");
    EXPECT_EQ(asked, std::vector<std::string>{"D:\\Known\\EqualizerAPO"});
}

TEST(EqapoSelector, FindsTheToolAndStartsItInTheInstallFolder) {
    const std::string install = "C:\\Program Files\\EqualizerAPO";
    std::set<std::string> files;
    const JsonValue paths = eqapo_paths_json(install, join_path_text(install, "config"));

    auto starter = std::make_shared<test::FakeStarter>();
    WindowsPlatformSeams s;
    s.audio = std::make_shared<test::FakeCoreAudio>();
    s.registry = std::make_shared<test::FakeRegistry>();
    s.starter = starter;
    s.path_exists = [&](const std::string& p) { return files.count(p) > 0; };
    WindowsPlatform p(nullptr, ".", s);

    EXPECT_FALSE(p.eqapo_selector_path(paths).has_value());
    EXPECT_FALSE(p.open_eqapo_selector(paths));
    EXPECT_TRUE(starter->started.empty());

    files.insert(install + "\\Configurator.exe");
    EXPECT_EQ(p.eqapo_selector_path(paths), join_path_text(install, "Configurator.exe"));
    files.insert(install + "\\DeviceSelector.exe");
    EXPECT_EQ(p.eqapo_selector_path(paths), join_path_text(install, "DeviceSelector.exe"));
    EXPECT_TRUE(p.open_eqapo_selector(paths));
    ASSERT_EQ(starter->started.size(), 1u);
    EXPECT_EQ(starter->started[0].first, join_path_text(install, "DeviceSelector.exe"));
    EXPECT_EQ(starter->started[0].second, install);
    starter->result = false;
    EXPECT_FALSE(p.open_eqapo_selector(paths));

    for (const JsonValue& bad : {JsonValue(), JsonValue("x"), JsonValue::object(), JsonValue{{"install", 5}}})
        EXPECT_FALSE(p.eqapo_selector_path(bad).has_value());
}

namespace {

const std::string kGuid = "{aaaabbbb-0000-4000-8000-000000000001}";
const std::string kRenderId = "{0.0.0.00000000}." + kGuid;
const std::string kCaptureId = "{0.0.1.00000000}.{AAAABBBB-0000-4000-8000-000000000001}";
const std::string kChild = "SOFTWARE\\EqualizerAPO\\Child APOs";
const std::string kFxRender = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\" + kGuid + "\\FxProperties";
const std::string kFxCapture = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture\\" + kGuid + "\\FxProperties";
const std::string kOtherClass = "{11111111-2222-3333-4444-555555555555}";
std::string server_key(const std::string& clsid) { return "SOFTWARE\\Classes\\CLSID\\" + clsid + "\\InprocServer32"; }

}  // namespace

TEST(EqapoDiagnosis, DecisionTable) {
    struct Case {
        const char* name;
        std::function<void(test::FakeRegistry&)> setup;
        std::string id;
        JsonValue result;
        bool fx_err;
    };
    const std::vector<Case> cases = {
        {"child list names the GUID in upper case",
         [](test::FakeRegistry& r) { r.key(RegRoot::LocalMachine, kChild).subkeys = {"x", "{AAAABBBB-0000-4000-8000-000000000001}"}; },
         kRenderId, true, true},
        {"effect properties name the Equalizer APO class",
         [](test::FakeRegistry& r) {
             r.key(RegRoot::LocalMachine, kChild);
             r.key(RegRoot::LocalMachine, kFxRender).values = {reg_sz("{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5", "{EacD2258-FCAC-4FF4-B36D-419E924A6D79}")};
         },
         kRenderId, true, false},
        {"other class whose server is Equalizer APO's",
         [](test::FakeRegistry& r) {
             r.key(RegRoot::LocalMachine, kChild);
             r.key(RegRoot::LocalMachine, kFxCapture).values = {reg_multi("p", {"x", kOtherClass})};
             r.key(RegRoot::LocalMachine, server_key(kOtherClass)).values = {reg_sz("", "C:\\Program Files\\EQUALIZERapo\\EqualizerAPO.dll")};
         },
         kCaptureId, true, false},
        {"only other classes",
         [](test::FakeRegistry& r) {
             r.key(RegRoot::LocalMachine, kChild);
             r.key(RegRoot::LocalMachine, kFxRender).values = {reg_sz("p", kOtherClass)};
             r.key(RegRoot::LocalMachine, server_key(kOtherClass)).values = {reg_sz("", "C:\\Windows\\x.dll")};
         },
         kRenderId, false, false},
        {"no effect key, no child match", [](test::FakeRegistry& r) { r.key(RegRoot::LocalMachine, kChild).subkeys = {"other"}; },
         kRenderId, nullptr, true},
        {"child list unreadable, effects readable",
         [](test::FakeRegistry& r) { r.key(RegRoot::LocalMachine, kFxRender).values = {reg_sz("p", kOtherClass)}; }, kRenderId, false, false},
        {"capture id looks under Capture",
         [](test::FakeRegistry& r) {
             r.key(RegRoot::LocalMachine, kChild);
             r.key(RegRoot::LocalMachine, kFxRender).values = {reg_sz("p", kEqapoClsidLower)};
         },
         kCaptureId, nullptr, true},
    };
    for (const Case& c : cases) {
        test::FakeRegistry reg;
        c.setup(reg);
        JsonValue rec = eqapo_diagnosis_record(reg, c.id);
        ASSERT_TRUE(rec.is_object()) << c.name;
        EXPECT_EQ(json_compact(rec["result"]), json_compact(c.result)) << c.name;
        EXPECT_EQ(rec.contains("fx_err"), c.fx_err) << c.name;
        EXPECT_EQ(rec.contains("child_err"), std::string(c.name).find("child list unreadable") == 0) << c.name;
    }
    test::FakeRegistry reg;
    EXPECT_TRUE(eqapo_diagnosis_record(reg, "{0.0.1.00000000}.{a1b2c3d4-0000-4000-8000-00000000mic1}").is_null());
}

TEST(EqapoDiagnosis, RecordListsEverythingReadOnce) {
    test::FakeRegistry reg;
    reg.fail_open(RegRoot::LocalMachine, kChild, kRegView64, "[WinError 5] Acceso denegado");
    reg.key(RegRoot::LocalMachine, kFxRender).values = {
        reg_multi("a", {"pre " + kOtherClass + " mid {ABCDEF00-0000-0000-0000-000000000000}", "n"}),
        reg_dword("skip", 3),
        reg_sz("b", "again " + kOtherClass),
        RegRawValue{"c", kRegExpandSz, utf16le(u"{22222222-0000-0000-0000-000000000000}")},
        reg_sz("d", "{33333333-0000-0000-0000-000000000000}"),
    };
    // Server texts of each kind; the 32-bit view serves when the 64-bit lacks it.
    reg.key(RegRoot::LocalMachine, server_key(kOtherClass)).values = {reg_multi("", {"a", "b"})};
    reg.key(RegRoot::LocalMachine, server_key("{ABCDEF00-0000-0000-0000-000000000000}"), kRegView32).values = {reg_sz("", "C:\\x86\\s.dll")};
    reg.key(RegRoot::LocalMachine, server_key("{22222222-0000-0000-0000-000000000000}")).values = {reg_dword("", 42)};
    JsonValue rec = eqapo_diagnosis_record(reg, kRenderId);
    EXPECT_EQ(json_compact(rec),
              "{\"device\":\"" + kRenderId + "\",\"guid\":\"" + kGuid + "\",\"child\":[],"
              "\"fx\":{\"a\":[\"pre " + kOtherClass + " mid {ABCDEF00-0000-0000-0000-000000000000}\",\"n\"],"
              "\"b\":[\"again " + kOtherClass + "\"],\"c\":[\"{22222222-0000-0000-0000-000000000000}\"],"
              "\"d\":[\"{33333333-0000-0000-0000-000000000000}\"]},"
              "\"clsids\":{\"" + kOtherClass + "\":\"['a', 'b']\",\"{ABCDEF00-0000-0000-0000-000000000000}\":\"C:\\\\x86\\\\s.dll\","
              "\"{22222222-0000-0000-0000-000000000000}\":\"42\",\"{33333333-0000-0000-0000-000000000000}\":\"\"},"
              "\"child_err\":\"[WinError 5] Acceso denegado\",\"result\":false}");
    // The class named twice was looked up once (64-bit view only, found there).
    const auto n = std::count_if(reg.reads.begin(), reg.reads.end(),
                                 [](const std::string& r) { return r.find(kOtherClass) != std::string::npos; });
    EXPECT_EQ(n, 1);
}

TEST(EqapoDiagnosis, WritesEightLineFileAndLeavesItAloneWithoutGuid) {
    auto dir = scratch_dir("diag");
    test::FakeRegistry reg;
    reg.key(RegRoot::LocalMachine, kChild);
    reg.key(RegRoot::LocalMachine, kFxRender);
    EXPECT_EQ(eqapo_diagnose_to(reg, kRenderId, dir), JsonValue(false));
    const std::string expected = "{\r\n \"device\": \"" + kRenderId + "\",\r\n \"guid\": \"" + kGuid +
                                 "\",\r\n \"child\": [],\r\n \"fx\": {},\r\n \"clsids\": {},\r\n \"result\": false\r\n}";
    EXPECT_EQ(read_all(dir / "diag_eqapo.json"), expected);

    EXPECT_TRUE(eqapo_diagnose_to(reg, "no guid here", dir).is_null());
    EXPECT_EQ(read_all(dir / "diag_eqapo.json"), expected);
    EXPECT_FALSE(std::filesystem::exists(dir / "diag_eqapo.json.tmp"));

    // Non-ASCII and control characters as the document writer gives them.
    reg.key(RegRoot::LocalMachine, kFxRender).values = {RegRawValue{"Ñ\t", kRegSz, utf16le(u"\u00fc\u0001")}};
    eqapo_diagnose_to(reg, kRenderId, dir);
    EXPECT_NE(read_all(dir / "diag_eqapo.json").find("\"fx\": {\r\n  \"Ñ\\t\": [\r\n   \"ü\\u0001\"\r\n  ]\r\n }"),
              std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(EqapoDiagnosis, ConcurrentDiagnosesLeaveOneWholeFile) {
    auto dir = scratch_dir("diagmt");
    test::FakeRegistry reg;
    reg.key(RegRoot::LocalMachine, kChild);
    std::vector<std::thread> threads;
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) {
        char g[64];
        std::snprintf(g, sizeof g, "{0.0.0.00000000}.{%08d-0000-0000-0000-000000000000}", i);
        ids.push_back(g);
    }
    for (const auto& id : ids)
        threads.emplace_back([&, id] {
            for (int k = 0; k < 20; ++k) eqapo_diagnose_to(reg, id, dir);
        });
    for (auto& t : threads) t.join();
    const std::string text = read_all(dir / "diag_eqapo.json");
    bool one_of = false;
    for (const auto& id : ids) one_of = one_of || text == json_document_bytes(eqapo_diagnosis_record(reg, id));
    EXPECT_TRUE(one_of) << text;
    std::filesystem::remove_all(dir);
}
