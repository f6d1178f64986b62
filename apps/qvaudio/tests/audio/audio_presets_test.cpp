/*
 * Checks how presets are looked up, listed and described, for built-in ones and for those a user
 * has stored. User presets come from the user_presets member of the settings, which doc fills with
 * whatever JSON a test needs, even the wrong kind. Ids that start with u_ are treated as user
 * presets. Odd input must lead to a fallback or a plain no, not to an error.
 */
#include <gtest/gtest.h>

#include "json_value.h"
#include "presets.h"

namespace qva {
namespace {

JsonValue doc(const char* user_presets_json) {
    JsonValue s = JsonValue::object();
    s["user_presets"] = JsonValue::parse(user_presets_json);
    return s;
}

const std::vector<std::string> kBuiltinIds = {"equilibrado", "bass",  "cine",    "impacto",
                                              "competitivo", "voces", "detalle", "plano"};

TEST(Presets, BuiltinTable) {
    struct Row {
        const char* id;
        const char* label;
        const char* icon;
        std::size_t bands;
    };
    const Row rows[] = {
        {"equilibrado", "Equilibrado", "\u2696\uFE0F", 3}, {"bass", "Bass Boost", "\U0001F50A", 4},
        {"cine", "Cine", "\U0001F3AC", 3},                 {"impacto", "Impacto", "\U0001F4A5", 5},
        {"competitivo", "Competitivo (FPS)", "\U0001F3AF", 6}, {"voces", "Voces claras", "\U0001F5E3\uFE0F", 5},
        {"detalle", "Detalle", "\u2728", 3},               {"plano", "Plano", "\U0001F39A\uFE0F", 0},
    };
    const auto table = builtin_presets();
    ASSERT_EQ(table.size(), std::size(rows));
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].id, rows[i].id);
        EXPECT_EQ(table[i].label, rows[i].label);
        EXPECT_EQ(table[i].icon, rows[i].icon) << rows[i].id;
        EXPECT_EQ(table[i].bands.size(), rows[i].bands) << rows[i].id;
        // The lookup must return the table entry itself, not a copy, so its address has to match.
        // The row order is checked as well, since lists of presets start with it.
        EXPECT_EQ(builtin_preset(rows[i].id), &table[i]);
    }
    EXPECT_EQ(builtin_preset("impacto")->desc,
              "Disparos con golpe y «crack», explosiones que retumban. Para los que disfrutan el estruendo.");
    EXPECT_EQ(builtin_preset("plano")->desc,
              "Sin ecualización: solo tu calibración (si calibraste) y lo que muevas en «Mi ecualizador».");
    EXPECT_EQ(builtin_preset("Plano"), nullptr);
    EXPECT_EQ(builtin_preset(""), nullptr);
    // The band values themselves are checked through the response oracle.
}

// Several old names may share one preset, as pasos, pisos and direccion do. Names must match
// exactly, including case and spaces, and a current id such as equilibrado is not an old name.
TEST(Presets, LegacyProfileNames) {
    const std::pair<const char*, const char*> known[] = {
        {"pasos", "competitivo"}, {"pasos_equipo", "voces"}, {"disparos", "impacto"}, {"pisos", "competitivo"},
        {"direccion", "competitivo"}, {"noche", "equilibrado"}, {"inmersion", "cine"}, {"solo_perfil", "plano"}};
    for (const auto& [name, id] : known) EXPECT_EQ(legacy_profile_preset(name), std::optional<std::string>(id)) << name;
    for (const char* other : {"Pasos", "medido", "", "equilibrado", "pasos "}) {
        EXPECT_EQ(legacy_profile_preset(other), std::nullopt) << other;
    }
}

// Equal times keep their order in the document: 5, 5.0 and the text "5" are ties. In the NaN case
// 0.5 moves ahead of 1 and then stops at the NaN, so 9 stays in front, as an insertion sort gives
// it. std::sort would not do, because NaN breaks the ordering it requires.
TEST(Presets, ListOrdersUserPresetsByTime) {
    auto ids = [](const char* up) {
        auto all = preset_list(doc(up));
        EXPECT_TRUE(std::equal(kBuiltinIds.begin(), kBuiltinIds.end(), all.begin()));
        return std::vector<std::string>(all.begin() + 8, all.end());
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ids(R"({"u_a": {"t": 30}, "u_b": {"name": "x"}, "u_c": {"t": 10}})"), (V{"u_b", "u_c", "u_a"}));
    EXPECT_EQ(ids(R"({"u_a": {"t": 5}, "u_b": {"t": 5.0}, "u_c": {"t": "5"}, "u_d": {"t": 1}})"),
              (V{"u_d", "u_a", "u_b", "u_c"}));
    // Keys that are no numbers count as 0; members that are no objects too;
    // any member name is listed.
    EXPECT_EQ(ids(R"({"u_a": {"t": 2}, "raro": 7, "u_c": {"t": "ayer"}, "u_d": {"t": -1}})"),
              (V{"u_d", "raro", "u_c", "u_a"}));
    // A NaN key compares with nothing: it keeps its place and stops others
    // from moving across it.
    EXPECT_EQ(ids(R"({"u_a": {"t": 9}, "u_n": {"t": "nan"}, "u_b": {"t": 1}, "u_c": {"t": 0.5}})"),
              (V{"u_a", "u_n", "u_c", "u_b"}));
    EXPECT_EQ(ids("[]"), V{});
    EXPECT_EQ(preset_list(JsonValue::object()), kBuiltinIds);
    EXPECT_EQ(preset_list(JsonValue()), kBuiltinIds);
}

