/*
 * Answers questions about equalizer presets by combining a constant table of built-in rows with
 * the presets stored under "user_presets" in the settings. The settings object is passed into each
 * call that needs it, so nothing is cached and edits show at the next call. Text ids link the
 * parts: a lookup compares them with the table, and the "u_" prefix marks ids to be sought in the
 * settings. Missing or oddly typed settings lead to default values here instead of errors.
 */
#include "presets.h"


#include "json_value.h"

namespace qva {

namespace {

// These arrays need static storage because a row of kPresets holds only a span over its bands, not
// a copy.
constexpr PresetBand kEquilibrado[] = {{"LSC", 100, 1.5, 0.7}, {"PK", 3000, 1.0, 0.8}, {"HSC", 10000, 1.0, 0.7}};
constexpr PresetBand kBass[] = {
    {"LSC", 90, 6.0, 0.7}, {"PK", 250, -1.5, 1.0}, {"PK", 2800, 1.0, 0.9}, {"HSC", 10000, 0.5, 0.7}};
constexpr PresetBand kCine[] = {{"LSC", 80, 4.0, 0.7}, {"PK", 600, -2.0, 0.7}, {"HSC", 7000, 3.5, 0.7}};
constexpr PresetBand kImpacto[] = {{"PK", 60, 4.0, 1.0},
                                   {"PK", 120, 2.0, 1.2},
                                   {"PK", 400, -2.0, 1.0},
                                   {"PK", 2500, 2.5, 1.0},
                                   {"HSC", 9000, 1.5, 0.7}};
constexpr PresetBand kCompetitivo[] = {{"LSC", 85, -4.5, 0.7}, {"PK", 220, 2.0, 1.3},  {"PK", 480, -2.0, 1.4},
                                       {"PK", 2200, 3.5, 0.85}, {"PK", 4200, 2.0, 1.1}, {"HSC", 11000, 1.0, 0.7}};
constexpr PresetBand kVoces[] = {{"LSC", 100, -2.0, 0.7},
                                 {"PK", 250, -1.0, 1.0},
                                 {"PK", 1500, 2.0, 0.9},
                                 {"PK", 3200, 2.5, 1.0},
                                 {"PK", 7000, -1.0, 2.0}};
constexpr PresetBand kDetalle[] = {{"PK", 200, -1.0, 1.0}, {"PK", 4000, 2.0, 0.8}, {"HSC", 9000, 4.0, 0.7}};

// Row order carries meaning: preset_list returns the ids in this order, and preset_meta falls back
// to the first row, so inserting a row at the top would change what unknown ids display.
const BuiltinPreset kPresets[] = {
    {"equilibrado", "Equilibrado", "\xE2\x9A\x96\xEF\xB8\x8F",
     "El sonido del juego tal como viene, apenas más claro y con un poco de cuerpo. El punto de partida "
     "recomendado.",
     kEquilibrado},
    {"bass", "Bass Boost", "\xF0\x9F\x94\x8A",
     "Graves profundos: explosiones, vehículos y disparos con más peso. Limpia el retumbe de 250 Hz para que no se "
     "encajone.",
     kBass},
    {"cine", "Cine", "\xF0\x9F\x8E\xAC",
     "Sonido amplio de película: graves y agudos arriba, medios relajados. Para la campaña, las cinemáticas o jugar "
     "tranquilo.",
     kCine},
    {"impacto", "Impacto", "\xF0\x9F\x92\xA5",
     "Disparos con golpe y «crack», explosiones que retumban. Para los que disfrutan el estruendo.", kImpacto},
    {"competitivo", "Competitivo (FPS)", "\xF0\x9F\x8E\xAF",
     "Para cazar pasos: menos retumbe de explosiones y más detalle donde suenan las pisadas y las recargas.",
     kCompetitivo},
    {"voces", "Voces claras", "\xF0\x9F\x97\xA3\xEF\xB8\x8F",
     "Tu escuadra y los diálogos se entienden mejor (party, Discord, chat del juego), sin perder los pasos.", kVoces},
    {"detalle", "Detalle", "\xE2\x9C\xA8",
     "Más brillo y aire: recargas, casquillos y pisadas más definidas. Si se siente chillón, baja la intensidad.",
     kDetalle},
    {"plano", "Plano", "\xF0\x9F\x8E\x9A\xEF\xB8\x8F",
     "Sin ecualización: solo tu calibración (si calibraste) y lo que muevas en «Mi ecualizador».", {}},
};

struct LegacyName {
    std::string_view name;
    std::string_view id;
};
// Several old names may share one id ("pasos", "pisos" and "direccion" all give "competitivo"), so
// the mapping cannot be reversed. The id on the right has to match a kPresets id exactly.
constexpr LegacyName kLegacy[] = {
    {"pasos", "competitivo"}, {"pasos_equipo", "voces"}, {"disparos", "impacto"},  {"pisos", "competitivo"},
    {"direccion", "competitivo"}, {"noche", "equilibrado"}, {"inmersion", "cine"}, {"solo_perfil", "plano"},
};

const JsonValue* user_presets_object(const JsonValue& settings) {
    const JsonValue* up = json_member(settings, "user_presets");
    return up && up->is_object() ? up : nullptr;
}

}  // namespace

std::span<const BuiltinPreset> builtin_presets() { return kPresets; }

const BuiltinPreset* builtin_preset(std::string_view id) {
    for (const auto& p : kPresets) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

std::optional<std::string> legacy_profile_preset(std::string_view name) {
    for (const auto& l : kLegacy) {
        if (l.name == name) return std::string(l.id);
    }
    return std::nullopt;
}

bool is_user_preset_id(std::string_view id) { return id.size() >= 2 && id.substr(0, 2) == "u_"; }

// An exact overload for std::string avoids an ambiguous call, since such an argument could convert
// to string_view or to JsonValue. The const char* overload below serves the same end and needs a
// non-null pointer.
bool is_user_preset_id(const std::string& id) { return is_user_preset_id(std::string_view(id)); }

bool is_user_preset_id(const char* id) { return is_user_preset_id(std::string_view(id)); }

bool is_user_preset_id(const JsonValue& id) {
    return id.is_string() && is_user_preset_id(std::string_view(id.get_ref<const std::string&>()));
}

// With stored entries a (t = 5), b (no "t") and c (t = 3), b gets key 0 and moves before a, then c
// passes a and stops at b, giving b, c, a after the built-ins.
std::vector<std::string> preset_list(const JsonValue& settings) {
    std::vector<std::string> ids;
    for (const auto& p : kPresets) ids.emplace_back(p.id);
    const JsonValue* up = user_presets_object(settings);
    if (!up) return ids;
    struct Entry {
        std::string id;
        double key;
    };
    std::vector<Entry> entries;
    for (auto it = up->begin(); it != up->end(); ++it) {
        double key = 0.0;
        if (it->is_object()) {
            if (const JsonValue* t = json_member(*it, "t")) {
                if (auto v = value_float(*t)) key = *v;
            }
        }
        // Insertion sort: an entry moves before another only when its key is
        // strictly smaller, so equal keys and NaN keys keep document order.
        Entry e{it.key(), key};
        // The scan also halts at a NaN already in place, so keys NaN, 1 stay in that order while
        // 2, 1 are swapped.
        std::size_t pos = entries.size();
        while (pos > 0 && e.key < entries[pos - 1].key) --pos;
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(pos), std::move(e));
    }
    for (auto& e : entries) ids.push_back(std::move(e.id));
    return ids;
}

// For a user id the stored member's presence is enough; its value may be malformed, and
// preset_meta then fills in defaults.
bool preset_exists(const JsonValue& id, const JsonValue& settings) {
    if (!id.is_string()) return false;
    const std::string& text = id.get_ref<const std::string&>();
    if (builtin_preset(text)) return true;
    if (!is_user_preset_id(text)) return false;
    const JsonValue* up = user_presets_object(settings);
    return up && json_member(*up, text) != nullptr;
}

JsonValue preset_meta(const JsonValue& id, const JsonValue& settings) {
    JsonValue meta = JsonValue::object();
    if (is_user_preset_id(id)) {
        const JsonValue empty = JsonValue::object();
        const JsonValue* entry = &empty;
        if (const JsonValue* up = user_presets_object(settings)) {
            const JsonValue* m = json_member(*up, id.get_ref<const std::string&>());
            if (m && m->is_object()) entry = m;
        }
        const JsonValue* name = json_member(*entry, "name");
        meta["name"] = json_truthy(name) ? *name : JsonValue("Mi preset");
        meta["icon"] = "\xE2\xAD\x90";
        const JsonValue* base = json_member(*entry, "base");
        // Only text that names a built-in row supplies a label; anything else reads "Plano". The
        // raw stored value still goes into "base", so the two can differ.
        const BuiltinPreset* base_row =
            base && base->is_string() ? builtin_preset(base->get_ref<const std::string&>()) : nullptr;
        const std::string_view base_label = base_row ? base_row->label : std::string_view("Plano");
        meta["desc"] = "Tu preset (basado en «" + std::string(base_label) + "»).";
        meta["user"] = true;
        meta["base"] = base ? *base : JsonValue(nullptr);
        return meta;
    }
    const BuiltinPreset* row = id.is_string() ? builtin_preset(id.get_ref<const std::string&>()) : nullptr;
    // A null row covers both a non-text id and a text that matches no built-in.
    if (!row) row = &kPresets[0];
    meta["name"] = std::string(row->label);
    meta["icon"] = std::string(row->icon);
    meta["desc"] = std::string(row->desc);
    return meta;
}

std::string preset_label(const JsonValue& id, const JsonValue& settings) {
    return value_str(preset_meta(id, settings)["name"]);
}

}  // namespace qva
