/*
 * Supplies the default documents, reads the stored ones over them, brings earlier forms up to date
 * and reports failed saves. load_documents works from the files alone and changes the result in
 * memory; migrate_after_build runs later, because it needs the platform's device list, and saves
 * the state if its form changed. normalize_state_document is the shared conversion step, also used
 * when an undo point is restored. A file that exists but cannot be used is renamed before the
 * defaults take its place.
 */
#include "settings_docs.h"

#include <system_error>

#include "app_log.h"
#include "backend_values.h"
#include "json_file.h"
#include "json_reader.h"
#include "json_value.h"
#include "eq.h"
#include "presets.h"

namespace qva {

namespace fs = std::filesystem;

// There is deliberately no `eq_abs` here. These defaults lie under every loaded file, so a mark
// set here would make a file with relative gains look converted, and normalize_state_document
// would skip it.
JsonValue default_state_document() {
    JsonValue d = JsonValue::object();
    d["device"] = nullptr;
    d["profiles"] = JsonValue::object();
    d["preset"] = "equilibrado";
    d["intensity"] = json_int(100);
    d["gain_db"] = json_int(0);
    d["custom_eq"] = JsonValue::object();
    d["preset_eq"] = JsonValue::object();
    d["user_presets"] = JsonValue::object();
    d["virt_fb"] = 0.0;
    d["spatial_on"] = true;
    d["hrir_head"] = "d1";
    d["hrir_layout"] = "a";
    d["hrir_room"] = "seca";
    d["cal_amount"] = json_int(60);
    d["dyn_on"] = true;
    JsonValue dyn = JsonValue::object();
    dyn["steps"] = 0.7;
    dyn["floor"] = 0.5;
    d["dyn"] = std::move(dyn);
    d["sp_route"] = "direct";
    d["active"] = false;
    return d;
}

// Nested objects such as `hotkeys` matter for loading: a file that holds only `ab` still gets
// `preset_next` from here.
JsonValue default_preferences_document() {
    JsonValue d = JsonValue::object();
    JsonValue hotkeys = JsonValue::object();
    hotkeys["preset_next"] = "Ctrl+Alt+P";
    hotkeys["ab"] = "Ctrl+Alt+B";
    d["hotkeys"] = std::move(hotkeys);
    d["ptt"] = "";
    JsonValue party = JsonValue::object();
    party["name"] = "";
    party["mic"] = "";
    party["mode"] = "voz";
    party["vad"] = 0.5;
    party["vol"] = 1.0;
    JsonValue overlay = JsonValue::object();
    overlay["on"] = true;
    overlay["pos"] = "ml";
    overlay["size"] = "m";
    overlay["opacity"] = json_int(85);
    overlay["only_talk"] = false;
    party["overlay"] = std::move(overlay);
    d["party"] = std::move(party);
    d["update_check"] = true;
    return d;
}

JsonValue default_history_document() {
    JsonValue d = JsonValue::object();
    d["events"] = JsonValue::array();
    // Numbering starts at 1, since history_revert_post takes 0 as the initial state.
    d["next"] = json_int(1);
    d["initial"] = nullptr;
    return d;
}

// Reads the file and lays its members over a copy of the defaults, so the result is a usable
// document in every case. The `file` field tells the cases apart: a file that is not there is not
// reported as unusable, while one that cannot be read or parsed, or whose root is not an object,
// is.
DocumentLoad read_json_over_defaults(const fs::path& path, const JsonValue& defaults) {
    DocumentLoad out;
    out.doc = defaults;
    std::string bytes;
    if (auto err = read_file_bytes(path, bytes)) {
        if (err->kind != FileError::Kind::not_found) out.file = DocumentFile::unusable;
        return out;
    }
    // Set before parsing, so the early return below already carries the right answer.
    out.file = DocumentFile::unusable;
    auto parsed = parse_json_document_lenient(bytes);
    if (!parsed || !parsed->is_object()) return out;
    out.file = DocumentFile::read;
    json_set_members(out.doc, *parsed, [](JsonValue& have, const JsonValue& value) {
        // Where both sides hold an object, the members are merged and defaults the file lacks
        // remain. In any other case the file's value replaces the default, even when its type
        // differs.
        if (have.is_object() && value.is_object()) json_set_members(have, value);
        else have = value;
    });
    return out;
}

JsonValue load_json_over_defaults(const fs::path& path, const JsonValue& defaults) {
    return read_json_over_defaults(path, defaults).doc;
}

// Renames the file so that a later save to the same path cannot overwrite what the user had.
// Returns the new path, or nothing if the rename failed.
std::optional<fs::path> set_aside_unusable(const fs::path& path) {
    std::error_code ec;
    fs::path target = path;
    target += ".bad";
    // Looks for a free name: with estado.json.bad and estado.json.bad.1 present, the target
    // becomes estado.json.bad.2. The search ends at .bad.999.
    for (int n = 1; fs::exists(target, ec) && n < 1000; ++n) {
        target = path;
        target += ".bad." + std::to_string(n);
    }
    // The rename sets or clears `ec` itself, so the test below judges the rename and not the
    // earlier exists calls.
    fs::rename(path, target, ec);
    const std::string name = path_utf8(path.filename());
    if (ec) {
        log_line(name + " no se pudo leer y tampoco apartar (" + ec.message() + "); se usan los valores por defecto.");
        return std::nullopt;
    }
    log_line(name + " no se pudo leer; se guardó aparte como " + path_utf8(target.filename()) +
             " y se usan los valores por defecto.");
    return target;
}

namespace {

// The defaults are already in the result, so loading goes on whether or not the file could be
// moved.
DocumentLoad load_keeping_unusable(const fs::path& path, const JsonValue& defaults) {
    DocumentLoad load = read_json_over_defaults(path, defaults);
    if (load.file == DocumentFile::unusable) set_aside_unusable(path);
    return load;
}

bool text_equals(const JsonValue& v, std::string_view s) {
    return v.is_string() && v.get_ref<const std::string&>() == s;
}

// A hand-edited profile with thousands of points would make every state view
// and every apply take seconds: only its first points are kept.
void cut_calibration_profiles(JsonValue& s) {
    JsonValue* profiles = s.is_object() && s.contains("profiles") ? &s["profiles"] : nullptr;
    if (!profiles || !profiles->is_object()) return;
    for (auto& [device, profile] : profiles->items()) {
        if (!profile.is_object() || !profile.contains("cal_points")) continue;
        JsonValue& points = profile["cal_points"];
        if (!points.is_object() || points.size() <= kMaxCalibrationPoints) continue;
        JsonValue kept = JsonValue::object();
        // Takes the points in the order in which the object holds them.
        for (auto it = points.begin(); it != points.end() && kept.size() < kMaxCalibrationPoints; ++it)
            kept[it.key()] = *it;
        // Logged before the move, while `points` still has its full size for the message.
        log_line("Perfil de calibración de " + device + " con " + std::to_string(points.size()) +
                 " puntos: se conservan los primeros " + std::to_string(kMaxCalibrationPoints) + ".");
        points = std::move(kept);
    }
}

} // namespace

// Reads the three documents and brings old members up to date in memory. No document is saved
// here; the changes reach the disk with a later save.
LoadedDocuments load_documents(const fs::path& data_dir) {
    LoadedDocuments docs;
    const JsonValue state_defaults = default_state_document();
    JsonValue s = load_keeping_unusable(data_dir / "estado.json", state_defaults).doc;

    if (s["preset"].is_string()) {
        // An old profile name is swapped for its preset id. If that id is `plano`, the dynamics
        // are switched off as well.
        if (auto id = legacy_profile_preset(s["preset"].get_ref<const std::string&>())) {
            s["preset"] = *id;
            if (*id == "plano") s["dyn_on"] = false;
        }
    }
    if (!s.contains("hrir_head") || json_truthy(json_get_or_null(s, "spatial_mode"))) {
        s["virt_fb"] = 0.0;
        // Removing the key ends this reset: once the document is saved, later loads leave
        // `virt_fb` as the user set it.
        s.erase("spatial_mode");
    }
    for (const char* old : {"huella", "virt_on", "virt_head", "virt_room", "crossfeed", "crossfeed_amt"}) s.erase(old);
    // `medido` is removed wherever a preset id can stand: as the current preset, as a stored curve
    // and as the base of a user preset. The bases have to be replaced before migrate_after_build,
    // because the gain conversion looks them up.
    if (text_equals(json_get_or_null(s, "preset"), "medido")) s["preset"] = "equilibrado";
    if (s.contains("preset_eq") && s["preset_eq"].is_object()) s["preset_eq"].erase("medido");
    if (s.contains("user_presets") && s["user_presets"].is_object()) {
        for (auto& [id, up] : s["user_presets"].items()) {
            if (up.is_object() && text_equals(json_get_or_null(up, "base"), "medido")) up["base"] = "plano";
        }
    }
    for (auto it = state_defaults.begin(); it != state_defaults.end(); ++it) {
        if (!s.contains(it.key())) s[it.key()] = *it;
    }
    cut_calibration_profiles(s);
    docs.state_doc = std::move(s);

    JsonValue p = load_keeping_unusable(data_dir / "preferencias.json", default_preferences_document()).doc;
    // Only top-level members go; the `mic` inside `party` is untouched.
    for (const char* old : {"promo", "copy", "mic"}) p.erase(old);
    docs.prefs_doc = std::move(p);

    docs.history_doc = load_keeping_unusable(data_dir / "historial.json", default_history_document()).doc;
    return docs;
}

// Runs once a Backend exists, as it needs the platform's device list and the state path.
void migrate_after_build(Backend& backend, BackendState& state) {
    JsonValue& s = state.state_doc;
    if (!json_truthy(json_get_or_null(s, "device"))) {
        ListAnswer list = backend.platform().device_list("render");
        if (list.ok() && list.items.is_array() && !list.items.empty()) {
            // Starts with the first device, so there is a choice even when none is flagged as
            // default. An empty or failed list leaves `device` as it was.
            const JsonValue* pick = &list.items[0];
            for (const auto& item : list.items) {
                if (item.is_object() && json_truthy(json_get_or_null(item, "default"))) {
                    pick = &item;
                    break;
                }
            }
            s["device"] = json_get_or_null(*pick, "id");
        }
    }

    bool save = false;
    // A copy, because the assignment and the erase below change the object it comes from.
    const JsonValue route = json_get_or_null(s, "sp_route");
    const bool route_ok = text_equals(route, "windows") || text_equals(route, "direct");
    if (!route_ok || s.contains("bridge_dev")) {
        // A null route becomes `direct`; any other unknown value becomes `windows`.
        // normalize_settings_patch would turn the same unknown value into `direct`, so this has to
        // happen before the first apply.
        s["sp_route"] = (route.is_null() || text_equals(route, "direct")) ? "direct" : "windows";
        s.erase("bridge_dev");
        save = true;
    }
    // Called whether or not `save` is already set, since the conversion is needed either way.
    if (normalize_state_document(s)) save = true;
    if (save) save_document(backend.state_path(), s);
}

// Turns gains stored as offsets from a base preset into absolute gains by adding the base's value
// for each band. A base band of 4.5 with an offset of 3 gives 7.5, and 10 with 5 is held at 12.
// The result has exactly the bands of the summary: a band without a readable offset takes the base
// value, and offsets for other keys are dropped.
JsonValue absolute_band_gains(const JsonValue& snapshot, const JsonValue& base, const JsonValue& offsets) {
    const JsonValue bands = band_summary10(base, snapshot);
    JsonValue out = JsonValue::object();
    if (!bands.is_object()) return out;
    for (auto it = bands.begin(); it != bands.end(); ++it) {
        double o = 0.0;
        if (offsets.is_object()) {
            auto f = offsets.find(it.key());
            if (f != offsets.end()) {
                if (auto v = value_float(*f)) o = *v;
            }
        }
        const double b = it->is_number() ? it->get<double>() : 0.0;
        double x = o + b;
        if (x > 12.0) x = 12.0;
        if (x < -12.0) x = -12.0;
        // Infinities were already held at the bounds, so only a not-a-number gets here as
        // non-finite, and it is stored as null.
        out[it.key()] = std::isfinite(x) ? json_float(round_decimals(x, 2)) : JsonValue();
    }
    return out;
}

namespace {

// The dynamics object in its stored form: exactly steps and floor.
bool repair_dyn(JsonValue& doc) {
    const JsonValue& d = json_get_or_null(doc, "dyn");
    if (d.is_object() && !d.empty() && d.contains("steps") && d.contains("floor")) {
        bool only_known = true;
        for (auto it = d.begin(); it != d.end(); ++it) {
            if (it.key() != "steps" && it.key() != "floor") only_known = false;
        }
        // Only the set of members is checked, not the values: {steps: 0.1, floor: 0.5} is left as
        // it is.
        if (only_known) return false;
    }
    // Copied, because `d` refers into the document and that member is replaced below.
    const JsonValue m = d.is_object() ? d : JsonValue::object();
    double steps = 0.7;
    if (m.contains("steps")) {
        const JsonValue& v = m["steps"];
        steps = json_truthy(v) ? value_float(v).value_or(0.0) : 0.0;
    }
    // Zero, unreadable and very small values all end here: a `steps` of 0 or 0.2 becomes 0.7,
    // while 0.3 is kept.
    if (std::isnan(steps) || steps < 0.3) steps = 0.7;
    double floor = 0.5;
    if (m.contains("floor")) {
        if (auto v = value_float(m["floor"])) floor = *v;
    }
    JsonValue out = JsonValue::object();
    out["steps"] = std::isfinite(steps) ? json_float(round_decimals(steps, 2)) : JsonValue();
    out["floor"] = std::isfinite(floor) ? json_float(round_decimals(floor, 2)) : JsonValue();
    doc["dyn"] = std::move(out);
    // Rebuilding the object also switches the dynamics on, whatever was stored before.
    doc["dyn_on"] = true;
    return true;
}

} // namespace

// Brings a state document into the present form and returns true if the caller should save it. A
// second run on the result changes nothing, because each step first checks whether it is still
// needed.
bool normalize_state_document(JsonValue& doc) {
    if (!doc.is_object()) doc = JsonValue::object();
    bool changed = false;
    if (doc.contains("preset") && doc["preset"].is_string()) {
        if (auto id = legacy_profile_preset(doc["preset"].get_ref<const std::string&>())) {
            doc["preset"] = *id;
            changed = true;
        }
    }
    // Must follow the renaming of old profile names, or a valid old name would be replaced by the
    // fallback.
    if (!preset_exists(json_get_or_null(doc, "preset"), doc)) {
        doc["preset"] = "equilibrado";
        changed = true;
    }
    // Adding these empty containers does not count as a change; the steps below rely on both
    // members being there.
    if (!doc.contains("preset_eq")) doc["preset_eq"] = JsonValue::object();
    if (!doc.contains("user_presets")) doc["user_presets"] = JsonValue::object();
    const std::string p = value_str(json_get_or_null(doc, "preset"));
    const bool user = is_user_preset_id(json_get_or_null(doc, "preset"));

    // The current curve is filed under its built-in preset if that has none yet. This comes before
    // the gain conversion, which rebuilds `custom_eq` from the stored curves and would otherwise
    // lose it.
    if (json_truthy(json_get_or_null(doc, "custom_eq")) && !user) {
        JsonValue& pe = doc["preset_eq"];
        if (pe.is_object() && !pe.contains(p)) {
            pe[p] = doc["custom_eq"];
            changed = true;
        }
    }

    // The mark makes the conversion happen once. A second pass would add the base again: an offset
    // of 3 on a band of 4.5 gives 7.5, and then 12.
    if (!json_truthy(json_get_or_null(doc, "eq_abs"))) {
        // The conversion reads from this untouched copy while `doc` is rewritten, so no curve is
        // worked out from one already converted.
        const JsonValue snapshot = doc;
        JsonValue pe_new = JsonValue::object();
        const JsonValue& pe_old = json_get_or_null(snapshot, "preset_eq");
        if (pe_old.is_object()) {
            // The keys of one object are distinct: each is appended without a
            // search, so a hand-edited preset_eq of many keys stays linear.
            JsonValue::object_t::Container& members = pe_new.get_ref<JsonValue::object_t&>();
            for (auto it = pe_old.begin(); it != pe_old.end(); ++it) {
                if (json_truthy(*it))
                    members.emplace_back(it.key(), absolute_band_gains(snapshot, JsonValue(it.key()), *it));
            }
        }
        doc["preset_eq"] = std::move(pe_new);
        JsonValue& ups = doc["user_presets"];
        if (ups.is_object()) {
            for (auto& [id, up] : ups.items()) {
                if (!up.is_object() || !json_truthy(json_get_or_null(up, "eq"))) continue;
                const JsonValue& b = json_get_or_null(up, "base");
                // A user preset without a base is taken as offsets from `plano`.
                const JsonValue base = json_truthy(b) ? b : JsonValue("plano");
                up["eq"] = absolute_band_gains(snapshot, base, up["eq"]);
            }
        }
        // The curve in use is taken again from the converted store, so that `custom_eq` and the
        // preset's own curve agree. With no stored curve it becomes an empty object.
        JsonValue source;
        if (user) {
            const JsonValue& entry = json_get_or_null(json_get_or_null(doc, "user_presets"), p);
            source = json_get_or_null(entry, "eq");
        } else {
            source = json_get_or_null(doc["preset_eq"], p);
        }
        doc["custom_eq"] = (source.is_object() && !source.empty()) ? source : JsonValue::object();
        doc["eq_abs"] = true;
        changed = true;
    }

    // Outside the `eq_abs` block, so the dynamics are checked on documents that are already
    // converted too.
    if (repair_dyn(doc)) changed = true;
    return changed;
}

// Returns nothing on success. On failure the text goes both to the log and to the caller, which
// can pass it to with_save_warning for the reply.
std::optional<std::string> save_document_reporting(const fs::path& path, const JsonValue& doc) {
    auto err = save_json_file(path, doc);
    if (!err) return std::nullopt;
    std::string text = errno_error_text(*err, path);
    log_line("No se pudo guardar " + path_utf8(path.filename()) + ": " + text);
    return text;
}

} // namespace qva
