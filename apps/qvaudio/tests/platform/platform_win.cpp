// WindowsPlatform against the real system (run under Wine): Core Audio
// endpoints and probes, the registry reads of Equalizer APO, the diagnosis
// file, the plug-in file check and the selector start.
#include <gtest/gtest.h>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core_audio_com_win.h"
#include "eqapo_registry.h"
#include "json_text.h"
#include "platform_fakes.h"
#include "sys.h"
#include "test_wait.h"
#include "windows_platform.h"

using namespace qva;
using namespace std::chrono_literals;

namespace {

using test::read_all;
using test::scratch_dir;

// The fixtures folder as a Windows path (Wine shows the Linux root as Z:).
std::string fixture(const char* name) {
    std::string p = QVA_PLATFORM_FIXTURES;
    // "/src/fix" becomes "Z:/src/fix", and the loop then turns it into "Z:\\src\\fix". A path that
    // does not start with a slash only gets its slashes changed.
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p + "\\" + name;
}

// Registry keys made by a test (each parent first), removed at its end,
// deepest first.
class ScratchKeys {
public:
    // Also runs when an ASSERT leaves the test early, so that no key stays behind for later tests.
    ~ScratchKeys() {
        // RegDeleteKeyExW refuses a key that still has subkeys, so children must go before their
        // parents. Each key is deleted in the view it was made in.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, wide(it->first).c_str(), it->second, 0);
    }
    // The caller owns the returned handle and must close it. Windows also creates missing parents
    // by itself, but those are not recorded in made_ and would stay behind, so a test creates each
    // parent through this class first.
    HKEY create(const std::string& path, REGSAM view = KEY_WOW64_64KEY) {
        HKEY k = nullptr;
        // EXPECT, because ASSERT cannot be used in a function that returns a value. After a
        // failure the handle returned is null.
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &k,
                                  nullptr),
                  ERROR_SUCCESS)
            << path;
        made_.emplace_back(path, view);
        return k;
    }
    void create_closed(const std::string& path, REGSAM view = KEY_WOW64_64KEY) { RegCloseKey(create(path, view)); }
    static void set_text(HKEY k, const char* name, const std::string& text, DWORD type = REG_SZ) {
        std::wstring w = wide(text);  // includes the NUL
        // A list needs a second NUL after that of its last item: "a\\0b" is stored as a, 0, b, 0,
        // 0.
        if (type == REG_MULTI_SZ) w.push_back(L'\0');
        RegSetValueExW(k, wide(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(w.data()),
                       static_cast<DWORD>(w.size() * sizeof(wchar_t)));
    }

private:
    std::vector<std::pair<std::string, REGSAM>> made_;
};

// Each call starts a worker of its own and uses the real Windows seams. The folder given is where
// eqapo_diagnose() writes its file.
std::shared_ptr<WindowsPlatform> real_platform(const std::filesystem::path& data) {
    return std::make_shared<WindowsPlatform>(start_audio_worker(), data, windows_seams());
}

}  // namespace

TEST(WinEndpoints, RenderListAndMixFormatOfWinesEndpoint) {
    auto p = real_platform(scratch_dir("ep"));
    const auto t0 = std::chrono::steady_clock::now();
    ListAnswer render = p->device_list("render");
    ASSERT_TRUE(render.ok()) << *render.error;
    // The checks below read items[0], so a system without a playback endpoint must stop here.
    ASSERT_GE(render.items.size(), 1u);
    int defaults = 0;
    for (const JsonValue& e : render.items) {
        const std::string id = e["id"].get<std::string>();
        // rfind with position 0 finds the text only at the start, so this is a prefix check.
        EXPECT_EQ(id.rfind("{0.0.0.00000000}.{", 0), 0u) << id;
        EXPECT_TRUE(p->device_guid(id).has_value());
        // Wine names its endpoints ("Out: default" for the ALSA default).
        EXPECT_NE(e["name"].get<std::string>(), "");
        EXPECT_NE(e["name"].get<std::string>(), "?");
        // Adds 1 for each true flag; exactly one endpoint may be the default.
        defaults += e["default"].get<bool>();
    }
    EXPECT_EQ(defaults, 1);
    const std::string id = render.items[0]["id"].get<std::string>();
    EXPECT_FALSE(render.items[0]["name"].get<std::string>().empty());

    // The mix format through the same COM calls, straight on this thread.
    ensure_com_initialized();
    // COM is initialised per thread, so the worker's setup does not serve this direct call. Its
    // result is the reference for what the platform answers below.
    auto direct = make_com_core_audio()->mix_format(id);
    ASSERT_TRUE(direct.ok()) << direct.error;
    EXPECT_EQ(p->device_channels(id), direct.value->channels);
    EXPECT_EQ(p->device_sample_rate(id), direct.value->rate);
    EXPECT_GE(direct.value->channels, 1);
    EXPECT_GE(direct.value->rate, 8000u);

    const JsonValue wsp = p->spatial_sound_state(id);
    EXPECT_TRUE(wsp.contains("on"));
    const int hw = p->supports_71(id);
    // The answer depends on the machine, so only the set of possible results is checked.
    EXPECT_TRUE(hw == kNo71 || hw == kHas71 || hw == kUnknown71);
    EXPECT_TRUE(p->device_list("capture").ok());
    // A bound on all the calls above together, so that a probe that hangs until its time limit
    // shows up.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
}