TEST(Presets, Exists) {
    // A user preset exists if its id starts with u_ and is a member, whatever its value: 3 is
    // enough for u_x. Here zz is refused for its prefix, although preset_list would show such a
    // name.
    const JsonValue s = doc(R"({"u_x": 3, "u_": {}, "zz": {}})");
    const std::pair<JsonValue, bool> cases[] = {
        {"cine", true},  {"u_x", true},  {"u_", true},   {"u_y", false}, {"zz", false},
        {"Cine", false}, {nullptr, false}, {5, false},   {"", false},
    };
    for (const auto& [id, want] : cases) EXPECT_EQ(preset_exists(id, s), want) << id.dump();
    // An array in place of the object holds no user presets, while built-in ones need no settings
    // at all.
    EXPECT_FALSE(preset_exists("u_x", doc("[1]")));
    EXPECT_TRUE(preset_exists("plano", JsonValue()));
}

TEST(Presets, MetaAndLabel) {
    // An empty name or 0 gives way to the default "Mi preset", but 5 stays a number in the
    // metadata and becomes text only in the label. The stored base is passed on unchanged even if
    // it is no built-in preset; just the description then speaks of Plano.
    const JsonValue s = doc(R"({
        "u_cine": {"name": "Noche", "base": "cine"},
        "u_empty": {"name": "", "base": "u_cine"},
        "u_zero": {"name": 0, "base": "nada"},
        "u_num": {"name": 5, "base": null},
        "u_list": [1, 2]
    })");
    struct Case {
        JsonValue id;
        const char* meta;
        const char* label;
    };
    // Expected result for ids that are neither built-in nor start with u_, such as "u", null or 3.
    // The cases below point into this string, so it has to outlive them.
    const std::string equilibrado = R"({"name": "Equilibrado", "icon": "\u2696\ufe0f", "desc": ")" +
                                    std::string(builtin_preset("equilibrado")->desc) + "\"}";
    const Case cases[] = {
        {"u_cine", R"({"name": "Noche", "icon": "⭐", "desc": "Tu preset (basado en «Cine»).", "user": true, "base": "cine"})", "Noche"},
        {"u_empty", R"({"name": "Mi preset", "icon": "⭐", "desc": "Tu preset (basado en «Plano»).", "user": true, "base": "u_cine"})", "Mi preset"},
        {"u_zero", R"({"name": "Mi preset", "icon": "⭐", "desc": "Tu preset (basado en «Plano»).", "user": true, "base": "nada"})", "Mi preset"},
        {"u_num", R"({"name": 5, "icon": "⭐", "desc": "Tu preset (basado en «Plano»).", "user": true, "base": null})", "5"},
        {"u_list", R"({"name": "Mi preset", "icon": "⭐", "desc": "Tu preset (basado en «Plano»).", "user": true, "base": null})", "Mi preset"},
        {"u_", R"({"name": "Mi preset", "icon": "⭐", "desc": "Tu preset (basado en «Plano»).", "user": true, "base": null})", "Mi preset"},
        {"detalle", nullptr, "Detalle"},
        {"u", equilibrado.c_str(), "Equilibrado"},
        {"U_cine", equilibrado.c_str(), "Equilibrado"},
        {"desconocido", equilibrado.c_str(), "Equilibrado"},
        {nullptr, equilibrado.c_str(), "Equilibrado"},
        {3, equilibrado.c_str(), "Equilibrado"},
    };
    for (const auto& c : cases) {
        const JsonValue meta = preset_meta(c.id, s);
        if (c.meta) {
            const JsonValue want = JsonValue::parse(c.meta);
            // Equal sizes let both iterators advance together, which also makes the order of the
            // keys count.
            ASSERT_EQ(meta.size(), want.size()) << c.id.dump();
            auto a = meta.begin();
            for (auto b = want.begin(); b != want.end(); ++a, ++b) {
                EXPECT_EQ(a.key(), b.key()) << c.id.dump();
                EXPECT_TRUE(values_strictly_equal(*a, *b)) << c.id.dump() << " " << a.key();
            }
        }
        EXPECT_EQ(preset_label(c.id, s), c.label) << c.id.dump();
    }
    const JsonValue detalle = preset_meta("detalle", s);
    EXPECT_EQ(detalle["icon"], "\u2728");
    // A built-in preset has no user member at all, rather than one set to false.
    EXPECT_EQ(json_member(detalle, "user"), nullptr);
}

}  // namespace
}  // namespace qva
