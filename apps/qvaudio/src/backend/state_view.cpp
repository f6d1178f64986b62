/*
 * Builds the one JSON object the page shows. state_view first lets the Equalizer APO configuration
 * catch up with the output device, then refreshes the cached parts that depend on the settings,
 * and finally fills the object from the cache, the platform, the preferences and the constant
 * tables. The cache hangs from BackendState, so the state lock that covers the settings covers it
 * too. state_view_locked takes that lock itself, while state_reply and state_view expect the
 * caller to hold it.
 */
#include "state_view.h"

#include <algorithm>
#include <system_error>

#include "backend_values.h"
#include "effective_settings.h"
#include "eq.h"
#include "eqapo_layout.h"
#include "history.h"
#include "json_file.h"
#include "json_value.h"
#include "presets.h"
#include "room.h"
#include "spatial_tables.h"

namespace qva {

namespace fs = std::filesystem;

namespace {

// The type is tested first because taking a string reference from a value of another type throws.
bool is_text(const JsonValue& v, std::string_view s) {
    return v.is_string() && v.get_ref<const std::string&>() == s;
}

JsonValue int_list(std::initializer_list<int> values) {
    JsonValue out = JsonValue::array();
    for (int v : values) out.push_back(json_int(v));
    return out;
}

JsonValue hp_type(const char* name, const char* eg, std::initializer_list<std::pair<const char*, int>> start) {
    JsonValue o = JsonValue::object();
    o["name"] = name;
    o["eg"] = eg;
    // Stays an object even when no bands are given, so "neutro" and "nose" have an empty start
    // rather than a null one.
    JsonValue s = JsonValue::object();
    for (const auto& [f, g] : start) s[f] = json_int(g);
    o["start"] = std::move(s);
    return o;
}

JsonValue hp_types() {
    JsonValue o = JsonValue::object();
    o["diadema_graves"] = hp_type("Diadema gamer con graves fuertes", "Sony H5, HyperX Cloud, Logitech G Pro…",
                                  {{"80", -3}, {"250", -1}, {"3000", 1}, {"6000", 2}, {"10000", 1}});
    o["iem_agudos"] =
        hp_type("In-ear con agudos fuertes", "KZ, CCA, TRN…", {{"80", -1}, {"3000", -1}, {"6000", -3}, {"10000", -2}});
    o["neutro"] = hp_type("De estudio / neutros", "Audio-Technica M50x, Sennheiser HD 560S…", {});
    o["earbuds"] = hp_type("Audífonos de celular / earbuds", "Los que vienen con el teléfono", {{"80", 2}, {"6000", 1}});
    o["nose"] = hp_type("No sé / otro", "Empezamos desde cero", {});
    return o;
}

JsonValue hrir_heads_json() {
    JsonValue out = JsonValue::array();
    for (const auto& h : kHrirHeads) {
        JsonValue o = JsonValue::object();
        o["id"] = std::string(h.id);
        o["name"] = std::string(h.name);
        o["desc"] = std::string(h.desc);
        o["cred"] = std::string(h.cred);
        out.push_back(std::move(o));
    }
    return out;
}

JsonValue hrir_layouts_json() {
    JsonValue out = JsonValue::array();
    for (const auto& l : kSpeakerLayouts) {
        JsonValue o = JsonValue::object();
        o["id"] = std::string(l.id);
        o["name"] = std::string(l.label);
        out.push_back(std::move(o));
    }
    return out;
}

// Turns the catalogue, an object keyed by room id, into a list whose rows carry that key as id. A
// catalogue that is not an object gives an empty list, and a room without a name or description
// gets null there.
JsonValue hrir_rooms_json() {
    JsonValue out = JsonValue::array();
    const JsonValue cat = room_catalogue();
    if (!cat.is_object()) return out;
    for (auto it = cat.begin(); it != cat.end(); ++it) {
        JsonValue o = JsonValue::object();
        o["id"] = it.key();
        o["name"] = json_get_or_null(*it, "name");
        o["desc"] = json_get_or_null(*it, "desc");
        out.push_back(std::move(o));
    }
    return out;
}

// A table that never changes: built once, copied into each view.
template <JsonValue (*Make)()>
const JsonValue& built_once() {
    // Each Make function gets a static of its own, built on the first call; the language makes
    // that first call thread-safe. Only functions whose result depends on nothing that changes may
    // be used here, since the table is never rebuilt.
    static const JsonValue table = Make();
    return table;
}

// The id goes in first and the members of preset_meta are laid over it, so a member called "id" in
// the metadata would replace the list's own.
JsonValue preset_items(const JsonValue& s) {
    JsonValue out = JsonValue::array();
    for (const auto& id : preset_list(s)) {
        JsonValue item = JsonValue::object();
        item["id"] = id;
        const JsonValue meta = preset_meta(JsonValue(id), s);
        for (auto it = meta.begin(); it != meta.end(); ++it) item[it.key()] = *it;
        out.push_back(std::move(item));
    }
    return out;
}

// Lists the presets whose entry in preset_eq is truthy; a key with a falsy value does not count as
// edited. Sorting makes the order independent of how the object stores its keys.
JsonValue preset_edited(const JsonValue& s) {
    std::vector<std::string> keys;
    const JsonValue& pe = json_get_or_null(s, "preset_eq");
    if (pe.is_object()) {
        for (auto it = pe.begin(); it != pe.end(); ++it) {
            if (json_truthy(*it)) keys.push_back(it.key());
        }
    }
    std::sort(keys.begin(), keys.end());
    JsonValue out = JsonValue::array();
    for (auto& k : keys) out.push_back(std::move(k));
    return out;
}

} // namespace

// What the view derives from the settings alone, and the summary of a file
// with the size and time it had when it was read: both are made again only
// when what they come from changes.
struct StateViewCache {
    JsonValue settings_key;  // the settings-state document they were made from
    // False until the first refresh, so the null that settings_key starts with is not taken for a
    // match.
    bool settings_valid = false;
    JsonValue curve, preamp, presets, edited, preset_bands;

