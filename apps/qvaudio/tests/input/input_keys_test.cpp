// Key names, combination parsing and display forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "hotkeys.h"
#include "test_files.h"

namespace qva {
namespace {

// The tests follow hotkey text from its upper-cased tokens through the display form to modifier
// bits and a key code. The table of cases passes the display form, not the typed text, to the
// parser, so it also shows that the two agree. The remaining tests check single steps: splitting,
// Unicode upper-casing, key lookup and the id of each action. Outside Windows, a last test
// compares the committed Unicode tables with freshly generated ones.
struct ComboCase {
    const char* text;
    const char* display;  // nullptr: not a valid combination
    std::uint32_t modifiers;
    std::uint32_t key;
};

TEST(InputKeys, DisplayFormsAndCodesOfCombinations) {
    // Modifier bits are Alt 1, Ctrl 2, Shift 4 and Win 8 on top of 0x4000, so all four give
    // 0x400F. Function keys count up from F1 at 0x70: F24 is 0x70 + 23 = 0x87, and F25 is refused.
    const ComboCase cases[] = {
        {"ctrl+alt+p", "Ctrl+Alt+P", 0x4003, 0x50},
        {"Alt + Ctrl + P", "Ctrl+Alt+P", 0x4003, 0x50},
        {"Ctrl+Ctrl+P", "Ctrl+P", 0x4002, 0x50},
        {"win+shift+alt+ctrl+z", "Ctrl+Alt+Shift+Win+Z", 0x400F, 0x5A},
        {"shift+pageup", "Shift+PageUp", 0x4004, 0x21},
        {"f9", "F9", 0x4000, 0x78},
        {"Ctrl+F1", "Ctrl+F1", 0x4002, 0x70},
        {"Ctrl+F24", "Ctrl+F24", 0x4002, 0x87},
        {"shift+`", "Shift+`", 0x4004, 0xC0},
        {"mouse4", "Mouse4", 0x4000, 0x05},
        {"ctrl+mouse5", "Ctrl+Mouse5", 0x4002, 0x06},
        {"alt+scroll lock", "Alt+ScrollLock", 0x4001, 0x91},
        {"ctrl+7", "Ctrl+7", 0x4002, 0x37},
        {"win+ñ", "Win+Ñ", 0x4008, 0xD1},   // upper-cased by Unicode, code point as key
        {"ctrl+²", "Ctrl+²", 0x4002, 0xB2},  // No: numeric
        {"ctrl+ж", "Ctrl+Ж", 0x4002, 0x416},
        {"Ctrl+F25", nullptr, 0, 0},
        {"Ctrl+F0", nullptr, 0, 0},
        {"Ctrl+F05", nullptr, 0, 0},
        {"F+5", nullptr, 0, 0},
        {"Ctrl+", nullptr, 0, 0},
        {"Ctrl++", nullptr, 0, 0},
        {"Ctrl+A+B", nullptr, 0, 0},
        {"Ctrl+Alt", nullptr, 0, 0},
        {"ctrl+ß", nullptr, 0, 0},  // upper-cases to two letters
        {"ctrl+-", nullptr, 0, 0},
        {"ctrl+\tp", nullptr, 0, 0},  // only U+0020 is removed
        {"ctrl+escape", nullptr, 0, 0},
        {"ctrl+\xff", nullptr, 0, 0},  // invalid UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto form = hotkey_display_form(c.text);
        if (!c.display) {
            // The streamed value is evaluated only when the check fails, which is when form holds
            // a value.
            EXPECT_FALSE(form.has_value()) << *form;
            continue;
        }
        ASSERT_TRUE(form.has_value());
        EXPECT_EQ(*form, c.display);
        const auto combo = parse_hotkey_combo(*form);
        ASSERT_TRUE(combo.has_value());
        EXPECT_EQ(combo->modifiers, c.modifiers);
        EXPECT_EQ(combo->key, c.key);
    }
}

TEST(InputKeys, ParserTakesTheLastKeyAndSkipsUnknownTokens) {
    // The parser alone is lenient; set_hotkey rejects these through the
    // display form (exactly one key token).
    auto combo = parse_hotkey_combo("ctrl+a+b");
    ASSERT_TRUE(combo);
    // Both A and B are keys, and the later one wins: 0x42 is B.
    EXPECT_EQ(combo->key, 0x42u);
    combo = parse_hotkey_combo("ctrl+nothing+q");
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->key, 0x51u);
    // Modifiers without a key give no combination even in the lenient parser.
    EXPECT_FALSE(parse_hotkey_combo("ctrl+alt"));
}

TEST(InputKeys, TokensKeepEmptyPiecesAndOnlyBlanksAreRemoved) {
    // Without blanks the text is "ctrl++", which splits at its two plus signs into three pieces.
    // The empty ones must stay, since they are how a missing key is noticed.
    EXPECT_EQ(combo_tokens(" ctrl + + "), (std::vector<std::string>{"CTRL", "", ""}));
    EXPECT_EQ(combo_tokens("a\tb"), (std::vector<std::string>{"A\tB"}));
    // Empty text gives one empty token, not an empty list.
    EXPECT_EQ(combo_tokens(""), (std::vector<std::string>{""}));
}

TEST(InputKeys, UnicodeUpperCaseUsesFullMappings) {
    // A full mapping can lengthen the text, here from one letter to two, so callers can't assume
    // one character in, one out.
    EXPECT_EQ(unicode_upper("straße"), "STRASSE");
    EXPECT_EQ(unicode_upper("ŉ"), "ʼN");
    EXPECT_EQ(unicode_upper("ǆ"), "Ǆ");
    EXPECT_EQ(unicode_upper("äöü ñ"), "ÄÖÜ Ñ");
    // A lead byte without its continuation becomes U+FFFD instead of an error.
    EXPECT_EQ(unicode_upper("\xc3"), "\xef\xbf\xbd");  // truncated sequence
    EXPECT_EQ(unicode_upper("𐐨"), "𐐀");               // outside the BMP
}

TEST(InputKeys, NamedAndCharacterKeysAndDisplayNames) {
    // F13 is twelve past F1: 0x70 + 12 = 0x7C.
    EXPECT_EQ(named_key_code("F13"), 0x7Cu);
    EXPECT_EQ(named_key_code("CAPSLOCK"), 0x14u);
    // Letters are not named keys; they get their code from char_key_code, which takes exactly one
    // character.
    EXPECT_FALSE(named_key_code("A"));
    EXPECT_FALSE(named_key_code("F"));
    EXPECT_FALSE(named_key_code("F123"));
    EXPECT_EQ(char_key_code("A"), 0x41u);
    EXPECT_EQ(char_key_code("Ⅻ"), 0x216Bu);  // Nl
    EXPECT_EQ(char_key_code("ः"), 0x903u);    // Other_Alphabetic mark
    EXPECT_FALSE(char_key_code(""));
    EXPECT_FALSE(char_key_code("AB"));
    EXPECT_FALSE(char_key_code("€"));
    EXPECT_EQ(key_display_name("PAGEDOWN"), "PageDown");
    EXPECT_EQ(key_display_name("F7"), "F7");
    EXPECT_EQ(key_display_name("Ñ"), "Ñ");
    EXPECT_EQ(hotkey_id_for("preset_next"), 0x0A21u);
    EXPECT_EQ(hotkey_id_for("ab"), 0x0A22u);
    EXPECT_EQ(hotkey_id_for("mute_chat"), 0x0A23u);
    // An action outside the known names gets this fallback id.
    EXPECT_EQ(hotkey_id_for("otra"), 0x0A2Fu);
}

#ifndef _WIN32
// The committed tables are what the generator makes from the system's
// Unicode data.
TEST(InputKeys, CommittedTablesMatchTheGenerator) {
    const std::string committed = std::string(QV_SOURCE_DIR) + "/apps/qvaudio/src/input/hotkey_tables.inc";
    // The new table goes to the temporary directory, so the committed file is never overwritten.
    const std::string fresh = testing::TempDir() + "hotkey_tables_fresh.inc";
    const std::string cmd = "/usr/bin/python3 " + std::string(QV_SOURCE_DIR) +
                            "/scripts/gen_hotkey_tables.py /usr/share/unicode " + fresh + " >/dev/null";
    // Stops here if the generator fails, so that a missing or partial file is not compared.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(qvtest::read_all(committed), qvtest::read_all(fresh));
    std::remove(fresh.c_str());
}
#endif

}  // namespace
}  // namespace qva