TEST(WinEndpoints, UnknownEndpointGivesFailureAnswers) {
    auto p = real_platform(scratch_dir("bad"));
    // Well formed, but names no existing endpoint, so each query goes through its real failure
    // path.
    const std::string id = "{0.0.0.00000000}.{deadbeef-0000-0000-0000-000000000000}";
    EXPECT_EQ(p->device_channels(id), 2);
    EXPECT_EQ(p->device_sample_rate(id), 48000);
    // An endpoint that cannot be activated reads as off, not as unknown.
    EXPECT_EQ(json_compact(p->spatial_sound_state(id)), R"({"on":false,"objects":0})");
    // Without an audio client no format can be tried, so the answer is "unknown" and not "no".
    EXPECT_EQ(p->supports_71(id), kUnknown71);
}

TEST(WinEndpoints, ComErrorTexts) {
    const std::string t = *check_hresult(E_INVALIDARG);
    // E_INVALIDARG is 0x80070057, printed as a signed 32-bit number.
    EXPECT_EQ(t.rfind("(-2147024809, '", 0), 0u) << t;
    const std::string tail = "', (None, None, None, 0, None))";
    // Keeps the subtraction below from wrapping around when the text is too short.
    ASSERT_GT(t.size(), tail.size());
    EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
    EXPECT_NE(t, "(-2147024809, 'Error no especificado'" + tail);  // the system's message is there
    // S_FALSE is 1, a success code, so there is no error text.
    EXPECT_FALSE(check_hresult(S_FALSE).has_value());
    const std::string none = *check_hresult(static_cast<HRESULT>(0xA0001234));
    EXPECT_EQ(none, "(" + std::to_string(static_cast<std::int32_t>(0xA0001234)) + ", 'Error no especificado" + tail);
}

TEST(WinRegistry, EqapoPathsFromBothKeysAndFallback) {
    auto p = real_platform(scratch_dir("reg"));
    // The test later creates and deletes this very key, so it must stop before touching a system
    // where the program is installed.
    ASSERT_FALSE(p->eqapo_paths().has_value()) << "Equalizer APO must not be installed in the test prefix";
    {
        // The block matters: its end deletes the key, and the last check of the test needs it
        // gone.
        ScratchKeys keys;
        HKEY k = keys.create("SOFTWARE\\EqualizerAPO");
        ScratchKeys::set_text(k, "InstallPath", "C:\\EQ Instalación");
        // An expandable string is accepted as text just like a plain one, and the accented letter
        // checks the conversion to UTF-8.
        ScratchKeys::set_text(k, "ConfigPath", "C:\\EQ Instalación\\cfg", REG_EXPAND_SZ);
        auto paths = p->eqapo_paths();
        ASSERT_TRUE(paths.has_value());
        EXPECT_EQ(json_compact(*paths), R"({"install":"C:\\EQ Instalación","config":"C:\\EQ Instalación\\cfg"})");

        // A list-typed InstallPath counts as missing: the Program Files folder
        // is tried, and without Equalizer APO there the answer is none.
        ScratchKeys::set_text(k, "InstallPath", "C:\\EQ", REG_MULTI_SZ);
        // Removed as well, so that the key no longer holds any usable path.
        RegDeleteValueW(k, L"ConfigPath");
        EXPECT_FALSE(p->eqapo_paths().has_value());
        PWSTR pf = nullptr;
        ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &pf)));
        const std::filesystem::path eq = std::filesystem::path(pf) / "EqualizerAPO";
        // Copied out before the buffer of the shell is freed on the next line.
        const std::string pf_text = narrow(pf);
        CoTaskMemFree(pf);
        std::filesystem::create_directories(eq);
        auto fallback = p->eqapo_paths();
        // Removed before the assertions, because a failing ASSERT would otherwise leave the folder
        // in Program Files and spoil later runs.
        std::filesystem::remove_all(eq);
        ASSERT_TRUE(fallback.has_value());
        EXPECT_EQ((*fallback)["install"], pf_text + "\\EqualizerAPO");
        // Without a registry value the settings folder is taken to be "config" under the install
        // folder.
        EXPECT_EQ((*fallback)["config"], pf_text + "\\EqualizerAPO\\config");
        RegCloseKey(k);
    }
    EXPECT_FALSE(p->eqapo_paths().has_value());
}

