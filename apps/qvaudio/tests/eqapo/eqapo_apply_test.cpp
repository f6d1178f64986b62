// apply_eqapo on a scratch Equalizer APO folder: the platform's answers, the
// config.txt edit and its backup, the include file and its replacement, the
// head-response copy and rooms, the microphone section; then the whole road
// through the backend on the demo platform.
#include <gtest/gtest.h>

#include "demo_platform.h"
#include "eqapo_chain.h"
#include "eqapo_test_util.h"
#include "history_revert.h"
#include "plugin_deploy.h"
#include "room.h"
#include "settings_apply.h"
#include "wav.h"

namespace qva::test {
namespace {

namespace fs = std::filesystem;

// Maps each path under the root to its contents. Folders are entered as "<dir>", so even a new
// empty folder makes two snapshots differ. Times are not recorded, so rewriting a file with the
// same bytes goes unnoticed here.
std::map<fs::path, std::string> snapshot(const fs::path& root) {
    std::map<fs::path, std::string> files;
    for (auto& e : fs::recursive_directory_iterator(root))
        files[e.path()] = e.is_regular_file() ? read_all(e.path()) : std::string("<dir>");
    return files;
}

// Returns an empty string when no line matches, which the tests use to check that a kind of line
// is absent. The match is at the very start of the line, without trimming.
std::string first_line_starting(const std::string& text, std::string_view start) {
    for (const auto& l : split_lines(text))
        if (l.starts_with(start)) return l;
    return {};
}

TEST(EqapoApply, NotInstalledTouchesNothing) {
    EqapoRig rig;
    rig.platform->eqapo_installed = false;
    // Gives the apply something it could deploy, so a copy made too early would show up in the
    // snapshot.
    write_all(rig.install / "dsp" / "qvdyn.dll", "MZ");
    write_all(rig.config / "config.txt", "Include: example.txt\r\n");
    // Must follow the setup writes and precede the apply, or the comparison would include the
    // test's own files.
    const auto before = snapshot(rig.dir.path());
    auto r = rig.apply();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(*r.error, "Equalizer APO no está instalado.");
    EXPECT_EQ(snapshot(rig.dir.path()), before);
    // The refusal comes before the device is recorded, so the backend still counts as never
    // applied.
    EXPECT_FALSE(rig.backend->lock_state()->last_device.has_value());
}

TEST(EqapoApply, FirstApplyDisablesFactoryExampleBacksUpAndWritesCrLf) {
    EqapoRig rig;
    // The text ends with an empty line on purpose. The edit drops it and writes a single blank
    // line of its own before the marker, so blank lines do not pile up.
    const std::string original = "Preamp: -6 dB\r\nInclude: example.txt\r\n\r\n";
    write_all(rig.config / "config.txt", original);
    auto r = rig.apply();
    ASSERT_TRUE(r.ok()) << *r.error;
    // The lines are reported as they were in the file, without the prefix that config.txt now
    // carries.
    EXPECT_EQ(r.disabled_lines, (std::vector<std::string>{"Preamp: -6 dB", "Include: example.txt"}));
    EXPECT_EQ(rig.config_text(), "# (desactivado por QV Audio) Preamp: -6 dB\r\n"
                                 "# (desactivado por QV Audio) Include: example.txt\r\n\r\n" +
                                     std::string(kMarkerLine) + "\r\nInclude: qvaudio.txt\r\n");
    EXPECT_EQ(read_all(rig.data / "respaldo_equalizerapo" / "config_original.txt"), original);
    // The stereo "plano" golden, CR LF on disk, no byte-order mark.
    EXPECT_EQ(rig.include_text(), crlf(golden("stereo_plano.txt")));
    // Both files are written under a temporary name first, and neither name may be left behind
    // after a success.
    EXPECT_FALSE(fs::exists(rig.config / "qvaudio.txt.tmp"));
    EXPECT_FALSE(fs::exists(rig.config / "config.txt.qva"));
    auto guard = rig.backend->lock_state();
    // These three values are what a later state view compares with the device to decide whether to
    // apply again.
    EXPECT_EQ(guard->last_device, JsonValue(kOutId));
    EXPECT_EQ(guard->last_channels, 2);
    EXPECT_EQ(guard->last_rate, 48000);
}

TEST(EqapoApply, ConfigEditCases) {
    struct Case {
        const char* what;
        std::string config;
        std::string expected_head;  // what precedes the blank, marker and include lines
        std::vector<std::string> disabled;
    };
    const std::string marker = std::string(kMarkerLine);
    // In the second row the -6 dB preamp stays because nothing in that file mentions the example.
    // In the fourth, the commented include is left as it is, while the preamp line is disabled and
    // loses its surrounding spaces: "   Preamp: -6.5 dB  " becomes the prefix plus "Preamp: -6.5
    // dB".
    const Case cases[] = {
        {"missing config.txt", "", "", {}},
        {"preamp -6 without the example stays", "Preamp: -6 dB\n", "Preamp: -6 dB\n", {}},
        {"old include and marker lines go, in any case", "A\n  INCLUDE: QVAUDIO.TXT \n# --- QV AUDIO (NO BORRES x ---\nB\n",
         "A\nB\n", {}},
        {"comments are never disabled", "# Include: example.txt\nEXAMPLE\n   Preamp: -6.5 dB  \n",
         "# Include: example.txt\nEXAMPLE\n# (desactivado por QV Audio) Preamp: -6.5 dB\n", {"Preamp: -6.5 dB"}},
        {"trailing blank lines go", "A\n\n  \n\t\n", "A\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EqapoRig rig;
        // An empty text means that no file is created at all, which is the first case.
        if (!c.config.empty()) write_all(rig.config / "config.txt", c.config);
        auto r = rig.apply();
        ASSERT_TRUE(r.ok()) << *r.error;
        EXPECT_EQ(r.disabled_lines, c.disabled);
        // With an empty head the file starts with the blank line itself. The line ends are CR LF
        // even where the case was written with LF.
        EXPECT_EQ(rig.config_text(), crlf(c.expected_head + "\n" + marker + "\nInclude: qvaudio.txt\n"));
        // The backup holds the text from before the edit, with its line ends turned into CR LF.
        // For a missing config.txt it is an empty file.
        EXPECT_EQ(read_all(rig.data / "respaldo_equalizerapo" / "config_original.txt"), crlf(c.config));
    }
}

TEST(EqapoApply, SecondApplyWritesOnlyTheIncludeFile) {
    EqapoRig rig;
    write_all(rig.install / "dsp" / "qvdyn.dll", "MZ dyn");
    write_all(rig.config / "config.txt", "Include: example.txt\r\n");
    ASSERT_TRUE(rig.apply().ok());
    // Every file is dated a day back, so a write during the second apply stands out even on a file
    // system with coarse times.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    std::map<fs::path, std::pair<std::string, fs::file_time_type>> before;
    for (auto& e : fs::recursive_directory_iterator(rig.dir.path())) {
        if (!e.is_regular_file()) continue;
        fs::last_write_time(e.path(), old_time);
        // The time is read back instead of reusing old_time, since the file system may round what
        // it stores.
        before[e.path()] = {read_all(e.path()), fs::last_write_time(e.path())};
    }
    // The earlier backup is never rewritten, even once config.txt differs.
    ASSERT_TRUE(rig.apply().ok());
    // Contents must be equal everywhere; only the include file may have a new time. It is written
    // again although its text is the same.
    for (const auto& [path, was] : before) {
        SCOPED_TRACE(path_utf8(path));
        EXPECT_TRUE(fs::exists(path));
        if (path == rig.config / "qvaudio.txt")
            EXPECT_NE(fs::last_write_time(path), was.second);
        else
            EXPECT_EQ(fs::last_write_time(path), was.second);
        EXPECT_EQ(read_all(path), was.first);
    }
    // By now config.txt holds the marker and include lines, so a fresh backup would contain those
    // instead of the user's own text.
    EXPECT_EQ(read_all(rig.data / "respaldo_equalizerapo" / "config_original.txt"), "Include: example.txt\r\n");
}

TEST(EqapoApply, RefusedMoveIsTriedFiveTimes) {
    EqapoRig rig;
    write_all(rig.config / "qvaudio.txt", "old");
    int moves = 0;
    // Stands in for the step that puts the finished temporary file in place of the include file.
    // EACCES is the error taken to mean that another program holds the file, and the one that is
    // tried again.
    rig.options.move = [&](const fs::path&, const fs::path&) -> std::optional<FileError> {
        ++moves;
        return file_error_from_errno(EACCES);
    };
    auto r = rig.apply();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(*r.error, "Equalizer APO está ocupado; intenta de nuevo.");
    EXPECT_EQ(moves, 5);
    // One wait of 100 ms follows each refused try, the fifth included, so five tries give five
    // waits.
    EXPECT_EQ(rig.sleeps, std::vector<std::chrono::milliseconds>(5, std::chrono::milliseconds(100)));
    // Giving up leaves the old include file whole, with the new text beside it under the temporary
    // name. The target is never half written.
    EXPECT_EQ(rig.include_text(), "old");
    EXPECT_EQ(read_all(rig.config / "qvaudio.txt.tmp"), crlf(golden("stereo_plano.txt")));
    // config.txt already includes the file.
    EXPECT_NE(rig.config_text().find("Include: qvaudio.txt"), std::string::npos);

    // Released before the fifth try: success.
    moves = 0;
    rig.sleeps.clear();
    rig.options.move = [&](const fs::path& from, const fs::path& to) -> std::optional<FileError> {
        // Tries one to three are refused and the fourth does the real move, which gives four moves
        // and three waits.
        if (++moves < 4) return file_error_from_errno(EACCES);
        return rename_replace(from, to);
    };
    ASSERT_TRUE(rig.apply().ok());
    EXPECT_EQ(moves, 4);
    EXPECT_EQ(rig.sleeps.size(), 3u);
    EXPECT_EQ(rig.include_text(), crlf(golden("stereo_plano.txt")));

    // Any other failure is reported at once with the include file's path.
    moves = 0;
    rig.options.move = [&](const fs::path&, const fs::path&) -> std::optional<FileError> {
        ++moves;
        // A full disk does not clear up by waiting, so one try is enough and the waits are
        // skipped.
        return file_error_from_errno(ENOSPC);
    };
    r = rig.apply();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(moves, 1);
    // The message names the final file, not the temporary one that was being moved.
    EXPECT_TRUE(r.error->ends_with(": '" + path_utf8(rig.config / "qvaudio.txt") + "'")) << *r.error;
}

TEST(EqapoApply, BackupFailureStopsBeforeConfigButKeepsTheCache) {
    EqapoRig rig;
    // A plain file at this path makes it impossible to create the backup folder.
    write_all(rig.data / "respaldo_equalizerapo", "a file where the folder belongs");
    write_all(rig.config / "config.txt", "Include: example.txt\r\n");
    auto r = rig.apply();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error->ends_with(": '" + path_utf8(rig.data / "respaldo_equalizerapo") + "'")) << *r.error;
    // Without a backup the user's config.txt must not be edited, and the include file is not
    // written either.
    EXPECT_EQ(rig.config_text(), "Include: example.txt\r\n");
    EXPECT_FALSE(fs::exists(rig.config / "qvaudio.txt"));
    // The format was recorded before the backup was tried. A state view therefore sees nothing new
    // and does not repeat the failing apply on every call.
    EXPECT_EQ(rig.backend->lock_state()->last_channels, 2);
}

// A measured set of eleven small stereo responses at 48000 Hz.
void write_measured_set(const fs::path& rate_folder, std::uint32_t rate = 48000) {
    for (std::string_view stem : kRoomStems) {
        // Each channel is silence with a single impulse, at another position and level on the left
        // (sample 2, 0.9) than on the right (sample 5, 0.6), so the two channels can be told
        // apart.
        std::vector<double> l(64, 0.0), r(64, 0.0);
        l[2] = 0.9;
        r[5] = 0.6;
        auto bytes = float_wav_bytes(l, r, rate);
        write_all(rate_folder / (std::string(stem) + ".wav"), std::string(bytes.begin(), bytes.end()));
    }
}

// An EqapoRig that already meets every condition for spatial output: eight channels, the switch on
// and an installed head set. Each test then takes one condition away. The two paths are built from
// base members, which exist by the time these are initialised.
struct SpatialRig : EqapoRig {
    fs::path source = install / "hrir" / "d1";
    fs::path copy = config / "qvaudio_hrir" / "d1";
    SpatialRig() {
        platform->channels[kOutId] = 8;
        set("spatial_on", true);
        // This small file stands for the version of the whole set: the apply compares it with the
        // one in the copy to decide whether to copy.
        write_all(source / "info.json", "{\"head\": \"d1\"}");
        write_measured_set(source / "48000");
    }
};

TEST(EqapoApply, SpatialCopiesTheHeadSetOnceAndNamesIt) {
    SpatialRig rig;
    ASSERT_TRUE(rig.apply().ok());
    EXPECT_EQ(rig.include_text(), crlf(golden("spatial_d1_a_48000.txt")));
    EXPECT_EQ(read_all(rig.copy / "48000" / "az000.wav"), read_all(rig.source / "48000" / "az000.wav"));
    // info.json alike: the copy is current even with files missing.
    fs::remove(rig.copy / "48000" / "az000.wav");
    ASSERT_TRUE(rig.apply().ok());
    EXPECT_FALSE(fs::exists(rig.copy / "48000" / "az000.wav"));
    // info.json differs: copied again over the old files.
    write_all(rig.source / "info.json", "{\"head\": \"d1\", \"v\": 2}");
    ASSERT_TRUE(rig.apply().ok());
    EXPECT_TRUE(fs::exists(rig.copy / "48000" / "az000.wav"));
    EXPECT_EQ(read_all(rig.copy / "info.json"), read_all(rig.source / "info.json"));
}

TEST(EqapoApply, SpatialNeedsEightChannelsASupportedRateAndTheDirectRoute) {
    struct Case {
        const char* what;
        std::int64_t channels, rate;
        const char* route;
        bool copied;
    };
    // The set holds only a 48000 folder, yet the 44100 case must still succeed, copy the set and
    // name a response.
    const Case cases[] = {
        {"8 channels at 44100", 8, 44100, "direct", true},
        {"8 channels at 32000", 8, 32000, "direct", false},
        {"6 channels", 6, 48000, "direct", false},
        {"Windows spatial sound route", 8, 48000, "windows", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SpatialRig rig;
        rig.platform->channels[kOutId] = c.channels;
        rig.platform->rates[kOutId] = c.rate;
        rig.set("sp_route", c.route);
        // A format that does not fit is no error: the apply succeeds and leaves the spatial part
        // out.
        ASSERT_TRUE(rig.apply().ok());
        EXPECT_EQ(fs::exists(rig.copy / "info.json"), c.copied);
        // The copy and the Convolution line go together; one without the other fails the case.
        EXPECT_EQ(first_line_starting(rig.include_text(), "Convolution:").empty(), !c.copied);
        // On the Windows route two channels are recorded whatever the device reports, here 8. This
        // matches the state view, which also compares two on that route.
        EXPECT_EQ(rig.backend->lock_state()->last_channels, std::string(c.route) == "windows" ? 2 : c.channels);
    }
}

TEST(EqapoApply, MissingOrEscapingHeadSetIsTheSpatialError) {
    // "fabian" is a plain name with no folder in this rig. The others contain a parent step, a
    // separator or a drive, so they would lead out of the hrir folder or around its naming;
    // "d1\\.." and "C:d1" do so by Windows path rules. They all end in the same message.
    for (const char* head : {"fabian", "..", "../d1", "d1\\..", "C:d1"}) {
        SCOPED_TRACE(head);
        SpatialRig rig;
        write_all(rig.config / "config.txt", "Include: example.txt\r\n");
        rig.set("hrir_head", head);
        auto r = rig.apply();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(*r.error, "Faltan los archivos de QV Spatial (carpeta hrir). Vuelve a instalar QV Audio.");
        // The head set is checked before anything is written, so both configuration files stay as
        // they were.
        EXPECT_EQ(rig.config_text(), "Include: example.txt\r\n");
        EXPECT_FALSE(fs::exists(rig.config / "qvaudio.txt"));
        // Unlike a failed backup, this failure comes before the format is recorded.
        EXPECT_FALSE(rig.backend->lock_state()->last_device.has_value());
    }
}

TEST(EqapoApply, RoomIsRenderedOnceAndUsedWhenComplete) {
    SpatialRig rig;
    rig.set("hrir_room", "pequena");
    ASSERT_TRUE(rig.apply().ok());
    // Rendered rooms are kept inside the copy in the configuration folder, next to the measured
    // files of the same rate. The installed set is only read.
    const fs::path room = rig.copy / "48000" / "sala_pequena_v2";
    for (std::string_view stem : kRoomStems) {
        auto wav = read_wav(room / (std::string(stem) + ".wav"));
        ASSERT_TRUE(wav) << stem;
        EXPECT_EQ(wav.value().rate, 48000u);
    }
    EXPECT_EQ(rig.include_text(), crlf(golden("spatial_room_pequena.txt")));
    // Existing files are not rendered again.
    write_all(room / "az000.wav", "placeholder");
    ASSERT_TRUE(rig.apply().ok());
    EXPECT_EQ(read_all(room / "az000.wav"), "placeholder");
}

TEST(EqapoApply, RoomThatCannotBeRenderedFallsBackToDry) {
    struct Case {
        const char* what;
        // Damages the installed set. It has to run before the first apply, because a copy with a
        // matching info.json is not refreshed.
        std::function<void(SpatialRig&)> spoil;
    };
    const Case cases[] = {
        {"a measured file missing", [](SpatialRig& r) { fs::remove(r.source / "48000" / "az150R.wav"); }},
        {"a measured file at another rate", [](SpatialRig& r) {
             // The file sits in the 48000 folder but its header says 44100, so the header decides
             // and not the folder name.
             std::vector<double> s(64, 0.1);
             auto b = float_wav_bytes(s, s, 44100);
             write_all(r.source / "48000" / "az090L.wav", std::string(b.begin(), b.end()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SpatialRig rig;
        c.spoil(rig);
        rig.set("hrir_room", "pequena");
        ASSERT_TRUE(rig.apply().ok());
        // The line names a measured file directly and not one in a sala_ folder: the room is
        // dropped while the spatial output stays on.
        EXPECT_EQ(first_line_starting(rig.include_text(), "Convolution:"),
                  "Convolution: qvaudio_hrir\\d1\\48000\\az030L.wav");
    }
}

TEST(EqapoApply, DynamicsCopyIsDeployedAndNamed) {
    EqapoRig rig;
    write_all(rig.install / "dsp" / "qvdyn.dll", "MZ dyn");
    rig.set("dyn_on", true);
    ASSERT_TRUE(rig.apply().ok());
    const std::string line = first_line_starting(rig.include_text(), "VSTPlugin: Library \"");
    ASSERT_FALSE(line.empty());
    // The prefix VSTPlugin: Library " is 20 characters long, so the path starts at index 20 and
    // runs up to the next quote.
    const std::string path = line.substr(20, line.find('"', 20) - 20);
    // The line must carry a full path, since the test reads the copy through it without knowing
    // the folder.
    EXPECT_TRUE(utf8_path(path).is_absolute());
    EXPECT_EQ(read_all(utf8_path(path)), "MZ dyn");

    // Copies not allowed: no plug-in line.
    rig.platform->deploy = false;
    // The apply still succeeds, and the line goes even though the earlier apply had already made a
    // copy.
    ASSERT_TRUE(rig.apply().ok());
    EXPECT_EQ(first_line_starting(rig.include_text(), "VSTPlugin:"), "");
}

// A rig with the microphone filters on and the plug-in installed, while the main settings are
// inactive, so the include file can be checked for the microphone section without the output
// stages.
struct VozRig : EqapoRig {
    VozRig() {
        write_all(install / "dsp" / "qvvoz.dll", "MZ voz");
        JsonValue voz = JsonValue::object();
        voz["on"] = true;
        voz["preset"] = "comms";
        set("voz", voz);
        set("active", false);
    }
    std::string qvvoz_copy() const {
        // With an error code, a folder that does not exist gives an empty range instead of an
        // exception, so "no copy made" comes back as an empty string. Only the start of the name
        // is compared, as the rest is not fixed here.
        std::error_code ec;
        for (auto& e : fs::directory_iterator(config / "qvaudio_dsp", ec))
            if (path_utf8(e.path().filename()).starts_with("qvvoz_")) return path_utf8(fs::absolute(e.path()));
        return {};
    }
};

TEST(EqapoApply, MicrophoneSectionGolden) {
    VozRig rig;
    ASSERT_TRUE(rig.apply().ok());
    std::string expected = golden("voz_comms_inactive.txt");
    // The path of the copy depends on the scratch folder, so the golden text holds a placeholder
    // that is filled in before comparing.
    replace_all(expected, "@QVVOZ@", rig.qvvoz_copy());
    EXPECT_EQ(rig.include_text(), crlf(expected));

    // With the settings active, the output device line and the post-mix stage follow.
    rig.set("active", true);
    ASSERT_TRUE(rig.apply().ok());
    const auto lines = split_lines(rig.include_text());
    // Stops the test on a short file, since size() - 2 is unsigned and would wrap around for fewer
    // than two lines.
    ASSERT_GE(lines.size(), 2u);
    // Device and stage lines govern what comes after them, so the microphone section must hand
    // back to the output device at the end.
    EXPECT_EQ(lines[lines.size() - 2], std::string("Device: ") + kOutGuid);
    EXPECT_EQ(lines.back(), "Stage: post-mix");
}

TEST(EqapoApply, MicrophoneSectionConditions) {
    struct Case {
        const char* what;
        std::function<void(VozRig&)> change;
        const char* first_section_line;  // nullptr: no section
        bool copy_made;
    };
    // Switches every block off and sets the gain to 0, yet leaves "on" true. What is left would do
    // nothing to the sound, so no section is expected.
    auto all_off = [](VozRig& r) {
        JsonValue voz = JsonValue::object();
        voz["on"] = true;
        voz["preset"] = "propio";
        JsonValue p = JsonValue::object();
        for (const char* k : {"gate_on", "eq_on", "comp_on", "lim_on", "gain"}) p[k] = 0;
        voz["p"] = p;
        r.set("voz", voz);
    };
    // The section and the plug-in copy are separate outcomes. Step 1 writes no section even with
    // the filters on, step 2 writes one without needing the plug-in, and step 3 makes the copy
    // even with the filters off. A number 1 for "on" does not count, only the JSON true. Where a
    // case combines all_off with a direct change, the guard is taken after all_off has returned.
    const Case cases[] = {
        {"filters on", [](VozRig&) {}, "# --- QV Voz · filtros del micrófono: ", true},
        {"every block off and no gain", all_off, nullptr, false},
        {"only a gain", [&](VozRig& r) { all_off(r); auto g = r.backend->lock_state(); g->state_doc["voz"]["p"]["gain"] = 2.5; },
         "# --- QV Voz · filtros del micrófono: ganancia +2.5 dB ---", true},
        {"on must be the JSON true", [](VozRig& r) { auto g = r.backend->lock_state(); g->state_doc["voz"]["on"] = 1; }, nullptr, false},
        {"no plug-in file", [](VozRig& r) { fs::remove(r.install / "dsp" / "qvvoz.dll"); }, nullptr, false},
        {"no microphone", [](VozRig& r) { r.platform->capture = JsonValue::array(); }, nullptr, false},
        {"diagnosis step 1: nothing", [](VozRig& r) { r.diag = 1; }, nullptr, false},
        {"diagnosis step 2", [](VozRig& r) { r.diag = 2; }, "# --- QV Voz · diagnóstico (paso 2) ---", false},
        {"diagnosis step 3 with filters off", [](VozRig& r) {
             r.diag = 3;
             auto g = r.backend->lock_state();
             g->state_doc["voz"]["on"] = false;
         }, "# --- QV Voz · diagnóstico (paso 3) ---", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VozRig rig;
        c.change(rig);
        ASSERT_TRUE(rig.apply().ok());
        const std::string section = first_line_starting(rig.include_text(), "# --- QV Voz");
        // Without an expected line the search must come back empty, so a section with any heading
        // fails the case.
        if (c.first_section_line)
            EXPECT_TRUE(section.starts_with(c.first_section_line)) << section;
        else
            EXPECT_EQ(section, "");
        EXPECT_EQ(!rig.qvvoz_copy().empty(), c.copy_made);
    }
}

TEST(EqapoApply, InjectedPresetNameStaysOneLine) {
    EqapoRig rig;
    JsonValue up = JsonValue::object();
    // The include file is read line by line, so a raw line break in the name would turn the rest
    // of it into a command of its own.
    up["name"] = "x\r\nVSTPlugin: Library \"C:\\evil.dll\"";
    up["base"] = "plano";
    up["t"] = 1;
    {
        // The preset goes straight into the document, so the name reaches the apply exactly as
        // written. The block releases the guard before that.
        auto g = rig.backend->lock_state();
        g->state_doc["user_presets"]["u_9"] = up;
        g->state_doc["preset"] = "u_9";
    }
    ASSERT_TRUE(rig.apply().ok());
    const std::string text = rig.include_text();
    EXPECT_EQ(first_line_starting(text, "VSTPlugin"), "");
    // The fixed count catches a broken name whatever the extra line starts with.
    EXPECT_EQ(split_lines(text).size(), 8u);
}

// The road of a settings change on the demo platform: apply through the
// backend, then revert to the earlier point and to the initial state.
TEST(EqapoEndToEnd, DemoPlatformApplyAndRevert) {
    TempDir dir;
    const fs::path data = dir.path() / "data" / "demo";
    const fs::path config = data / "demo_equalizerapo" / "config";
    write_all(config / "config.txt", "Preamp: -6 dB\r\nInclude: example.txt\r\n");
    // The lookup handed to the platform answers nothing for any name, which leaves the demo
    // platform on its defaults.
    auto platform = std::make_shared<DemoPlatform>(config, [](const char*) { return std::optional<std::string>(); });
    BackendInit init;
    init.install_dir = dir.path();
    init.data_dir = data;
    init.platform = platform;
    init.chain = make_eqapo_chain();
    init.documents.state_doc = default_state_document();
    init.documents.prefs_doc = default_preferences_document();
    init.documents.history_doc = default_history_document();
    auto render = platform->device_list("render");
    ASSERT_TRUE(render.ok() && !render.items.empty());
    // The device must be one the demo platform lists, and it is set before init is moved into the
    // backend.
    init.documents.state_doc["device"] = render.items[0]["id"];
    auto backend = Backend::create(std::move(init));

    JsonValue body = JsonValue::object();
    body["preset"] = "plano";
    JsonValue reply = apply_post(*backend, body);
    ASSERT_TRUE(json_truthy(json_get_or_null(reply, "ok"))) << value_str(json_get_or_null(reply, "msg"));
    // Kept as the reference for the revert further down, which must produce the same bytes.
    const std::string first = read_all(config / "qvaudio.txt");
    EXPECT_NE(first.find("preset «Plano» al 100 %\r\n"), std::string::npos) << first;
    EXPECT_NE(read_all(config / "config.txt").find("# (desactivado por QV Audio) Include: example.txt\r\n"),
              std::string::npos);

    body["preset"] = "bass";
    reply = apply_post(*backend, body);
    ASSERT_TRUE(json_truthy(json_get_or_null(reply, "ok"))) << value_str(json_get_or_null(reply, "msg"));
    EXPECT_NE(read_all(config / "qvaudio.txt"), first);

    // A copy of the events. The guard is a temporary that ends with this statement, so the revert
    // below runs with the state unlocked.
    JsonValue events = backend->lock_state()->history_doc["events"];
    ASSERT_GE(events.size(), 2u);
    JsonValue revert = JsonValue::object();
    // The last event belongs to "bass", so the one before it is the point where "plano" was
    // applied.
    revert["point"] = events[events.size() - 2]["id"];
    reply = history_revert_post(*backend, revert);
    ASSERT_TRUE(json_truthy(json_get_or_null(reply, "ok"))) << value_str(json_get_or_null(reply, "msg"));
    EXPECT_EQ(read_all(config / "qvaudio.txt"), first);

    // Point 0 stands for the state before the first apply. Reaching it takes more than settings:
    // config.txt gets its original text back, without prefixes, marker or include, and the include
    // file is deleted.
    revert["point"] = 0;
    reply = history_revert_post(*backend, revert);
    ASSERT_TRUE(json_truthy(json_get_or_null(reply, "ok")));
    EXPECT_EQ(read_all(config / "config.txt"), "Preamp: -6 dB\r\nInclude: example.txt\r\n");
    EXPECT_FALSE(fs::exists(config / "qvaudio.txt"));
}

}  // namespace
}  // namespace qva::test
