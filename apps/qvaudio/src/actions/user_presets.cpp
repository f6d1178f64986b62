/*
 * Saves, renames and deletes named sounds kept under "user_presets" in the state document.
 * user_preset_post takes the state lock, makes sure that object exists, copies it, and hands both
 * the live document and the copy to the helper for the action. Saving and deleting end in
 * apply_settings, so the sound in use follows the change, while renaming only writes the document.
 * The helpers rely on the caller's lock and on "user_presets" being an object.
 */
#include "user_presets.h"

#include <charconv>

#include "actions_text.h"
#include "backend_values.h"
#include "presets.h"
#include "settings_apply.h"
#include "settings_docs.h"
#include "state_view.h"

namespace qva {

namespace {

constexpr std::int64_t kIdModulus = 2821109907456;  // 36^8

std::string text_or_empty(const JsonValue& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

bool names_builtin(const JsonValue& v) {
    return v.is_string() && builtin_preset(v.get_ref<const std::string&>()) != nullptr;
}

// Builds the entry from the settings now in the document, not from the request, which supplies
// just the name. `stored` is the copy taken before any change, so the limit and the free id are
// checked against the presets that existed on entry.
JsonValue save_preset(Backend& backend, BackendState& state, const JsonValue& body, const JsonValue& stored,
                      double now) {
    JsonValue& doc = state.state_doc;
    const std::string name = normalize_preset_name(json_get_or_null(body, "name"));
    if (name.empty()) return state_reply(backend, state, false, "Ponle un nombre a tu preset.");
    if (stored.size() >= kMaxUserPresets)
        return state_reply(backend, state, false,
                           "Puedes guardar hasta " + std::to_string(kMaxUserPresets) +
                               " presets propios; borra uno.");

    const JsonValue& cur = json_get_or_null(doc, "preset");
    JsonValue candidate = cur;
    // When one of the user's own presets is in use, its base is taken instead of its id, so a
    // saved preset refers to a built-in one and does not depend on another that may be deleted.
    // Anything that is not built-in becomes "plano".
    if (cur.is_string() && is_user_preset_id(cur.get_ref<const std::string&>()))
        candidate = json_get_or_null(json_get_or_null(stored, value_str(cur)), "base");
    const JsonValue base = names_builtin(candidate) ? candidate : JsonValue("plano");

    const JsonValue& intensity_v = json_get_or_null(doc, "intensity");
    const std::int64_t intensity = value_int(intensity_v).value_or(100);
    const JsonValue& custom = json_get_or_null(doc, "custom_eq");
    const JsonValue eq = json_truthy(custom) ? custom : JsonValue::object();

    // Two saves within one millisecond would compute the same id and the
    // second would replace the first preset: take the next free millisecond.
    std::int64_t r = preset_time_ms(now) % kIdModulus;
    // The remainder of a negative time is negative in C++; adding the modulus brings it into
    // 0..kIdModulus-1.
    if (r < 0) r += kIdModulus;
    std::string id = user_preset_id_for_ms(r);
    // At most eleven ids are stored at this point, so a free one turns up after at most eleven
    // steps, wrapping to 0 past the end of the range.
    while (stored.contains(id)) {
        r = (r + 1) % kIdModulus;
        id = user_preset_id_for_ms(r);
    }

    JsonValue entry = JsonValue::object();
    entry["name"] = name;
    entry["base"] = base;
    entry["intensity"] = json_int(intensity);
    entry["eq"] = eq;
    entry["t"] = json_float(now);
    doc["user_presets"][id] = std::move(entry);

    JsonValue patch = JsonValue::object();
    // The entry is already in the document here, since the patch selects the new preset by its id
    // alone.
    patch["preset"] = id;
    patch["title"] = "Preset propio guardado: " + name;
    return apply_settings(backend, state, patch);
}

JsonValue rename_preset(Backend& backend, BackendState& state, const std::string& id, const JsonValue& body) {
    const std::string name = normalize_preset_name(json_get_or_null(body, "name"));
    std::string msg = "Nombre cambiado.";
    if (!name.empty()) {
        JsonValue& entry = state.state_doc["user_presets"][id];
        // A stored entry that is not an object keeps its value, because setting a key on it would
        // throw.
        if (entry.is_object()) entry["name"] = name;
        if (auto err = save_document_reporting(backend.state_path(), state.state_doc))
            msg = with_save_warning(msg, *err);
    }
    return state_reply(backend, state, true, msg);
}

// Removes the preset and, if it was the one in use, moves the document to its base before
// applying. The label and the base are read from `stored`, the copy, so they stay valid after the
// erase in the live document.
JsonValue delete_preset(Backend& backend, BackendState& state, const std::string& id, const JsonValue& stored) {
    JsonValue& doc = state.state_doc;
    const JsonValue& entry = json_get_or_null(stored, id);
    const JsonValue label = entry.is_object() && entry.contains("name") ? entry["name"] : JsonValue("");
    const JsonValue& base = json_get_or_null(entry, "base");
    const JsonValue fallback = json_truthy(base) ? base : JsonValue("equilibrado");

    doc["user_presets"].erase(id);
    const JsonValue& cur = json_get_or_null(doc, "preset");
    if (cur.is_string() && cur.get_ref<const std::string&>() == id) {
        // The base comes from a stored entry and may name no built-in preset; "equilibrado" then
        // takes its place, so the current preset does not point at an unknown id.
        const JsonValue next = names_builtin(fallback) ? fallback : JsonValue("equilibrado");
        doc["preset"] = next;
        doc["custom_eq"] = preset_eq_curve(doc, next);
    }
    // Saved before the apply, so the removal stays even when the apply fails.
    const auto save_err = save_document_reporting(backend.state_path(), doc);

    JsonValue patch = JsonValue::object();
    patch["force_point"] = true;
    patch["title"] = "Preset propio borrado: " + value_str(label);
    JsonValue reply = apply_settings(backend, state, patch);
    // Replaces the message of the apply with one about the removal, while the other fields of its
    // reply, such as its success flag, stay as they are.
    reply["msg"] = save_err ? with_save_warning("Preset borrado.", *save_err) : std::string("Preset borrado.");
    return reply;
}

} // namespace

// Works on the value's text, so "  Mi   preset " becomes "Mi preset". A null, empty or blank-only
// name gives an empty string, which save_preset refuses.
std::string normalize_preset_name(const JsonValue& name) {
    const std::string text = json_truthy(name) ? value_str(name) : std::string();
    return utf8_prefix(collapse_white_space(text), kMaxPresetNameChars);
}

// Whole milliseconds from seconds with a fraction: 1.5 gives 1500.
std::int64_t preset_time_ms(double unix_seconds) { return saturate_to_i64(unix_seconds * 1000.0); }

// For example 255 gives "u_ff". The modulus is applied here as well, so the function accepts any
// time, including a negative one.
std::string user_preset_id_for_ms(std::int64_t ms) {
    std::int64_t r = ms % kIdModulus;
    if (r < 0) r += kIdModulus;
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, r, 16);
    return "u_" + std::string(buf, res.ptr);
}

JsonValue user_preset_post(Backend& backend, const JsonValue& body_in) {
    const JsonValue body = body_in.is_object() ? body_in : JsonValue::object();
    const double now = backend.now();
    auto guard = backend.lock_state();
    BackendState& state = *guard;
    if (!state.state_doc.is_object()) state.state_doc = JsonValue::object();
    if (!json_get_or_null(state.state_doc, "user_presets").is_object())
        state.state_doc["user_presets"] = JsonValue::object();

    const std::string action = text_or_empty(json_get_or_null(body, "action"));
    const JsonValue& id_v = json_get_or_null(body, "id");
    // A copy rather than a reference: delete_preset erases from the live object and still reads
    // the removed entry from this one.
    const JsonValue stored = state.state_doc["user_presets"];
    const bool known_id = id_v.is_string() && stored.contains(id_v.get_ref<const std::string&>());

    // Renaming and deleting need an id that is stored. With an unknown id both fall through to the
    // last reply, like an action that is not recognised.
    if (action == "rename" && known_id) return rename_preset(backend, state, id_v.get<std::string>(), body);
    if (action == "delete" && known_id) return delete_preset(backend, state, id_v.get<std::string>(), stored);
    if (action == "save") return save_preset(backend, state, body, stored, now);
    return state_reply(backend, state, false, "Acción desconocida.");
}

} // namespace qva
