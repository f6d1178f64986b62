/*
 * Checks the parts of the tray that need no window: menu contents, text cuts, commands and the
 * pending balloon. A recorder supplies a config whose callbacks log their names in order, and
 * commands run through a starter that calls the work at once, so its effects can be checked on the
 * next line. The window flag and the pending balloon are not part of the config and outlast a
 * test. Tests that depend on them therefore set the flag, or take any leftover balloon, first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tray.h"

using namespace qvsuite;

namespace {

// The callbacks hold a pointer to this object, so it must outlive each config made from it and
// stay where it is.
struct Recorder {
    std::vector<std::string> calls;
    bool autostart = false;
    TrayConfig config() {
        TrayConfig c;
        c.name = "QV Audio";
        c.title = "QV Audio v2.0.83";
        c.on_show = [this] { calls.push_back("show"); };
        c.on_hide = [this] { calls.push_back("hide"); };
        c.on_quit = [this] { calls.push_back("quit"); };
        c.window_open = [] { return false; };
        c.autostart_enabled = [this] { return autostart; };
        // Logs the request and changes the flag that autostart_enabled reads, so the next toggle
        // sees the new state. The returned text becomes the balloon's body.
        c.set_autostart = [this](bool on) {
            calls.push_back(on ? "enable" : "disable");
            autostart = on;
            return std::string(on ? "QV Audio se abrirá al iniciar Windows." : "Desactivado.");
        };
        return c;
    }
};

// Runs the copy with a limit of n units in a buffer four units longer, filled with '#'. The unit
// at n must still be '#', which shows the copy kept to its limit, and the result is cut at the
// returned length, which leaves out the NUL.
std::u16string cut(std::size_t n, const std::string& text) {
    std::u16string buf(n + 4, u'#');
    std::size_t written = copy_to_wide_buffer(buf.data(), n, text);
    EXPECT_EQ(buf[written], u'\0');
    EXPECT_EQ(buf[n], u'#') << "wrote past the buffer";
    return buf.substr(0, written);
}

}  // namespace

TEST(TrayMenu, ItemsFollowTheWindowAndStartWithWindowsFlags) {
    Recorder r;
    const TrayConfig c = r.config();
    auto ids = [](const std::vector<TrayMenuItem>& items) {
        std::vector<unsigned> out;
        for (const auto& i : items) out.push_back(i.id);
        return out;
    };
    // The flags are window visible, then start with Windows. A visible window gets item 3, hide,
    // and a hidden one item 2, show, in the same place; separators have id 0.
    auto shown = tray_menu_items(c, true, false);
    EXPECT_EQ(ids(shown), (std::vector<unsigned>{1, 0, 3, 5, 0, 9}));
    EXPECT_EQ(shown[0].text, "QV Audio v2.0.83");
    EXPECT_TRUE(shown[0].grayed);
    EXPECT_TRUE(shown[1].separator);
    EXPECT_EQ(shown[2].text, "Ocultar la ventana");
    EXPECT_EQ(shown[3].text, "Abrir al iniciar Windows");
    EXPECT_FALSE(shown[3].checked);
    EXPECT_EQ(shown[5].text, "Salir de QV Audio");

    auto hidden = tray_menu_items(c, false, true);
    EXPECT_EQ(ids(hidden), (std::vector<unsigned>{1, 0, 2, 5, 0, 9}));
    EXPECT_EQ(hidden[2].text, "Mostrar QV Audio");
    EXPECT_TRUE(hidden[3].checked);
    // The class name drops the space from the program's name.
    EXPECT_EQ(tray_class_name("QV Audio"), "QVAudioTray");
}

TEST(TrayMenu, TooltipAndBalloonCutsCountUtf16Units) {
    const std::string long_ascii(300, 'a');
    // The limits count the closing NUL, so each text is one unit shorter than its field: 127 units
    // fit a tooltip field of 128.
    EXPECT_EQ(cut(kTrayTipUnits, long_ascii).size(), 127u);
    EXPECT_EQ(cut(kBalloonTitleUnits, long_ascii).size(), 63u);
    EXPECT_EQ(cut(kBalloonBodyUnits, long_ascii).size(), 255u);
    EXPECT_EQ(cut(kTrayTipUnits, "QV Audio v2.0.83"), u"QV Audio v2.0.83");
    EXPECT_EQ(cut(kTrayTipUnits, ""), u"");
    // With room for one unit, only the NUL fits.
    EXPECT_EQ(cut(1, "abc"), u"");
    // "ñ" is one unit, an emoji two: the cut falls on a unit, not a character.
    EXPECT_EQ(cut(4, "\xC3\xB1\xC3\xB1\xC3\xB1\xC3\xB1"), u"\u00F1\u00F1\u00F1");
    // The emoji needs two units after the "a", but a limit of 3 leaves room for two units and the
    // NUL, so only its first half, 0xD83C, is kept.
    std::u16string split = cut(3, "a\xF0\x9F\x8E\xA7");
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[1], char16_t(0xD83C));
    char16_t none[1] = {u'#'};
    // A limit of 0 leaves no room even for the NUL, so the buffer stays untouched.
    EXPECT_EQ(copy_to_wide_buffer(none, 0, "abc"), 0u);
    EXPECT_EQ(none[0], u'#');
}

TEST(TrayCommands, EveryActionRunsOnItsOwnThreadAndSetsTheFlags) {
    Recorder r;
    const TrayConfig c = r.config();
    int starts = 0;
    // Stands in for the thread starter: it counts the starts and runs the work before returning
    // true.
    auto inline_start = [&](std::function<void()> fn) {
        ++starts;
        fn();
        return true;
    };
    set_tray_window_visible(false);
    // The recorder's callbacks do not touch the window flag, so its change comes from the command
    // itself.
    run_tray_command(kTrayMenuShow, c, inline_start);
    EXPECT_TRUE(tray_window_visible());
    run_tray_command(kTrayMenuHide, c, inline_start);
    EXPECT_FALSE(tray_window_visible());
    // A separator, the title and an unknown id start nothing, so only show, hide and quit count
    // towards the 3 starts.
    run_tray_command(0, c, inline_start);
    run_tray_command(kTrayMenuTitle, c, inline_start);
    run_tray_command(77, c, inline_start);
    run_tray_command(kTrayMenuQuit, c, inline_start);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"show", "hide", "quit"}));
    EXPECT_EQ(starts, 3);

    // Start with Windows flips the cached state and tells the user in a balloon.
    (void)take_pending_balloon();
    run_tray_command(kTrayMenuAutostart, c, inline_start);
    EXPECT_EQ(r.calls.back(), "enable");
    auto b = take_pending_balloon();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->title, "QV Audio");
    EXPECT_EQ(b->body, "QV Audio se abrirá al iniciar Windows.");
    // The first run left the flag on, so the same command now asks for off.
    run_tray_command(kTrayMenuAutostart, c, inline_start);
    EXPECT_EQ(r.calls.back(), "disable");
    EXPECT_EQ(take_pending_balloon()->body, "Desactivado.");
}

// While nobody knows whether the task exists (its query failed or has not
// answered), the unchecked item may be wrong, and the user's intent cannot be
// told from it: nothing is switched, and the balloon says why.
TEST(TrayCommands, StartWithWindowsIsSwitchedOnlyFromAKnownState) {
    Recorder r;
    TrayConfig c = r.config();
    // An empty optional means the state is unknown, which differs from a known false.
    c.autostart_enabled = [] { return std::optional<bool>(); };
    int asked = 0;
    c.autostart_unknown = [&] {
        ++asked;
        return std::string("No se pudo saber.");
    };
    (void)take_pending_balloon();
    toggle_autostart(c);
    // set_autostart would have logged "enable" or "disable"; an empty log shows it was not called.
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(asked, 1);
    auto b = take_pending_balloon();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->title, "QV Audio");
    EXPECT_EQ(b->body, "No se pudo saber.");
}

TEST(TrayBalloons, OnlyTheLatestPendingBalloonIsShown) {
    (void)take_pending_balloon();
    // There is one place for a waiting balloon: the second call replaces the first, and taking it
    // leaves the place empty.
    show_balloon("first", "one");
    show_balloon("second", "two");
    auto b = take_pending_balloon();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->title, "second");
    EXPECT_EQ(b->body, "two");
    EXPECT_FALSE(take_pending_balloon());
}
