/*
 * Brings the Equalizer APO configuration folder in line with the settings. apply_eqapo collects
 * the facts about the output device, copies the plug-ins and head responses that are needed, and
 * builds the whole include text in memory. Only then does it write, in a fixed order: the one-time
 * backup, config.txt and the include file. An earlier failure therefore leaves those files alone,
 * though copied plug-ins or responses may already be there. It reads the settings and updates the
 * last-apply values in BackendState, so the caller needs the state to itself.
 */
#include "eqapo_apply.h"

#include <array>
#include <thread>
#include <vector>

#include "backend.h"
#include "backend_values.h"
#include "effective_settings.h"
#include "eqapo_layout.h"
#include "eqapo_fs.h"
#include "include_file.h"
#include "json_file.h"
#include "json_value.h"
#include "plugin_deploy.h"
#include "room.h"
#include "voz_apo.h"
#include "voz_diag_record.h"
#include "voz_settings.h"
#include "wav.h"

namespace qva {

namespace {

namespace fs = std::filesystem;

// spatial_json in state_view.cpp tells the page about the same rates from its own list; a change
// here has to be made there too.
constexpr std::array<std::int64_t, 5> kSpatialRates = {44100, 48000, 88200, 96000, 192000};

bool is_windows_route(const JsonValue& doc) {
    const JsonValue& r = json_get_or_null(doc, "sp_route");
    return r.is_string() && r.get_ref<const std::string&>() == "windows";
}

// A head id names one folder: nothing that climbs out of qvaudio_hrir.
bool is_folder_name(const std::string& head) {
    // The colon is refused along with the separators because on Windows a name such as "C:" refers
    // to a drive and would lead out of the folder it is joined to.
    return head != "." && head != ".." && head.find_first_of("\\/:") == std::string::npos;
}

// Keeps "could not be read" apart from "empty": the first gives no value, the second an empty
// string.
std::optional<std::string> read_bytes(const fs::path& p) {
    std::string out;
    if (read_file_bytes(p, out)) return std::nullopt;
    return out;
}

// Renders the room's eleven responses from the measured set of the rate
// folder. Any failure only means the room is not used.
bool render_room(const fs::path& rate_folder, const fs::path& room_folder, const std::string& room,
                 std::uint32_t rate) {
    RoomRenderContext context;
    for (std::string_view stem : kRoomStems) {
        auto wav = read_wav(rate_folder / (std::string(stem) + ".wav"));
        if (!wav) return false;
        auto pair = stereo_response(wav.value(), rate);
        if (!pair) return false;
        context.responses.push_back(std::move(pair).value());
    }
    // The folder is made only after all measured responses have been read and converted, so a
    // missing or unusable one leaves no empty room folder behind.
    if (create_folders(room_folder)) return false;
    auto params = room_params_for(room);
    if (!params) return false;
    context.rate = rate;
    context.room = params.value();
    context.folder = room_folder;
    // render_room_files answers with an error or nothing, so having no value means success.
    return !render_room_files(context, room_worker_count()).has_value();
}

// Checks only that the files are there, not what they contain. A set with a file missing counts as
// absent and is rendered again.
bool all_room_files_exist(const fs::path& room_folder) {
    for (std::string_view stem : kRoomStems) {
        if (!eqapo_fs::entry_exists(room_folder / (std::string(stem) + ".wav"))) return false;
    }
    return true;
}

bool voz_block_on(const JsonValue& p, std::string_view key) {
    const JsonValue& v = json_get_or_null(p, key);
    // The switches are stored as numbers, so 0.5 is the border between off and on; any other type
    // counts as off.
    return v.is_number() && v.get<double>() >= 0.5;
}

bool voz_section_wanted(const JsonValue& voz) {
    const JsonValue& p = json_get_or_null(voz, "p");
    for (std::string_view key : {"gate_on", "eq_on", "comp_on", "lim_on"}) {
        if (voz_block_on(p, key)) return true;
    }
    // With all four blocks off, a gain other than 0 still calls for the section.
    const JsonValue& gain = json_get_or_null(p, "gain");
    return gain.is_number() && gain.get<double>() != 0;
}

// Gives no value both when no microphone can be resolved and when the one found has no GUID;
// callers treat the two alike.
std::optional<std::string> microphone_guid(AudioPlatform& platform, const JsonValue& voz) {
    auto mic = resolve_microphone(platform, voz);
    if (!mic) return std::nullopt;
    return platform.device_guid(mic->first);
}

// The microphone lines of the include file, or none.
std::optional<std::vector<std::string>> microphone_section(Backend& backend, const JsonValue& state_doc,
                                                           const EqapoLayout& layout,
                                                           const std::optional<std::string>& output_line,
                                                           int step) {
    AudioPlatform& platform = backend.platform();
    const JsonValue voz = normalize_voz(json_get_or_null(state_doc, "voz"));
    const fs::path& config_dir = layout.config_dir;
    const fs::path voz_dll = layout.plugin_source(kVozPluginName);

    // A diagnostic step takes the place of the normal section and does not look at the on switch.
    // Step 2 needs just the microphone, step 3 also needs the plug-in copy, and any other step
    // gives no section.
    if (step != 0) {
        if (step != 2 && step != 3) return std::nullopt;
        auto guid = microphone_guid(platform, voz);
        if (!guid) return std::nullopt;
        if (step == 2) return voz_diag_section(2, *guid, "", output_line);
        auto copy = deploy_plugin_dll(config_dir, voz_dll, kVozPluginName);
        if (!copy) return std::nullopt;
        return voz_diag_section(3, *guid, copy.value(), output_line);
    }

    const JsonValue& on = json_get_or_null(voz, "on");
    if (!(on.is_boolean() && on.get<bool>()) || !voz_section_wanted(voz)) return std::nullopt;
    // These tests and the GUID lookup come before the copy, so no plug-in is deployed for a
    // section that could not be written. Each failure leaves the microphone out without failing
    // the whole apply.
    if (!eqapo_fs::entry_exists(voz_dll) || !platform.can_deploy_plugins()) return std::nullopt;
    auto guid = microphone_guid(platform, voz);
    if (!guid) return std::nullopt;
    auto copy = deploy_plugin_dll(config_dir, voz_dll, kVozPluginName);
    if (!copy) return std::nullopt;
    return voz_apo_section(voz, *guid, copy.value(), output_line);
}

struct ConfigEdit {
    std::string text;
    // The lines switched off in this run, stripped; the caller gets them as the result of a
    // successful apply.
    std::vector<std::string> disabled;
};

// config.txt with the factory example switched off, the program's old lines
// dropped and the marker and include lines at its end.
ConfigEdit edit_config_text(const std::string& old) {
    ConfigEdit edit;
    // Looked up in the whole text beforehand, because the preamp line may stand above the line
    // that mentions the example.
    const bool mentions_example = lower_ascii(old).find("example") != std::string::npos;
    std::vector<std::string> lines;
    for (const std::string& line : split_lines(old)) {
        const std::string s = strip_white_space(line);
        const std::string low = lower_ascii(s);
        bool disable = false;
        // Lines that are already comments are left as they are, apart from the marker check below.
        if (!s.starts_with("#")) {
            // A preamp line holding "-6" is switched off only if the word "example" occurs
            // somewhere in the file; otherwise "Preamp: -6 dB" is taken as the user's own and
            // kept.
            if (low == "include: example.txt") {
                disable = true;
            } else if (low.starts_with("preamp:") && low.find("-6") != std::string::npos && mentions_example) {
                disable = true;
            } else if (low == kIncludeLineLower) {
                // Dropped here and added again at the end, so that repeated runs leave a single
                // include line, after the user's own lines.
                continue;
            }
        }
        if (disable) {
            lines.push_back(std::string(kDisabledPrefix) + s);
            edit.disabled.push_back(s);
            continue;
        }
        if (low.find(kMarkerNeedleLower) != std::string::npos) continue;
        // Kept as read, with its indentation; the stripped form serves only for comparing.
        lines.push_back(line);
    }
    while (!lines.empty() && strip_white_space(lines.back()).empty()) lines.pop_back();
    // The blank lines at the end were removed just before this one is added. Without that, each
    // run would add one more, and apply_eqapo would find a changed text and rewrite config.txt
    // every time.
    lines.emplace_back();
    lines.emplace_back(kMarkerLine);
    lines.emplace_back(kIncludeLine);
    for (const auto& l : lines) {
        edit.text += l;
        // Line ends are plain here; the function that writes the file turns them into CRLF.
        edit.text += '\n';
    }
    return edit;
}

// No value means success, and that includes finding a backup already in place.
std::optional<std::string> write_backup_once(const EqapoLayout& layout) {
    const fs::path backup_dir = layout.backup_dir();
    const fs::path config_txt = layout.config_txt();
    if (auto e = create_folders(backup_dir)) return os_error_text(*e, backup_dir);
    const fs::path backup = layout.backup_file();
    bool exists = false;
    // Only a backup that is really absent is written: one that merely cannot
    // be looked at must not be replaced by today's (already edited) file.
    if (auto e = eqapo_fs::entry_state(backup, exists)) return os_error_text(*e, backup);
    if (exists) return std::nullopt;
    auto original = read_text_or_empty(config_txt);
    if (!original) return original.error();
    // Through a temporary file: a cut-short backup would later be restored
    // over the user's config.txt.
    return write_text_atomic_crlf(backup, original.value());
}

std::optional<std::string> replace_include_file(const EqapoLayout& layout, const std::string& text,
                                                const EqapoOptions& options) {
    const fs::path include = layout.include_file();
    const fs::path temp = layout.include_temp();
    // The text is written in full beside the target and then moved over it, so that a reader does
    // not meet a half-written include file.
    if (auto e = write_file_bytes(temp, lf_to_crlf(text))) return os_error_text(*e, temp);
    for (int attempt = 0; attempt < kIncludeMoveAttempts; ++attempt) {
        std::optional<FileError> e = options.move ? options.move(temp, include) : rename_replace(temp, include);
        if (!e) return std::nullopt;
        // Only an error that says the file is held open is worth another try; any other one ends
        // the loop at once with its own text.
        if (!eqapo_fs::is_held_open_error(*e)) return os_error_text(*e, include);
        // Equalizer APO reads the file from its own process: wait and retry.
        if (options.sleep)
            options.sleep(kIncludeMovePause);
        else
            std::this_thread::sleep_for(kIncludeMovePause);
    }
    // Reached when each attempt found the file held open.
    return std::string(kEqapoBusy);
}

}  // namespace

// A missing installation, a missing head set, a failed copy of that set or a failed write ends the
// run with a failure. The extras are milder: without the dynamics plug-in, the room or the
// microphone section, the rest is still applied.
EqapoApplyResult apply_eqapo(Backend& backend, BackendState& state, const EqapoOptions& options) {
    AudioPlatform& platform = backend.platform();
    const JsonValue& doc = state.state_doc;

    // Equalizer APO must be installed.
    const std::optional<EqapoLayout> layout = eqapo_layout(backend);
    if (!layout) return EqapoApplyResult::failure(std::string(kEqapoMissing));
    const fs::path& config_dir = layout->config_dir;
    const fs::path config_txt = layout->config_txt();

    // What the output device is: channels, rate and GUID.
    const std::optional<std::string> device = chosen_device_id(doc);
    const bool windows_route = is_windows_route(doc);
    IncludeInputs in;
    in.version = "v" + options.version;
    in.bypass = state.ab_bypass;
    in.diag_step = options.diag_step ? options.diag_step() : voz_diag_step();
    if (device) {
        // On the Windows route the device is not asked, and channels keeps the default of
        // IncludeInputs.
        if (!windows_route) in.channels = platform.device_channels(*device);
        in.guid = platform.device_guid(*device);
        in.rate = platform.device_sample_rate(*device);
    }
    // Both conditions are needed: 8 channels at 48000 qualifies, while 8 at 32000 or 6 at 48000
    // does not.
    in.hrir_ok = in.channels >= 8 &&
                 std::find(kSpatialRates.begin(), kSpatialRates.end(), in.rate) != kSpatialRates.end();

    // The settings in force for this device.
    JsonValue work = effective_settings(doc);
    // Windows makes the 3D sound on this route, so the program's own must be off or it would be
    // done twice. Only the working copy changes; the stored setting survives a change of route.
    if (windows_route) work["spatial_on"] = false;

    // A fresh copy of the dynamics plug-in beside the configuration.
    const fs::path dyn_dll = layout->plugin_source(kDynPluginName);
    if (eqapo_fs::entry_exists(dyn_dll) && platform.can_deploy_plugins()) {
        auto copy = deploy_plugin_dll(config_dir, dyn_dll, kDynPluginName);
        // If the copy fails, dsp_path stays unset and the apply goes on.
        if (copy) in.dsp_path = copy.value();
    }

    // The head-response set copied beside the configuration, and the room
    // rendered for this rate when it is missing.
    if (in.hrir_ok && json_truthy(json_member(work, "spatial_on"))) {
        const std::string head = value_str_or(json_member(work, "hrir_head"), "d1");
        // Must come before the name is joined to any path, since copy_tree writes to the resulting
        // folder.
        if (!is_folder_name(head)) return EqapoApplyResult::failure(std::string(kHrirMissing));
        const fs::path source = layout->head_source(utf8_path(head));
        const fs::path copy = layout->head_copy(utf8_path(head));
        const auto source_info = read_bytes(source / "info.json");
        const auto copy_info = read_bytes(copy / "info.json");
        // info.json stands for the whole set: equal bytes mean that the copy is current and
        // nothing is copied. New response files are therefore picked up only if info.json differs
        // too. An unreadable info.json on either side leads to a fresh copy.
        if (!(source_info && copy_info && *source_info == *copy_info)) {
            if (!eqapo_fs::is_plain_directory(source)) return EqapoApplyResult::failure(std::string(kHrirMissing));
            if (auto e = copy_tree(source, copy)) return EqapoApplyResult::failure(os_error_text(*e, copy));
        }
        const std::string room = value_str_or(json_member(work, "hrir_room"), "seca");
        const JsonValue catalogue = room_catalogue();
        // "seca" needs no rendered files, and a room that the catalogue does not know is passed
        // over.
        if (room != "seca" && json_member(catalogue, room)) {
            // Rooms are kept per rate, so at 48000 the files lie in a room folder under "48000"
            // and another rate gets its own set. in.room is set only once all the files are there
            // or have just been rendered.
            const fs::path rate_folder = copy / std::to_string(in.rate);
            const fs::path room_folder = rate_folder / room_folder_name(room);
            if (all_room_files_exist(room_folder) ||
                render_room(rate_folder, room_folder, room, static_cast<std::uint32_t>(in.rate)))
                in.room = room;
        }
    }

    // The include text.
    std::string text;
    // Stays empty while the settings are inactive, which tells the microphone section that there
    // is no output part to return to.
    std::optional<std::string> output_line;
    if (json_truthy(json_member(doc, "active"))) {
        text = render_include_file(read_include_settings(work), in);
        output_line = output_device_line(in.guid);
    } else {
        // An inactive state still writes the include file, with the header alone and perhaps the
        // microphone lines, so the previous output settings stop taking effect.
        text = inactive_include_header(in.version);
    }

    // The microphone section.
    if (auto section = microphone_section(backend, doc, *layout, output_line, in.diag_step))
        text += join_config_lines(*section);

    // The last-apply cache, before any configuration file is written.
    state.last_device = json_get_or_null(doc, "device");
    // These values stay even if a write below fails, which keeps reapply_if_output_changed from
    // trying the same combination on every view.
    state.last_channels = in.channels;
    state.last_rate = in.rate;

    // The one-time backup of config.txt.
    if (auto err = write_backup_once(*layout))
        return EqapoApplyResult::failure(*err);

    // config.txt, rewritten only when the edit changes it.
    auto old = read_text_or_empty(config_txt);
    if (!old) return EqapoApplyResult::failure(old.error());
    ConfigEdit edit = edit_config_text(old.value());
    // Both texts have plain line ends, so an unchanged file compares equal and is not touched.
    if (edit.text != old.value()) {
        // Must follow the backup: after this write the user's original text exists only there.
        if (auto err = write_text_atomic_crlf(config_txt, edit.text)) return EqapoApplyResult::failure(*err);
    }

    // The include file, on every run.
    if (auto err = replace_include_file(*layout, text, options)) return EqapoApplyResult::failure(*err);
    return EqapoApplyResult::success(std::move(edit.disabled));
}

}  // namespace qva