TEST(WinRegistry, ReaderValuesSubkeysAndErrors) {
    auto reg = make_windows_registry();
    ScratchKeys keys;
    HKEY k = keys.create("SOFTWARE\\QvaPlatformTest");
    // The explicit length 3 keeps the NUL inside the text, so two items are stored.
    ScratchKeys::set_text(k, "multi", std::string("a\0b", 3), REG_MULTI_SZ);
    // Four different bytes, so a wrong byte order would change the number read back.
    DWORD dw = 0x01020304;
    RegSetValueExW(k, L"dw", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dw), 4);
    keys.create_closed("SOFTWARE\\QvaPlatformTest\\Child1");
    RegCloseKey(k);

    auto multi = reg->read_value(RegRoot::LocalMachine, "SOFTWARE\\QvaPlatformTest", "multi", kRegView64);
    ASSERT_TRUE(multi.has_value());
    EXPECT_EQ(reg_value_from_raw(*multi), RegValue(std::vector<std::string>{"a", "b"}));
    auto d = reg->read_value(RegRoot::LocalMachine, "SOFTWARE\\QvaPlatformTest", "dw", kRegView64);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(reg_value_from_raw(*d), RegValue(std::uint64_t(0x01020304)));
    EXPECT_FALSE(reg->read_value(RegRoot::LocalMachine, "SOFTWARE\\QvaPlatformTest", "none", kRegView64).has_value());
    auto subs = reg->subkeys(RegRoot::LocalMachine, "SOFTWARE\\QvaPlatformTest", kRegView64);
    ASSERT_TRUE(subs.ok());
    // Only the child's own name is returned, not its full path.
    EXPECT_EQ(*subs.value, std::vector<std::string>{"Child1"});
    auto vals = reg->values(RegRoot::LocalMachine, "SOFTWARE\\QvaPlatformTest", kRegView64);
    ASSERT_TRUE(vals.ok());
    // Counts "multi" and "dw"; a default value that was never set is not listed, and neither is
    // the child key.
    EXPECT_EQ(vals.value->size(), 2u);

    auto missing = reg->subkeys(RegRoot::LocalMachine, "SOFTWARE\\QvaNoSuchKey", kRegView64);
    ASSERT_FALSE(missing.ok());
    // The number is the Windows code for "not found". The system's message must follow it, but
    // without the full stop and line break that such messages end with.
    EXPECT_EQ(missing.error.rfind("[WinError 2] ", 0), 0u) << missing.error;
    EXPECT_GT(missing.error.size(), std::string("[WinError 2] ").size());
    EXPECT_NE(missing.error.back(), '.');
    EXPECT_NE(missing.error.back(), '\n');
}