    std::filesystem::path config_path;
    // Empty when the size or the time could not be read, which makes the next view read the file
    // again.
    std::optional<std::pair<std::uintmax_t, fs::file_time_type>> config_stamp;
    JsonValue config_summary;
};

namespace {

// Creates the cache on first use and keeps it in the state, so it lasts from one view to the next.
// The caller needs the state lock, as two first calls at once would race on the pointer.
StateViewCache& view_cache(BackendState& state) {
    if (!state.view_cache) state.view_cache = std::make_shared<StateViewCache>();
    return *state.view_cache;
}

// Compares the whole settings document by value, so a change to any setting remakes all five
// results, and an edit that is undone before the next view remakes none.
void refresh_settings_derived(StateViewCache& cache, const JsonValue& s) {
    if (cache.settings_valid && cache.settings_key == s) return;
    const JsonValue eff = effective_settings(s);
    const EqCurve curve = eq_curve(eff);
    cache.curve = eq_curve_json(curve);
    cache.preamp = json_float(compute_preamp(curve));
    cache.presets = preset_items(s);
    cache.edited = preset_edited(s);
    cache.preset_bands = band_summary10(json_get_or_null(s, "preset"), s);
    // Has to be a copy: a reference to the live document would compare equal to itself after every
    // edit.
    cache.settings_key = s;
    cache.settings_valid = true;
}

// config.txt is read again only when its size or time changed (or it could
// not be looked at): Equalizer APO's own editor may change it at any time.
JsonValue config_summary(StateViewCache& cache, const fs::path& path) {
    std::error_code ec1, ec2;
    // Size and time are taken before the text is read. If the file changes in between, the older
    // stamp is stored with the newer text and the next view simply reads again; the other order
    // could keep an outdated summary. The error_code overloads keep a missing file from throwing.
    const auto size = fs::file_size(path, ec1);
    const auto time = fs::last_write_time(path, ec2);
    std::optional<std::pair<std::uintmax_t, fs::file_time_type>> stamp;
    if (!ec1 && !ec2) stamp = std::make_pair(size, time);
    // The path is compared as well, since a different configuration folder could hold a file with
    // the same size and time.
    if (stamp && cache.config_stamp && *stamp == *cache.config_stamp && path == cache.config_path)
        return cache.config_summary;
    std::string text;
    // A true result means the read failed. The file then counts as empty, so the summary says that
    // nothing is included.
    if (read_text_universal(path, text)) text.clear();
    JsonValue summary = eqapo_config_summary(text);
    cache.config_path = path;
    cache.config_stamp = stamp;
    cache.config_summary = summary;
    return summary;
}

// Does nothing while the settings are inactive, before last_device has been set, or when no device
// is chosen. Otherwise a change in any one of device, channel count or rate is enough: the same
// device going from 2 to 8 channels at 48000 is applied again.
void reapply_if_output_changed(Backend& backend, BackendState& state) {
    const JsonValue& s = state.state_doc;
    if (!json_truthy(json_get_or_null(s, "active")) || !state.last_device) return;
    const auto id = chosen_device_id(s);
    if (!id) return;
    AudioPlatform& pf = backend.platform();
    // On the Windows route the count is fixed at 2 instead of asked for. It has to equal what
    // apply_eqapo records in last_channels for that route, or every view would apply again.
    const std::int64_t channels = is_text(json_get_or_null(s, "sp_route"), "windows") ? 2 : pf.device_channels(*id);
    const std::int64_t rate = pf.device_sample_rate(*id);
    const JsonValue device = json_get_or_null(s, "device");
    if (values_strictly_equal(device, *state.last_device) && channels == state.last_channels &&
        rate == state.last_rate)
        return;
    EqapoApplyResult r = backend.chain().apply_eqapo(backend, state);
    // apply_eqapo in eqapo_apply.cpp records the combination only shortly before it writes the
    // configuration, so an earlier exit, such as a missing head set, leaves the old values in
    // place.
    if (!r.ok()) {
        // Remember the combination so a failing apply is not repeated on
        // every view until the device or its format changes.
        state.last_device = device;
        state.last_channels = channels;
        state.last_rate = rate;
    }
}

JsonValue eqapo_status(Backend& backend, StateViewCache& cache, const std::optional<std::string>& id) {
    AudioPlatform& pf = backend.platform();
    const std::optional<JsonValue> paths = pf.eqapo_paths();
    JsonValue o = JsonValue::object();
    o["installed"] = paths.has_value() && json_truthy(*paths);
    o["paths"] = paths ? *paths : JsonValue();
    o["download"] = kEqapoDownloadUrl;
    // Without paths the object ends here: on_device, config and has_selector are absent, not null,
    // so a reader has to look at installed or paths first.
    if (!paths) return o;
    // Null when no device is chosen, so that "not asked" differs from any diagnosis.
    o["on_device"] = id ? pf.eqapo_diagnose(*id) : JsonValue();
    const std::string folder = value_str(json_get_or_null(*paths, "config"));
    o["config"] = config_summary(cache, utf8_path(folder) / "config.txt");
    const auto selector = pf.eqapo_selector_path(*paths);
    o["has_selector"] = selector.has_value() && !selector->empty();
    return o;
}

// An empty why means that the output suits the measured heads, and ok is derived from it. With no
// device the answer is 2 channels, 48000 and "stereo".
JsonValue spatial_json(Backend& backend, const std::optional<std::string>& id) {
    std::int64_t channels = 2, rate = 48000;
    std::string why = "stereo";
    if (id) {
        channels = backend.platform().device_channels(*id);
        rate = backend.platform().device_sample_rate(*id);
        // Channels are judged before the rate: 6 channels at 48000 gives "stereo", 8 at 32000
        // gives "rate", and 8 at 48000 gives an empty reason. The rates repeat kSpatialRates in
        // eqapo_apply.cpp, which decides whether the responses are really used, so both lists must
        // change together.
        if (channels < 8) why = "stereo";
        else if (rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000 || rate == 192000) why.clear();
        else why = "rate";
    }
    JsonValue o = JsonValue::object();
    o["ok"] = why.empty();
    o["rate"] = json_int(rate);
    o["channels"] = json_int(channels);
    o["why"] = why;
    return o;
}

JsonValue winspatial_json(Backend& backend, const JsonValue& s, const std::optional<std::string>& id) {
    AudioPlatform& pf = backend.platform();
    JsonValue st = id ? pf.spatial_sound_state(*id) : JsonValue::object();
    const JsonValue& route = json_get_or_null(s, "sp_route");
    JsonValue o = JsonValue::object();
    // A route that was never set is reported as "direct".
    o["route"] = json_truthy(route) ? route : JsonValue("direct");
    const JsonValue on = json_get_or_null(st, "on");
    o["on"] = on;
    ListAnswer formats = pf.spatial_formats();
    // A failed format query looks the same as a device with no formats: an empty list.
    o["formats"] = formats.ok() ? formats.items : JsonValue::array();
    // Has three values: true, false, or null when nothing certain can be said.
    JsonValue hw71;
    if (id) {
        switch (pf.supports_71(*id)) {
        case kNo71: hw71 = false; break;
        case kHas71: hw71 = true; break;
        default:
            // With no clear answer from the platform, the channel count decides, but only while
            // Windows spatial sound is known to be off. If it is on or unknown, hw71 stays null.
            if (values_strictly_equal(on, JsonValue(false))) hw71 = pf.device_channels(*id) >= 8;
            break;
        }
    }
    o["hw71"] = hw71;
    // True only for a certain yes on the Windows route; a null hw71 suggests nothing. The boolean
    // test must come before get, which throws on null.
    o["suggest_direct"] = hw71.is_boolean() && hw71.get<bool>() && is_text(route, "windows");
    return o;
}

// Looks for a virtual cable that holds a default recording role. Null covers both a failed device
// list and the normal case in which no cable has such a role.
JsonValue mic_cable_json(Backend& backend) {
    ListAnswer list = backend.platform().device_list("capture");
    if (!list.ok() || !list.items.is_array()) return JsonValue();
    bool any = false, any_default = false, any_comm = false;
    JsonValue name;
    for (const auto& e : list.items) {
        if (!e.is_object()) continue;
        const bool def = json_truthy(json_get_or_null(e, "default"));
        const bool comm = json_truthy(json_get_or_null(e, "comm"));
        if (!(def || comm) || !is_virtual_cable(json_get_or_null(e, "name"))) continue;
        // The first matching cable gives the name, while the roles are gathered over all matching
        // ones. If one cable is the default and a second one the communications device, the first
        // name appears with both roles.
        if (!any) name = json_get_or_null(e, "name");
        any = true;
        any_default = any_default || def;
        any_comm = any_comm || comm;
    }
    if (!any) return JsonValue();
    JsonValue o = JsonValue::object();
    o["name"] = name;
    JsonValue roles = JsonValue::array();
    if (any_default) roles.push_back("predeterminado");
    if (any_comm) roles.push_back("de comunicaciones");
    o["roles"] = std::move(roles);
    // Names of up to four capture devices that are not virtual cables, in the order of the list.
    JsonValue mics = JsonValue::array();
    for (const auto& e : list.items) {
        if (mics.size() >= 4) break;
        const JsonValue& n = json_get_or_null(e, "name");
        if (!is_virtual_cable(n)) mics.push_back(n);
    }
    o["mics"] = std::move(mics);
    return o;
}

// Gives a list with one warning or none. It stays empty when no device is set or its display name
// is empty.
JsonValue route_check_json(Backend& backend, const JsonValue& s, const std::optional<std::string>& id) {
    JsonValue out = JsonValue::array();
    if (!json_truthy(json_get_or_null(s, "device"))) return out;
    const std::string name = device_display_name(backend, s);
    if (name.empty()) return out;
    // Stays null when no device id is found. Null is neither strictly false nor meant as on, so an
    // unknown state should not lead to the claim that Windows spatial sound is off.
    JsonValue flag;
    if (id) flag = json_get_or_null(backend.platform().spatial_sound_state(*id), "on");
    std::string text;
    if (is_text(json_get_or_null(s, "sp_route"), "windows")) {
        // On the Windows route the problem is spatial sound being off; on the other routes it is
        // being on together with spatial_on, since the sound would then be processed twice.
        if (values_strictly_equal(flag, JsonValue(false)))
            text = "El audio espacial de Windows está apagado en «" + name +
                   "»: así no hay 3D. Actívalo abajo (Windows Sonic, Dolby Atmos o DTS).";
    } else if (json_truthy(flag) && json_truthy(json_get_or_null(s, "spatial_on"))) {
        text = "«" + name +
               "» tiene activado el audio espacial de Windows y QV Spatial también hace 3D: se procesaría dos "
               "veces. Desactiva el audio espacial de Windows o elige «3D de Windows».";
    }
    if (!text.empty()) {
        JsonValue w = JsonValue::object();
        w["lvl"] = "warn";
        w["text"] = text;
        out.push_back(std::move(w));
    }
    return out;
}

JsonValue dyn_available_json(const Backend& backend) {
    std::error_code ec;
    // The error_code overload keeps exists from throwing; a file that cannot be looked at is
    // reported as "missing", like one that is absent.
    const bool ok = fs::exists(shipped_plugin(backend.install_dir(), kDynPluginName), ec) && !ec;
    JsonValue o = JsonValue::object();
    o["ok"] = ok;
    o["why"] = ok ? "" : "missing";
    return o;
}

JsonValue calibration_bands() {
    JsonValue o = JsonValue::object();
    o["rapido"] = int_list({80, 250, 1000, 3000, 6000, 10000});
    o["preciso"] = int_list({63, 125, 250, 500, 1000, 2000, 3000, 4000, 6000, 8000, 12000});
    return o;
}

JsonValue custom_bands() { return int_list({31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}); }

} // namespace

JsonValue eqapo_config_summary(const std::string& text) {
    // Compared with the stripped, lower-cased line, so "Include: QVAudio.txt" matches but a
    // missing space after the colon does not. It must stay the lower-case form of the line
    // edit_config_text appends, or included would be false right after an apply.
    const std::string include = "include: qvaudio.txt";
    auto lower = [](std::string s) {
        for (auto& c : s) {
            // Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through
            // untouched.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return s;
    };
    bool included = false, example = false;
    JsonValue others = JsonValue::array();
    for (const auto& raw : split_lines(text)) {
        std::string line = strip_white_space(raw);
        if (line.empty() || line[0] == '#') continue;
        const std::string lo = lower(line);
        // The factory example's line is not left out here: it takes one of the 12 places and also
        // sets example_active below. Lines past the twelfth are dropped, but both flags are still
        // looked for to the end of the text.
        if (lo == include) included = true;
        else if (others.size() < 12) others.push_back(line);
        if (lo == "include: example.txt") example = true;
    }
    JsonValue o = JsonValue::object();
    o["included"] = included;
    o["example_active"] = example;
    o["other_lines"] = std::move(others);
    return o;
}

JsonValue party_server(const Backend& backend) {
    // The environment wins over both files. An empty value or one that is not valid UTF-8 is
    // passed over, because the address travels in JSON text.
    if (auto env = env_var("QVA_PARTY_URL"); env && !env->empty() && utf8_valid(*env)) return *env;
    const JsonValue& url = json_get_or_null(backend.app_config(), "party_url");
    // Returned as stored, without stripping; only the text file below has its surrounding white
    // space removed, which takes care of a final line break.
    if (json_truthy(url)) return url;
    std::string bytes;
    // An unreadable file or invalid UTF-8 gives an empty string, so the caller gets text here and
    // not null.
    if (read_file_bytes(backend.install_dir() / "qa" / "party_url.txt", bytes) || !utf8_valid(bytes)) return "";
    return strip_white_space(bytes);
}

JsonValue hotkeys_view(const BackendState& state) {
    JsonValue out = JsonValue::object();
    const JsonValue& hk = json_get_or_null(state.prefs_doc, "hotkeys");
    for (const char* action : {"preset_next", "ab"}) {
        // Starts as true, so a hotkey without a recorded result is not shown as failed. When an
        // action has several results, the last one counts.
        bool ok = true;
        for (const auto& r : state.hotkey_results) {
            if (r.action == action) ok = r.ok;
        }
        JsonValue o = JsonValue::object();
        o["key"] = json_get_or_null(hk, action);
        o["ok"] = ok;
        out[action] = std::move(o);
    }
    return out;
}

JsonValue state_view(Backend& backend, BackendState& state) {
    // Has to come first: it may rewrite config.txt and the last-apply values, and everything read
    // below should describe the outcome.
    reapply_if_output_changed(backend, state);

    AudioPlatform& pf = backend.platform();
    StateViewCache& cache = view_cache(state);
    const JsonValue& s = state.state_doc;
    const auto id = chosen_device_id(s);
    ListAnswer devices = pf.device_list("render");
    const std::int64_t channels = id ? pf.device_channels(*id) : 2;
    refresh_settings_derived(cache, s);

    JsonValue v = JsonValue::object();
    v["version"] = kStateVersion;
    v["state"] = s;
    v["profile"] = current_profile(s);
    v["bypass"] = state.ab_bypass;
    // The items are moved out, so devices must not be used for its list after this line. A failed
    // query gives an empty list.
    v["devices"] = devices.ok() ? std::move(devices.items) : JsonValue::array();
    v["channels"] = json_int(channels);
    v["eqapo"] = eqapo_status(backend, cache, id);
    v["curve"] = cache.curve;
    v["preamp"] = cache.preamp;
    v["presets"] = cache.presets;
    v["preset_edited"] = cache.edited;
    v["preset_bands"] = cache.preset_bands;
    v["custom_bands"] = built_once<custom_bands>();
    v["hp_types"] = built_once<hp_types>();
    v["hrir_heads"] = built_once<hrir_heads_json>();
    v["hrir_layouts"] = built_once<hrir_layouts_json>();
    v["hrir_rooms"] = built_once<hrir_rooms_json>();
    v["spatial"] = spatial_json(backend, id);
    v["winspatial"] = winspatial_json(backend, s, id);
    v["mic_cable"] = mic_cable_json(backend);
    v["route_check"] = route_check_json(backend, s, id);
    v["dyn_available"] = dyn_available_json(backend);
    v["bands"] = built_once<calibration_bands>();
    v["history"] = history_view(state);
    v["hotkeys"] = hotkeys_view(state);
    v["ptt"] = json_get_or_null(state.prefs_doc, "ptt");
    v["party"] = json_get_or_null(state.prefs_doc, "party");
    v["party_server"] = party_server(backend);
    v["demo"] = pf.is_demo();
    return v;
}

// The request body is ignored. The guard lives until the view is complete, so the platform queries
// and a possible re-apply also run under the lock.
JsonValue state_view_locked(Backend& backend, const JsonValue&) {
    auto guard = backend.lock_state();
    return state_view(backend, *guard);
}

// Builds the view after the action, so the reply carries the settings as they now are. ok and msg
// describe the action alone; a re-apply that fails inside state_view does not change them.
JsonValue state_reply(Backend& backend, BackendState& state, bool ok, const JsonValue& msg) {
    JsonValue v = state_view(backend, state);
    v["ok"] = ok;
    v["msg"] = msg;
    return v;
}

} // namespace qva