TEST(WinDiagnosis, WritesEightLinesAndFindsA32BitServer) {
    const std::string guid = "{0badc0de-0000-4000-8000-000000000abc}";
    const std::string id = "{0.0.0.00000000}." + guid;
    const std::string fx = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\" + guid + "\\FxProperties";
    auto data = scratch_dir("diag");
    auto p = real_platform(data);
    ScratchKeys keys;
    keys.create_closed("SOFTWARE\\EqualizerAPO");
    keys.create_closed("SOFTWARE\\EqualizerAPO\\Child APOs");
    // Cuts the last part off to get the parent, which must be recorded before its child so that
    // the clean-up can delete both.
    keys.create_closed(fx.substr(0, fx.size() - std::string("\\FxProperties").size()));
    HKEY fxk = keys.create(fx);

    EXPECT_EQ(p->eqapo_diagnose(id), JsonValue(false));
    // Compared byte for byte: CRLF line ends, an indent of one space, and no line break after the
    // closing brace.
    EXPECT_EQ(read_all(data / "diag_eqapo.json"),
              "{\r\n \"device\": \"" + id + "\",\r\n \"guid\": \"" + guid +
                  "\",\r\n \"child\": [],\r\n \"fx\": {},\r\n \"clsids\": {},\r\n \"result\": false\r\n}");

    // A class registered only in the 32-bit view whose server is Equalizer APO's.
    const std::string clsid = "{5EB1A1D0-0000-4000-8000-0000000000AA}";
    ScratchKeys::set_text(fxk, "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1", std::string("x\0") + clsid, REG_MULTI_SZ);
    // Created in the 32-bit view only, so the server can be found only if that view is searched
    // too.
    keys.create_closed("SOFTWARE\\Classes\\CLSID\\" + clsid, KEY_WOW64_32KEY);
    HKEY srv = keys.create("SOFTWARE\\Classes\\CLSID\\" + clsid + "\\InprocServer32", KEY_WOW64_32KEY);
    // The empty name is the key's default value, where COM keeps the path of the server file.
    ScratchKeys::set_text(srv, "", "C:\\Program Files (x86)\\EqualizerAPO\\EqualizerAPO.dll");
    RegCloseKey(srv);
    RegCloseKey(fxk);
    EXPECT_EQ(p->eqapo_diagnose(id), JsonValue(true));
    const std::string text = read_all(data / "diag_eqapo.json");
    // In the JSON text each backslash of the path is doubled, and the C++ literal doubles each of
    // those again.
    EXPECT_NE(text.find("\"" + clsid + "\": \"C:\\\\Program Files (x86)\\\\EqualizerAPO\\\\EqualizerAPO.dll\""),
              std::string::npos)
        << text;

    // No GUID: null, and the file stays as it was.
    EXPECT_TRUE(p->eqapo_diagnose("{0.0.1.00000000}.{a1b2c3d4-0000-4000-8000-00000000mic1}").is_null());
    // The letters "m" and "i" in that id are not hex digits, so it holds no GUID, and the file
    // must still be the one from the second call.
    EXPECT_EQ(read_all(data / "diag_eqapo.json"), text);
}

TEST(WinPlugins, CheckVstDllTexts) {
    auto p = real_platform(scratch_dir("vst"));
    const std::string missing = "C:\\no\\such\\qvvoz.dll";
    // 126 is the Windows code for a module that cannot be found.
    EXPECT_EQ(p->check_vst_dll(missing), "Windows no pudo cargar " + missing + " (error 126)");
    EXPECT_EQ(p->check_vst_dll(fixture("qva_test_plain_dll.dll")), "la DLL no tiene VSTPluginMain");

    // The plug-in loads, is recognised and is unloaded again: the file can be
    // replaced right afterwards.
    auto dir = scratch_dir("vstcopy");
    // A copy is used because the file is deleted below, which must not happen to the fixture.
    const auto copy = dir / "qvvoz.dll";
    std::filesystem::copy_file(utf8_path(fixture("qva_test_fake_vst.dll")), copy);
    // No value means that the plug-in was accepted.
    EXPECT_FALSE(p->check_vst_dll(path_utf8(copy)).has_value());
    std::error_code ec;
    // Windows does not delete the file of a DLL that is still loaded, so a successful removal
    // shows that the check let go of it. The error_code form reports a failure instead of
    // throwing.
    std::filesystem::remove(copy, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(GetModuleHandleW(L"qvvoz.dll"));
}

TEST(WinSelector, StartsTheToolInTheInstallFolder) {
    auto install = scratch_dir("selector");
    // The stub takes the file name that the platform looks for in the install folder.
    std::filesystem::copy_file(utf8_path(fixture("qva_test_stub_selector.exe")), install / "DeviceSelector.exe");
    auto p = real_platform(scratch_dir("selector_data"));
    const std::string dir = path_utf8(install);
    const JsonValue paths = eqapo_paths_json(dir, dir + "\\config");
    EXPECT_EQ(p->eqapo_selector_path(paths), dir + "\\DeviceSelector.exe");
    // Stops here when the start fails, since waiting for the marker would then be pointless.
    ASSERT_TRUE(p->open_eqapo_selector(paths));
    const auto marker = install / "started.txt";
    // The program runs on its own after the start returns, so its marker file has to be waited
    // for.
    EXPECT_TRUE(qvtest::wait_until([&] { return std::filesystem::exists(marker); }));
    // A folder that does not exist has no tool to start, which must be reported as false.
    EXPECT_FALSE(p->open_eqapo_selector(eqapo_paths_json(dir + "\\nothing", "x")));
}
